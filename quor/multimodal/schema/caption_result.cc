#include "quor/multimodal/schema/caption_result.h"

#include <vector>

#include "quor/core/exceptions.h"

namespace quor::multimodal::schema {

core::Mapping CaptionResult::model_dump(const DumpOptions& options) const {
  return detail::dump_with_options(core::record::dump_fields(*this), options, model_fields_set);
}

CaptionResult CaptionResult::model_copy(const core::Mapping& updates) const {
  CaptionResult out = core::record::copy_with(*this, updates);
  for (const auto& [name, value] : updates) out.mark_set(name);
  return out;
}

core::Value CaptionResult::check_captions(const core::Value& value) {
  if (value.is_str() || value.is_mapping()) return value;
  if (!value.is_list()) {
    core::record::fail("union_type", "Input should be a valid string, a list of strings or a dictionary");
  }
  std::vector<core::ValidationProblem> problems;
  const core::List& items = value.as_list();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_str())
      problems.push_back({{std::to_string(i)}, "string_type", "Input should be a valid string"});
  }
  if (!problems.empty()) throw core::ValidationError("", std::move(problems));
  return value;
}

}  // namespace quor::multimodal::schema

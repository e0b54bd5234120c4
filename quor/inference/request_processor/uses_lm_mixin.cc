#include "quor/inference/request_processor/uses_lm_mixin.h"

namespace quor::inference {

core::Value UsesLM::_parse_structured_output(const LMOutput& response, std::string_view key,
                                             core::Value default_value) {
  if (!response.structured_output.is_mapping()) return default_value;
  return response.structured_output.as_mapping().get(key, std::move(default_value));
}

core::Value UsesLM::_parse_structured_output(const core::Value& response, std::string_view key,
                                             core::Value default_value) {
  if (auto output = response.as<LMOutput>()) return _parse_structured_output(*output, key, std::move(default_value));
  return default_value;
}

}  // namespace quor::inference

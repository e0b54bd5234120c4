// What every transformer's transform returns.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/record.h"
#include "quor/core/value.h"

namespace quor::multimodal::modality_transformer::schema {

struct TransformResult {
  core::Value result{};     // text or Bytes
  std::string tag{};
  std::string route{};      // "" when no routing took place
  core::Value captions{};   // text or list of texts
  core::Value text_repr{};  // text, list of texts or Mapping
  core::Value metadata{};   // null, a Mapping or a record object (kept as that record)

  static constexpr std::string_view record_name = "TransformResult";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("result", self.result, {.required = true, .convert = check_result});
    v("tag", self.tag, core::record::required);
    v("route", self.route, core::record::required);
    v("captions", self.captions, {.required = true, .convert = check_captions});
    v("text_repr", self.text_repr, {.required = true, .convert = check_text_repr});
    v("metadata", self.metadata, {.convert = check_metadata});
  }
  static TransformResult model_validate(const core::Value& input) { return core::record::validate<TransformResult>(input); }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }

  static core::Value check_result(const core::Value& value);
  static core::Value check_captions(const core::Value& value);
  static core::Value check_text_repr(const core::Value& value);
  static core::Value check_metadata(const core::Value& value);
};

}  // namespace quor::multimodal::modality_transformer::schema

// The result of every modality-to-text conversion.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/record.h"
#include "quor/core/value.h"

namespace quor::multimodal::schema {

// Base result for text extraction operations: the produced text, a tag naming
// the kind of conversion ("captions", "ocr", "transcript", ...) and optional
// metadata.
struct TextResult {
  std::string result{};
  std::string tag{};
  // Null, a Mapping, or a record held as a Value object (record::object), which
  // stays that record: readers test it with metadata.as<Mermaid>() and so on.
  core::Value metadata{};

  static constexpr std::string_view record_name = "TextResult";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("result", self.result, core::record::required);
    v("tag", self.tag, core::record::required);
    v("metadata", self.metadata, {.convert = check_metadata});
  }
  static TextResult model_validate(const core::Value& input) {
    return core::record::validate<TextResult>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  TextResult model_copy(const core::Mapping& updates) const {
    return core::record::copy_with(*this, updates);
  }

  // Null, a mapping (copied) or an object; anything else is a problem.
  static core::Value check_metadata(const core::Value& value);
};

}  // namespace quor::multimodal::schema

// The structured result of an OCR operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/record.h"
#include "quor/core/value.h"

namespace quor::multimodal::schema {

// Structured result of an OCR operation.
struct OcrResult {
  // The full extracted text; also the `result` of the carrying TextResult.
  std::string text{};
  // Engine-native line units, where the engine has them.
  std::vector<std::string> lines{};
  // Overall confidence, by convention 0.0 to 1.0 (not enforced).
  std::optional<double> confidence{};
  // Number of pages processed (not enforced).
  std::int64_t page_count = 1;

  static constexpr std::string_view record_name = "OcrResult";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("text", self.text, core::record::required);
    v("lines", self.lines);
    v("confidence", self.confidence);
    v("page_count", self.page_count);
  }
  static OcrResult model_validate(const core::Value& input) {
    return core::record::validate<OcrResult>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  OcrResult model_copy(const core::Mapping& updates) const { return core::record::copy_with(*this, updates); }
};

}  // namespace quor::multimodal::schema

// The caption context together with the captions made under it.
#pragma once

#include <string_view>

#include "quor/core/record.h"
#include "quor/core/value.h"
#include "quor/multimodal/schema/caption.h"

namespace quor::multimodal::schema {

// Result of a captioning operation: every Caption field, then the captions.
// Build it with model_validate, or default-construct and assign fields
// (a designated initialiser would have to spell out the Caption base first).
struct CaptionResult : Caption {
  // Required: a text, a list of texts, or a mapping (structured captions).
  core::Value captions{};

  static constexpr std::string_view record_name = "CaptionResult";
  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    Caption::visit_fields(self, v);
    v("captions", self.captions, {.required = true, .convert = check_captions});
  }

  static CaptionResult model_validate(const core::Value& input) {
    return core::record::validate<CaptionResult>(input);
  }
  core::Mapping model_dump(const DumpOptions& options = {}) const;
  CaptionResult model_copy(const core::Mapping& updates) const;

  static core::Value check_captions(const core::Value& value);
};

}  // namespace quor::multimodal::schema

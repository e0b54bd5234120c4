// Keeps a structured caption reply and attaches the mapping it holds.
#pragma once

#include <string_view>

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {

// Stateless; one instance serves concurrent calls.
class StructuredCaptionOutputFormatter : public BaseCaptionOutputFormatter {
 public:
  StructuredCaptionOutputFormatter() = default;

  // The reply unchanged, tag "structured_caption", metadata captions = the
  // mapping of its first fenced block or whole text (empty when it holds
  // none; see convert_into_structured_caption). Options are ignored.
  schema::TextResult format(std::string_view result, const core::Options& options = {}) const override;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter

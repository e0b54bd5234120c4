// Reads the list of captions out of a JSON caption reply.
#pragma once

#include <string_view>

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {

// Stateless; one instance serves concurrent calls.
class FreeTextCaptionOutputFormatter : public BaseCaptionOutputFormatter {
 public:
  FreeTextCaptionOutputFormatter() = default;

  // Reads the reply leniently (fenced, among prose, slightly malformed) and
  // takes the member named by the option "caption_key" (default "captions"):
  // its texts, stripped, without blanks and repeats, in order, joined by line
  // feeds, tag "captions", metadata captions = that list. A missing or falsy
  // member gives an empty result without a warning; a lone non-empty text is
  // one caption. A reply without a JSON object, a member of another kind (a
  // non-zero number, true, a non-empty mapping) or a caption that is not text
  // logs one warning and gives the reply unchanged with captions "". Never
  // raises for a reply.
  schema::TextResult format(std::string_view result, const core::Options& options = {}) const override;
};

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter

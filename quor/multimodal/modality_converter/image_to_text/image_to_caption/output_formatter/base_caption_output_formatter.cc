#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

#include "quor/core/exceptions.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {

schema::TextResult BaseCaptionOutputFormatter::format(std::string_view, const core::Options&) const {
  throw core::NotImplementedError("");
}

}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter

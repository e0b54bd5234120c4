// The image-to-text converters ready for use. The template every image
// converter derives from, BaseImageToText, is in image_to_text.h.
#pragma once

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

namespace quor::multimodal::modality_converter::image_to_text {

using image_to_caption::LMBasedImageToCaption;
using image_to_mermaid::LMBasedImageToMermaid;

}  // namespace quor::multimodal::modality_converter::image_to_text

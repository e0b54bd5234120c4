// The package surfaces name the converters their modules define.
#include "quor/multimodal/modality_converter/image_to_text/package.h"

#include <type_traits>

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/package.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/package.h"

namespace quor::multimodal::modality_converter::image_to_text {

static_assert(std::is_same_v<LMBasedImageToCaption, image_to_caption::LMBasedImageToCaption>);
static_assert(std::is_base_of_v<image_to_caption::BaseImageToCaption, LMBasedImageToCaption>);
static_assert(std::is_same_v<LMBasedImageToMermaid, image_to_mermaid::LMBasedImageToMermaid>);
static_assert(std::is_base_of_v<BaseImageToText, LMBasedImageToMermaid>);
static_assert(std::is_same_v<decltype(image_to_caption::ImageCaptionPreset::DEFAULT),
                             const image_to_caption::ImageCaptionPreset>);

}  // namespace quor::multimodal::modality_converter::image_to_text

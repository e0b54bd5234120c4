// The package surfaces name the converters their modules define.
#include "quor/multimodal/modality_converter/image_to_text/package.h"

#include <type_traits>

#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/package.h"

namespace quor::multimodal::modality_converter::image_to_text {

static_assert(std::is_same_v<LMBasedImageToMermaid, image_to_mermaid::LMBasedImageToMermaid>);
static_assert(std::is_base_of_v<BaseImageToText, LMBasedImageToMermaid>);

}  // namespace quor::multimodal::modality_converter::image_to_text

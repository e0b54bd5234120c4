// The image transformer package: its one export is
// GenericImageModalityTransformer. The standard transformer comes from its own
// package, standard_image_modality_transformer.h.
#pragma once

#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer {

using generic_image_modality_transformer::GenericImageModalityTransformer;

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer

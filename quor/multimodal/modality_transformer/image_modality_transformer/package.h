// The image transformer package: its one export is
// GenericImageModalityTransformer (the standard transformer comes from its
// own package).
#pragma once

#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

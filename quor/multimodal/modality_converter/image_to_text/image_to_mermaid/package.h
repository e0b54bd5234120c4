// The image-to-Mermaid converter ready for use. Its template,
// BaseImageToMermaid, is in image_to_mermaid.h.
#pragma once

#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

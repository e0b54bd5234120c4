// The image captioner ready for use and its preset names. The caption
// template, BaseImageToCaption, is in image_to_caption.h; the formatters are
// in output_formatter/output_formatter.h.
#pragma once

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

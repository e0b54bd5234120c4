// The caption output formatters.
#pragma once

#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

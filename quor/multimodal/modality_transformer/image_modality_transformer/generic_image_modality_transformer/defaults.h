// The generic image transformer's default converter configuration.
#pragma once

#include "quor/multimodal/modality_transformer/schema/converter_config.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {

// One row, "captioning": the LM-based image captioner of preset "default".
// A new table on every call.
schema::ConverterConfigs get_default_converter_config();

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer

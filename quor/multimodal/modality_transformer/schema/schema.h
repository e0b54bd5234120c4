// The transformer records: ConverterConfig, RouterConfig, TransformResult.
#pragma once

#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"
#include "quor/multimodal/modality_transformer/schema/transform_result.h"

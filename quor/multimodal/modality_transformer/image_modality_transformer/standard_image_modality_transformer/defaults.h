// The standard image transformer's default tables. The default router is the
// semantic router over DEFAULT_ROUTER_EMBEDDING_MODEL: it sends each image
// (and, once, the route utterances) to that embedding vendor.
#pragma once

#include "quor/core/value.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/modality_transformer/schema/enum_field.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {

// Route label to converter name ("captioning" or "mermaid"), for the labels
// the router of `preset` returns: thirteen rows for MULTIMODAL, six for
// DOMAIN_SPECIFIC; an empty table for another text. A new table on every call.
core::Mapping get_default_route_mapping(
    const schema::EnumField<ModalityTransformerRouterPreset>& preset = ModalityTransformerRouterPreset::MULTIMODAL);

// "captioning" and "mermaid": the LM-based converters of preset "default".
schema::ConverterConfigs get_default_converter_config();

// The semantic router over DEFAULT_ROUTER_EMBEDDING_MODEL with two attempts
// of at most 300 s each, and the default route mapping.
schema::RouterConfig get_default_router_config();

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

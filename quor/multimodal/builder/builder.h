// The library's public factories, the recommended way to obtain its
// components, in this order: build_caption_output_formatter,
// build_media_toolkit and build_media_toolkit_bulk, build_modality_converter,
// build_modality_transformer.
// Their tables and protected steps are reached through the builder units
// themselves.
#pragma once

#include "quor/multimodal/builder/caption_output_formatter_builder.h"
#include "quor/multimodal/builder/media_toolkit_builder.h"
#include "quor/multimodal/builder/modality_converter_builder.h"
#include "quor/multimodal/builder/modality_transformer_builder.h"

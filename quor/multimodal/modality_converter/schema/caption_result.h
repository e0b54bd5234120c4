// Backward-compatible caption result schema import. Moved to quor/multimodal/schema/caption_result.h;
// this location will be removed in 0.4.0.
#pragma once

#include "quor/multimodal/schema/caption_result.h"

namespace quor::multimodal::modality_converter::schema::caption_result {

using CaptionResult [[deprecated("Import from quor_multimodal.schema.caption_result instead.")]] =
    multimodal::schema::CaptionResult;

}  // namespace quor::multimodal::modality_converter::schema::caption_result

// Backward-compatible text result schema import. Moved to quor/multimodal/schema/text_result.h;
// this location will be removed in 0.4.0.
#pragma once

#include "quor/multimodal/schema/text_result.h"

namespace quor::multimodal::modality_converter::schema::text_result {

using TextResult [[deprecated("Import from quor_multimodal.schema.text_result instead.")]] =
    multimodal::schema::TextResult;

}  // namespace quor::multimodal::modality_converter::schema::text_result

// Backward-compatible caption schema import. Moved to quor/multimodal/schema/caption.h;
// this location will be removed in 0.4.0.
#pragma once

#include "quor/multimodal/schema/caption.h"

namespace quor::multimodal::modality_converter::schema::caption {

using Caption [[deprecated("Import from quor_multimodal.schema.caption instead.")]] =
    multimodal::schema::Caption;

}  // namespace quor::multimodal::modality_converter::schema::caption

// Backward-compatible mermaid schema import. Moved to quor/multimodal/schema/mermaid.h;
// this location will be removed in 0.4.0.
#pragma once

#include "quor/multimodal/schema/mermaid.h"

namespace quor::multimodal::modality_converter::schema::mermaid {

using Mermaid [[deprecated("Import from quor_multimodal.schema.mermaid instead.")]] =
    multimodal::schema::Mermaid;

}  // namespace quor::multimodal::modality_converter::schema::mermaid

// The JSON form of a conversion's result record, as the model commands print it.
#pragma once

#include "quor/core/value.h"
#include "quor/multimodal/schema/text_result.h"

namespace quor::cli {

// {"result", "tag", "metadata"}: the metadata dumped from the caption or
// transcript record it holds, or as the plain value it is (a video caption's
// is a mapping already). TypeError for a metadata object of any other kind.
core::Json result_json(const multimodal::schema::TextResult& result);

}  // namespace quor::cli

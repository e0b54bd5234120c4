// Backward-compatible video caption result schema import. Moved to quor/core/schema/multimodal.h;
// this location will be removed in 0.4.0.
#pragma once

#include "quor/core/schema/multimodal.h"

namespace quor::multimodal::modality_converter::schema::video_caption_result {

using Keyframe [[deprecated("Import from quor_core.schema.multimodal instead.")]] = core::Keyframe;
using Segment [[deprecated("Import from quor_core.schema.multimodal instead.")]] = core::VideoSegment;
using VideoCaptionMetadata [[deprecated("Import from quor_core.schema.multimodal instead.")]] =
    core::VideoCaptionMetadata;
using VideoSegment [[deprecated("Import from quor_core.schema.multimodal instead.")]] = core::VideoSegment;

}  // namespace quor::multimodal::modality_converter::schema::video_caption_result

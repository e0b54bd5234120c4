// Backward-compatible video caption metadata schema module. These names moved
// to quor/core/schema/multimodal.h; this location will be removed in 0.4.0.
#pragma once

#include "quor/core/schema/multimodal.h"

namespace quor::multimodal::schema::video_caption_metadata {

#define QUOR_OLD_LOCATION [[deprecated("Import from quor_core.schema.multimodal instead.")]]
using Keyframe QUOR_OLD_LOCATION = core::Keyframe;
using Segment QUOR_OLD_LOCATION = core::VideoSegment;
using VideoCaptionMetadata QUOR_OLD_LOCATION = core::VideoCaptionMetadata;
using VideoSegment QUOR_OLD_LOCATION = core::VideoSegment;
#undef QUOR_OLD_LOCATION

}  // namespace quor::multimodal::schema::video_caption_metadata

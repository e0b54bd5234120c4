// Backward-compatible video caption result schema imports. These names moved
// to quor/core/schema/multimodal.h; this location will be removed in 0.4.0.
#pragma once

#include <string_view>

#include "quor/core/record.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/value.h"

namespace quor::multimodal::schema {

// Backward-compatible alias for VideoCaptionMetadata: same fields, validation
// and dump. Deprecated since 0.3.36, removed in 0.4.0; use
// quor::core::VideoCaptionMetadata instead.
struct [[deprecated("Use quor_core.schema.multimodal.VideoCaptionMetadata instead.")]] VideoCaptionResult
    : core::VideoCaptionMetadata {
  static constexpr std::string_view record_name = "VideoCaptionResult";
  static VideoCaptionResult model_validate(const core::Value& input) {
    return core::record::validate<VideoCaptionResult>(input);
  }
  VideoCaptionResult model_copy(const core::Mapping& updates) const {
    return core::record::copy_with(*this, updates);
  }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace video_caption_result {
#define QUOR_OLD_LOCATION [[deprecated("Import from quor_core.schema.multimodal instead.")]]
using Keyframe QUOR_OLD_LOCATION = core::Keyframe;
using Segment QUOR_OLD_LOCATION = core::VideoSegment;
using VideoCaptionMetadata QUOR_OLD_LOCATION = core::VideoCaptionMetadata;
using VideoSegment QUOR_OLD_LOCATION = core::VideoSegment;
using VideoCaptionResult QUOR_OLD_LOCATION = schema::VideoCaptionResult;
#undef QUOR_OLD_LOCATION
}  // namespace video_caption_result
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::schema

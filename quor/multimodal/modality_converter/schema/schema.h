// Backward-compatible modality converter schema exports. These names moved to
// quor/multimodal/schema/schema.h; this location will be removed in 0.4.0.
#pragma once

#include "quor/multimodal/schema/schema.h"

namespace quor::multimodal::modality_converter::schema {

#define QUOR_OLD_LOCATION [[deprecated("Use quor_multimodal.schema instead.")]]
using AudioTranscript QUOR_OLD_LOCATION = multimodal::schema::AudioTranscript;
using Caption QUOR_OLD_LOCATION = multimodal::schema::Caption;
using Keyframe QUOR_OLD_LOCATION = multimodal::schema::Keyframe;
using Segment QUOR_OLD_LOCATION = multimodal::schema::Segment;
using TextResult QUOR_OLD_LOCATION = multimodal::schema::TextResult;
using VideoCaptionMetadata QUOR_OLD_LOCATION = multimodal::schema::VideoCaptionMetadata;
#undef QUOR_OLD_LOCATION

}  // namespace quor::multimodal::modality_converter::schema

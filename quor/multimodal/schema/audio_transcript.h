// Backward-compatible audio transcript schema import. AudioTranscript moved to
// quor/core/schema/multimodal.h; this location will be removed in 0.4.0.
#pragma once

#include "quor/core/schema/multimodal.h"

namespace quor::multimodal::schema::audio_transcript {

using AudioTranscript [[deprecated("Import from quor_core.schema.multimodal instead.")]] =
    core::AudioTranscript;

}  // namespace quor::multimodal::schema::audio_transcript

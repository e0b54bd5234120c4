// The base of the converters that fetch a transcript that already exists
// instead of recognising speech.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch {

// Adds nothing to the transcript contract; concurrency as there.
class TranscriptFetchAudioToTranscript : public BaseAudioToTranscript {
 protected:
  TranscriptFetchAudioToTranscript() = default;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch

// The base of every converter that calls a dedicated speech-recognition
// service. It adds nothing to the transcript contract; concurrency as there.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

class ASRBasedAudioToTranscript : public BaseAudioToTranscript {
 protected:
  ASRBasedAudioToTranscript() = default;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

// The base under which every transcript-producing converter family sits.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript {

// Adds nothing to BaseAudioToText's contract; concurrency as there.
class BaseAudioToTranscript : public BaseAudioToText {};

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript

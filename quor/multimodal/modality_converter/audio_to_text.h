// The audio converters: every public name of the audio_to_text package and
// of the audio_to_transcript package below it. Names are listed in the
// package's declared order; each is the class itself, not a copy.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript.h"

namespace quor::multimodal::modality_converter::audio_to_text {

// BaseAudioToText is declared in this namespace by audio_to_text/audio_to_text.h.
using audio_to_transcript::BaseAudioToTranscript;

}  // namespace quor::multimodal::modality_converter::audio_to_text

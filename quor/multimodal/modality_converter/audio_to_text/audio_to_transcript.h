// The transcript converters: every public name of the audio_to_transcript
// package and of the asr, lm_based and transcript_fetch packages below it, in
// the package's declared order.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript {

// BaseAudioToTranscript is declared in this namespace.
using lm_based::AudioTranscriptPreset;
using lm_based::GeminiAudioToText;
using lm_based::LMBasedAudioToTranscript;
using lm_based::LMBasedGeminiAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript

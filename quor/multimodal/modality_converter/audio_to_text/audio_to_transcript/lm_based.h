// The LM-based transcribers: the public names of the lm_based package, in
// its declared order.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

// AudioTranscriptPreset, GeminiAudioToText, LMBasedAudioToTranscript and
// LMBasedGeminiAudioToText are declared in
// quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based
// by the three headers above.

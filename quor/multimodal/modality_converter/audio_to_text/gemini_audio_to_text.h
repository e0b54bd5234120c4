// Old location of the Gemini transcriber, kept for older code; it offers the
// same names as audio_to_transcript/lm_based/gemini_audio_to_text.h.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"

namespace quor::multimodal::modality_converter::audio_to_text::gemini_audio_to_text {

using audio_to_transcript::lm_based::DEFAULT_SYSTEM_PROMPT;
using audio_to_transcript::lm_based::DEFAULT_USER_PROMPT;
using audio_to_transcript::lm_based::AudioTranscripts;
using audio_to_transcript::lm_based::GeminiAudioToText;
using audio_to_transcript::lm_based::LMBasedGeminiAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::gemini_audio_to_text

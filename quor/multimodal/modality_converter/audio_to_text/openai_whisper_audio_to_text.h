// Old location of the Whisper-compatible transcriber, kept for older code; it offers the
// asr package's names for it.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"

namespace quor::multimodal::modality_converter::audio_to_text::openai_whisper_audio_to_text {

using audio_to_transcript::asr::ASRBasedOpenAIAudioToText;
using audio_to_transcript::asr::OpenAIWhisperAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::openai_whisper_audio_to_text

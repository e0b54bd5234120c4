// Old location of the Qwen3-ASR transcriber, kept for older code; it offers the
// asr package's names for it.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"

namespace quor::multimodal::modality_converter::audio_to_text::qwen_asr_audio_to_text {

using audio_to_transcript::asr::ASRBasedQwenAudioToText;
using audio_to_transcript::asr::QwenAsrAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::qwen_asr_audio_to_text

// The converters that take a prompt: the public names of the promptable_asr
// package, in its declared order (the deprecation helper included).
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

// ASRBasedOpenAIAudioToText, ASRBasedQwenAudioToText, OpenAIWhisperAudioToText,
// PromptableASRBasedAudioToTranscript, QwenAsrAudioToText and
// _warn_deprecated_string_prompt are declared in
// quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr
// by the three headers above.

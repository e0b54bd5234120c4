// The speech-recognition converters: the public names of the asr package, in
// its declared order. The deprecation helper of the promptable converters
// stays in their own package.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

// ASRBasedAudioToTranscript, ASRBasedGoogleCloudAudioToText,
// GoogleCloudAudioToText, ASRBasedProsaAudioToText, ProsaAudioToText,
// ASRBasedSnowflakeAudioToText, SnowflakeAudioToText and SnowflakeSessionConfig
// are declared in this namespace.
using promptable_asr::ASRBasedOpenAIAudioToText;
using promptable_asr::ASRBasedQwenAudioToText;
using promptable_asr::OpenAIWhisperAudioToText;
using promptable_asr::PromptableASRBasedAudioToTranscript;
using promptable_asr::QwenAsrAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

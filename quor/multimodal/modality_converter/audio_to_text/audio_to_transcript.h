// The transcript converters: every public name of the audio_to_transcript
// package and of the asr, lm_based and transcript_fetch packages below it, in
// the package's declared order.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript {

using asr::ASRBasedAudioToTranscript;
using asr::ASRBasedGoogleCloudAudioToText;
using asr::ASRBasedOpenAIAudioToText;
using asr::ASRBasedProsaAudioToText;
using asr::ASRBasedQwenAudioToText;
using asr::ASRBasedSnowflakeAudioToText;
// BaseAudioToTranscript is declared in this namespace.
using lm_based::AudioTranscriptPreset;
using lm_based::GeminiAudioToText;
using asr::GoogleCloudAudioToText;
using lm_based::LMBasedAudioToTranscript;
using lm_based::LMBasedGeminiAudioToText;
using asr::OpenAIWhisperAudioToText;
using asr::ProsaAudioToText;
using asr::QwenAsrAudioToText;
using asr::SnowflakeAudioToText;
using asr::SnowflakeSessionConfig;
using transcript_fetch::TranscriptFetchAudioToTranscript;
using transcript_fetch::FetchBasedYouTubeAudioToText;
using transcript_fetch::TranscriptFetchBasedYouTubeAudioToText;
using transcript_fetch::YouTubeTranscriptAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript

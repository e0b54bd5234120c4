// The audio converters: every public name of the audio_to_text package and
// of the audio_to_transcript package below it, in the package's declared
// order. Each is the class itself, not a copy.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript.h"

namespace quor::multimodal::modality_converter::audio_to_text {

using audio_to_transcript::ASRBasedAudioToTranscript;
using audio_to_transcript::ASRBasedGoogleCloudAudioToText;
using audio_to_transcript::ASRBasedOpenAIAudioToText;
using audio_to_transcript::ASRBasedProsaAudioToText;
using audio_to_transcript::ASRBasedQwenAudioToText;
using audio_to_transcript::ASRBasedSnowflakeAudioToText;
using audio_to_transcript::AudioTranscriptPreset;
// BaseAudioToText is declared in this namespace.
using audio_to_transcript::BaseAudioToTranscript;
using audio_to_transcript::GeminiAudioToText;
using audio_to_transcript::GoogleCloudAudioToText;
using audio_to_transcript::LMBasedAudioToTranscript;
using audio_to_transcript::LMBasedGeminiAudioToText;
using audio_to_transcript::OpenAIWhisperAudioToText;
using audio_to_transcript::ProsaAudioToText;
using audio_to_transcript::QwenAsrAudioToText;
using audio_to_transcript::SnowflakeAudioToText;
using audio_to_transcript::SnowflakeSessionConfig;
using audio_to_transcript::TranscriptFetchAudioToTranscript;
using audio_to_transcript::FetchBasedYouTubeAudioToText;
using audio_to_transcript::TranscriptFetchBasedYouTubeAudioToText;
using audio_to_transcript::YouTubeTranscriptAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text

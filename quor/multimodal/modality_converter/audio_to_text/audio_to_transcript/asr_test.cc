// The speech-recognition and transcript-fetch package surfaces: every name
// each root and old location offers is the class (or function) itself.
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"

#include <type_traits>

#include <gtest/gtest.h>

#include "quor/multimodal/modality_converter/audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch.h"
#include "quor/multimodal/modality_converter/audio_to_text/google_cloud_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/prosa_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/qwen_asr_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/youtube_transcript_audio_to_text.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text {
namespace {

namespace asr = audio_to_transcript::asr;
namespace promptable = audio_to_transcript::asr::promptable_asr;
namespace fetch = audio_to_transcript::transcript_fetch;

static_assert(std::is_same_v<asr::ASRBasedOpenAIAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<asr::OpenAIWhisperAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<asr::ASRBasedQwenAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<asr::QwenAsrAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<asr::PromptableASRBasedAudioToTranscript, promptable::PromptableASRBasedAudioToTranscript>);
static_assert(std::is_base_of_v<asr::ASRBasedAudioToTranscript, promptable::PromptableASRBasedAudioToTranscript>);
static_assert(std::is_same_v<asr::ProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_base_of_v<asr::ASRBasedAudioToTranscript, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<asr::SnowflakeAudioToText, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_base_of_v<asr::ASRBasedAudioToTranscript, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::ASRBasedSnowflakeAudioToText, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::SnowflakeAudioToText, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::SnowflakeSessionConfig, asr::SnowflakeSessionConfig>);
static_assert(std::is_same_v<ASRBasedSnowflakeAudioToText, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_same_v<SnowflakeAudioToText, asr::ASRBasedSnowflakeAudioToText>);
static_assert(std::is_same_v<SnowflakeSessionConfig, asr::SnowflakeSessionConfig>);

static_assert(std::is_same_v<asr::GoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_base_of_v<asr::ASRBasedAudioToTranscript, asr::ASRBasedGoogleCloudAudioToText>);

static_assert(std::is_same_v<fetch::TranscriptFetchBasedYouTubeAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<fetch::YouTubeTranscriptAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_base_of_v<fetch::TranscriptFetchAudioToTranscript, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_base_of_v<audio_to_transcript::BaseAudioToTranscript, fetch::TranscriptFetchAudioToTranscript>);

static_assert(std::is_same_v<openai_whisper_audio_to_text::ASRBasedOpenAIAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<openai_whisper_audio_to_text::OpenAIWhisperAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<prosa_audio_to_text::ASRBasedProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<prosa_audio_to_text::ProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<qwen_asr_audio_to_text::ASRBasedQwenAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<qwen_asr_audio_to_text::QwenAsrAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<google_cloud_audio_to_text::ASRBasedGoogleCloudAudioToText,
                             asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<google_cloud_audio_to_text::GoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<youtube_transcript_audio_to_text::FetchBasedYouTubeAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<youtube_transcript_audio_to_text::TranscriptFetchBasedYouTubeAudioToText,
                             fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<youtube_transcript_audio_to_text::YouTubeTranscriptAudioToText,
                             fetch::FetchBasedYouTubeAudioToText>);

// The audio_to_transcript and audio_to_text roots offer the same classes.
static_assert(std::is_same_v<audio_to_transcript::ASRBasedAudioToTranscript, asr::ASRBasedAudioToTranscript>);
static_assert(std::is_same_v<audio_to_transcript::OpenAIWhisperAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::QwenAsrAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::ASRBasedProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::ProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::YouTubeTranscriptAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::TranscriptFetchAudioToTranscript, fetch::TranscriptFetchAudioToTranscript>);
static_assert(std::is_same_v<audio_to_transcript::ASRBasedGoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<audio_to_transcript::GoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<ASRBasedAudioToTranscript, asr::ASRBasedAudioToTranscript>);
static_assert(std::is_same_v<ASRBasedGoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<GoogleCloudAudioToText, asr::ASRBasedGoogleCloudAudioToText>);
static_assert(std::is_same_v<ASRBasedOpenAIAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<ASRBasedQwenAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<OpenAIWhisperAudioToText, promptable::ASRBasedOpenAIAudioToText>);
static_assert(std::is_same_v<QwenAsrAudioToText, promptable::ASRBasedQwenAudioToText>);
static_assert(std::is_same_v<ASRBasedProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<ProsaAudioToText, asr::ASRBasedProsaAudioToText>);
static_assert(std::is_same_v<FetchBasedYouTubeAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<TranscriptFetchBasedYouTubeAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<YouTubeTranscriptAudioToText, fetch::FetchBasedYouTubeAudioToText>);
static_assert(std::is_same_v<TranscriptFetchAudioToTranscript, fetch::TranscriptFetchAudioToTranscript>);

TEST(SpeechRecognitionSurfaceTest, ThePromptDeprecationHelperWarnsThroughItsPackage) {
  testing::WarningCapture warnings;
  promptable::_warn_deprecated_string_prompt();
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text

// The package roots and old locations are checked when this file compiles.
#include "quor/multimodal/modality_converter/audio_to_text.h"

#include <type_traits>

#include "quor/multimodal/modality_converter/audio_to_text/gemini_audio_to_text.h"

namespace quor::multimodal::modality_converter {
namespace {

namespace att = audio_to_text::audio_to_transcript;
namespace lm = att::lm_based;
namespace old_gemini = audio_to_text::gemini_audio_to_text;

static_assert(std::is_base_of_v<core::Component, audio_to_text::BaseAudioToText>);
static_assert(std::is_base_of_v<BaseModalityConverter, audio_to_text::BaseAudioToText>);
static_assert(std::is_base_of_v<audio_to_text::BaseAudioToText, att::BaseAudioToTranscript>);
static_assert(std::is_base_of_v<att::BaseAudioToTranscript, lm::LMBasedAudioToTranscript>);
static_assert(std::is_base_of_v<lm::LMBasedAudioToTranscript, lm::LMBasedGeminiAudioToText>);

static_assert(std::is_same_v<lm::GeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<audio_to_text::BaseAudioToTranscript, att::BaseAudioToTranscript>);
static_assert(std::is_same_v<audio_to_text::AudioTranscriptPreset, lm::AudioTranscriptPreset>);
static_assert(std::is_same_v<att::AudioTranscriptPreset, lm::AudioTranscriptPreset>);
static_assert(std::is_same_v<audio_to_text::LMBasedAudioToTranscript, lm::LMBasedAudioToTranscript>);
static_assert(std::is_same_v<att::LMBasedAudioToTranscript, lm::LMBasedAudioToTranscript>);
static_assert(std::is_same_v<audio_to_text::LMBasedGeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<att::LMBasedGeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<audio_to_text::GeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<att::GeminiAudioToText, lm::LMBasedGeminiAudioToText>);

static_assert(std::is_same_v<old_gemini::LMBasedGeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<old_gemini::GeminiAudioToText, lm::LMBasedGeminiAudioToText>);
static_assert(std::is_same_v<old_gemini::AudioTranscripts, lm::AudioTranscripts>);
constexpr bool same_object(const auto& a, const auto& b) { return &a == &b; }
static_assert(same_object(old_gemini::DEFAULT_SYSTEM_PROMPT, lm::DEFAULT_SYSTEM_PROMPT));
static_assert(same_object(old_gemini::DEFAULT_USER_PROMPT, lm::DEFAULT_USER_PROMPT));

}  // namespace
}  // namespace quor::multimodal::modality_converter

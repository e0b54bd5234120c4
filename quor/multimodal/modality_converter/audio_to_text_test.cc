// The package roots are checked when this file compiles.
#include "quor/multimodal/modality_converter/audio_to_text.h"

#include <type_traits>

namespace quor::multimodal::modality_converter {
namespace {

namespace att = audio_to_text::audio_to_transcript;

static_assert(std::is_same_v<audio_to_text::BaseAudioToTranscript, att::BaseAudioToTranscript>);
static_assert(std::is_base_of_v<audio_to_text::BaseAudioToText, att::BaseAudioToTranscript>);
static_assert(std::is_base_of_v<core::Component, audio_to_text::BaseAudioToText>);
static_assert(std::is_base_of_v<BaseModalityConverter, audio_to_text::BaseAudioToText>);

}  // namespace
}  // namespace quor::multimodal::modality_converter

// Old location of the Prosa STT transcriber, kept for older code; it offers the
// asr package's names for it, without a warning.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"

namespace quor::multimodal::modality_converter::audio_to_text::prosa_audio_to_text {

using audio_to_transcript::asr::ASRBasedProsaAudioToText;
using audio_to_transcript::asr::ProsaAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::prosa_audio_to_text

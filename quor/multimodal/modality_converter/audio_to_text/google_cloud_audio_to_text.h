// Old location of the Google Cloud Speech-to-Text converter, kept for older
// code; it offers the asr package's names for it, without a warning.
#pragma once

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"

namespace quor::multimodal::modality_converter::audio_to_text::google_cloud_audio_to_text {

using audio_to_transcript::asr::ASRBasedGoogleCloudAudioToText;
using audio_to_transcript::asr::GoogleCloudAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::google_cloud_audio_to_text

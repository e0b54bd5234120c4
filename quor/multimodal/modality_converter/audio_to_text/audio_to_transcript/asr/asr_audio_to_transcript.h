// The base of every converter that calls a dedicated speech-recognition
// service. It adds nothing to the transcript contract; concurrency as there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

// Component name of the language lookup (part of the optional "audio" extra)
// that turns language names and tags into ISO 639 codes.
inline constexpr std::string_view LANGUAGE_LOOKUP_MODULE = "icu";

class ASRBasedAudioToTranscript : public BaseAudioToTranscript {
 protected:
  ASRBasedAudioToTranscript() = default;

  // The audio of a source as the speech services take it: Bytes as they
  // are; text through the file-path, base64, downloadable-link and YouTube
  // readers in that order (`proxy` for YouTube only), the first non-empty
  // audio winning. Each step is logged at debug level, text sources through
  // loggable_source. TypeError for other values; ValueError "Unsupported
  // audio source" when no reader yields audio. Blocking.
  core::Bytes _read_audio_source(const core::Value& audio_source, const std::optional<std::string>& proxy) const;
};

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"

#include "quor/core/exceptions.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

core::Bytes ASRBasedAudioToTranscript::_read_audio_source(const core::Value& audio_source,
                                                           const std::optional<std::string>& proxy) const {
  auto& log = _logger();
  if (audio_source.is_bytes()) {
    log.debug("Converting audio source: %s", "<bytes>");
    log.debug("Audio source is bytes data.");
    return audio_source.as_bytes();
  }
  if (!audio_source.is_str())
    throw core::TypeError("Audio source must be str or bytes, not " + audio_source.type_name());
  const std::string& text = audio_source.as_str();
  const std::string shown = utils::loggable_source(text);
  log.debug("Converting audio source: %s", shown);
  std::optional<core::Bytes> audio;
  if ((audio = utils::get_audio_from_file_path(text)) && !audio->empty()) {
    log.debug("Audio source is a valid audio file path: %s", shown);
  } else if ((audio = utils::get_audio_from_base64(text)) && !audio->empty()) {
    log.debug("Audio source is a valid base64 encoded audio string: %s", shown);
  } else if ((audio = utils::get_audio_from_downloadable_url(text)) && !audio->empty()) {
    log.debug("Audio source is a valid downloadable audio URL: %s", shown);
  } else if ((audio = utils::get_audio_from_youtube_url(text, proxy)) && !audio->empty()) {
    log.debug("Audio source is a valid YouTube URL: %s", shown);
  } else {
    throw core::ValueError("Unsupported audio source");
  }
  return *audio;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

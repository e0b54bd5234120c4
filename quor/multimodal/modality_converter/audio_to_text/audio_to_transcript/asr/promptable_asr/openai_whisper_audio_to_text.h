// Transcription with a Whisper model behind an OpenAI-compatible
// transcription endpoint: the official API, or any compatible server given
// by base URL. One conversion resolves the source, converts it to mono FLAC
// (unless its format is listed to skip conversion), keeps the upload within
// MAX_AUDIO_SIZE, sends one verbose-JSON request and parses the answer.
//
// The whole chain is blocking work and runs on the library's worker pool.
// Conversions may run concurrently; the settings below must not be changed
// while one is in flight.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/clients/openai/openai_client.h"
#include "quor/core/bytes.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {

// The largest upload in bytes (25 MiB).
inline constexpr std::size_t MAX_AUDIO_SIZE = 26214400;
inline constexpr const auto& AUDIO_FORMAT_TO_MIME_TYPE = AudioFormatConstants::FORMAT_TO_MIME_TYPE;
// Seconds the client waits for one transcription request.
inline constexpr double DEFAULT_WHISPER_TIMEOUT = 600.0;

struct OpenAIWhisperOptions {
  std::string api_key;  // required
  std::string model = "whisper-1";
  std::optional<std::string> language{};
  Prompt prompt{};  // a plain text is deprecated (one warning at construction)
  double temperature = 0;
  std::string timestamp_granularity = "segment";  // or "word"; sent unchecked
  std::optional<std::string> proxy{};             // YouTube downloads only
  // Case-insensitive, dots around a name ignored (".MP3" -> "mp3").
  std::optional<std::vector<std::string>> skip_conversion_for_formats{};
  std::optional<std::string> base_url{};  // absent: OPENAI_BASE_URL, else the official API
  bool merge_consecutive_duplicates = false;
  double timeout = DEFAULT_WHISPER_TIMEOUT;
};

class ASRBasedOpenAIAudioToText : public PromptableASRBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // ImportError when the client is unavailable; ValueError for a base URL
  // that is not http(s). Sends nothing.
  explicit ASRBasedOpenAIAudioToText(OpenAIWhisperOptions options);

  std::shared_ptr<const clients::openai::OpenAIClient> client;
  bool _custom_endpoint;
  std::string model;
  std::optional<std::string> language;
  double temperature;
  std::string timestamp_granularity;
  std::optional<std::string> proxy;
  std::vector<std::string> skip_conversion_for_formats;
  bool merge_consecutive_duplicates;

  // Blocking steps of one conversion, in the order _convert runs them, with
  // the prompt text _convert took before it first suspended.
  // ValueError "Unsupported audio source" when no source form yields audio.
  std::vector<core::AudioTranscript> _transcribe_source(const core::Value& audio_source,
                                                        const std::optional<std::string>& prompt_text) const;
  std::vector<core::AudioTranscript> _transcribe_audio_file(const core::Bytes& audio,
                                                            const std::optional<std::string>& prompt_text) const;
  std::vector<core::AudioTranscript> _create_transcription_and_convert(
      const clients::openai::UploadFile& audio_file, const std::optional<std::string>& prompt_text) const;

  // 16-bit mono FLAC at 16000, 8000, 4000 or 2000 Hz, the first that fits
  // the upload limit; a step left with no frames is skipped. ValueError
  // "Unable to reduce file size below limit even with lowest quality
  // settings" when none does. The audio is released once decoded, so a
  // caller handing over its only reference keeps the peak memory lower.
  core::Bytes _reduce_file_size(core::Bytes audio_bytes) const;

  // The answer (a mapping from the JSON body, or an LMOutput object whose
  // structured output holds the same layout or "audio_transcripts") as
  // transcript segments.
  std::vector<core::AudioTranscript> _parse_openai_whisper_response(const core::Value& response) const;
  std::vector<core::AudioTranscript> _parse_items(const core::Value& items, const std::optional<std::string>& lang_id,
                                                  std::string_view text_key = "text") const;
  // Attribute of an LMOutput or AudioTranscript object, else mapping key;
  // a null value counts as missing.
  static core::Value _get_val(const core::Value& obj, std::string_view key, core::Value default_value = {});
  std::vector<core::AudioTranscript> _merge_duplicate_transcripts(std::vector<core::AudioTranscript> transcripts) const;

 protected:
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

  // The upload limit; tests lower it to reach the reduction ladder.
  std::size_t _max_audio_size = MAX_AUDIO_SIZE;

 private:
  class TranscriptItems;
  // _parse_openai_whisper_response, with the entries of the answer's
  // segments and words lists taken from `segments` and `words` when they
  // were read as the answer was parsed (null: from the answer itself).
  std::vector<core::AudioTranscript> read_response(const core::Value& response, TranscriptItems* segments,
                                                   TranscriptItems* words) const;
};

// The converter's older name.
using OpenAIWhisperAudioToText = ASRBasedOpenAIAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr

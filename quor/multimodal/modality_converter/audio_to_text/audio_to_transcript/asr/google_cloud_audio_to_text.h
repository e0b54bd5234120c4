// Transcription with Google Cloud Speech-to-Text (v1, long-running
// recognition). The audio is converted to mono FLAC; audio of at most
// MAX_AUDIO_DURATION seconds travels inside the request, longer audio is
// staged in a Cloud Storage bucket as "audio-files/<uuid>.flac", named by
// its "gs://" URI and deleted once the call is over, whatever its outcome.
// Every recognition result becomes one segment starting where the one
// before it ended, in whole seconds.
//
// Reading the source and the FLAC conversion run on the library's worker
// pool; the service calls are asynchronous HTTP on the caller's executor.
// Conversions may run concurrently; the settings below must not be changed
// while one is in flight.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor/clients/google/speech_client.h"
#include "quor/clients/google/storage_client.h"
#include "quor/core/bytes.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/converter_descriptor.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {

// The longest audio, in seconds of the converted FLAC, sent inline.
inline constexpr int MAX_AUDIO_DURATION = 60;
// Component names of the optional "audio" extra that this converter checks.
inline constexpr std::string_view GOOGLE_SPEECH_CLIENT_MODULE = "google_speech_client";
inline constexpr std::string_view GOOGLE_STORAGE_CLIENT_MODULE = "google_storage_client";
inline constexpr std::string_view GOOGLE_OAUTH_MODULE = "google_oauth";
// Where staged audio goes in the bucket.
inline constexpr std::string_view GCS_AUDIO_PREFIX = "audio-files/";

// A service-account key: text is always the path of a key file, a mapping
// the key file's fields.
using GoogleCredentials = std::variant<std::string, core::Mapping>;

struct GoogleCloudAudioToTextOptions {
  GoogleCredentials credentials_json;
  std::string bucket_name;
  std::string language_code = "id-ID";
  // None: {"id-ID", "en-US", "en-GB"}; a list is cut to its first three; an
  // empty list sends no alternatives.
  std::optional<std::vector<std::string>> alternative_language_codes{};
  std::string model = "latest_long";
  int timeout = 300;                  // seconds the recognition may take
  std::optional<std::string> proxy{};  // YouTube downloads only
  // Absent: QUOR_GOOGLE_SPEECH_ENDPOINT / QUOR_GOOGLE_STORAGE_ENDPOINT, else
  // the public hosts.
  std::optional<std::string> speech_endpoint{};
  std::optional<std::string> storage_endpoint{};
  double poll_interval = 5.0;  // seconds between polls of the recognition
};

class ASRBasedGoogleCloudAudioToText : public ASRBasedAudioToTranscript {
 public:
  // What the converter builder knows of this class: its name, class path,
  // constructor options and factories from named options.
  static const ConverterDescriptor& descriptor();

  // ImportError naming the "audio" extra when a client is unavailable (no
  // key read); the key loader's FileNotFoundError, OSError or ValueError.
  // ValueError for an endpoint that is not http(s). Sends nothing and logs
  // nothing.
  explicit ASRBasedGoogleCloudAudioToText(GoogleCloudAudioToTextOptions options);

  std::shared_ptr<const clients::google::SpeechClient> speech_client;
  std::shared_ptr<const clients::google::StorageClient> storage_client;
  std::string bucket_name;
  std::string language_code;
  std::vector<std::string> alternative_language_codes;
  std::string model;
  int timeout;
  std::optional<std::string> proxy;
  double poll_interval;

  // The audio of a text or Bytes source, Bytes unread. Blocking.
  // ValueError "Unsupported audio source" when no reader yields audio.
  core::Bytes _read_audio_source(const core::Value& audio_source) const;

  // The segments of audio in any format the audio decoder reads: the
  // decoder's error for unreadable bytes; the storage error when staging
  // fails; the recognition error (GoogleAPIError, OperationError,
  // TimeoutError, transport errors) after the error line.
  core::Task<std::vector<core::AudioTranscript>> _transcribe_audio_binary(core::Bytes audio) const;

  // Stages the FLAC bytes as a new object; its name.
  core::Task<std::string> _upload_audio_to_gcs(core::Bytes audio) const;
  // Deletes the named object; one already gone counts as deleted.
  core::Task<void> _delete_file_from_gcs(std::string destination_blob_name) const;

  // The segments of a recognition response (the operation's "response").
  // RuntimeError for a "resultEndTime" that is not a duration text.
  std::vector<core::AudioTranscript> _convert_google_cloud_response_to_audio_transcripts(
      const core::Json& response) const;

  // The ISO 639 code of a BCP-47 tag; absent, with a debug line, for a
  // malformed one. ImportError when the language lookup is unavailable.
  std::optional<std::string> _convert_language_code_to_iso_639(std::string_view language_code) const;

 protected:
  // Named options are accepted and ignored.
  core::Task<std::vector<core::AudioTranscript>> _convert(core::Value audio_source, core::Options options) override;

 private:
  // Deletes a staged object; a failure is a warning naming it.
  core::Task<void> remove_staged(std::string name) const;
};

// The converter's other name.
using GoogleCloudAudioToText = ASRBasedGoogleCloudAudioToText;

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

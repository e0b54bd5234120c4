#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"

#include <charconv>
#include <cstdint>
#include <exception>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "quor/clients/google/service_account.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/language.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using clients::google::GoogleServiceAccount;
using core::AudioTranscript;

// Steps 1 and 2 of construction: the package check, then the key.
std::shared_ptr<GoogleServiceAccount> load_credentials(const GoogleCredentials& credentials) {
  core::check_optional_packages({std::string(GOOGLE_SPEECH_CLIENT_MODULE), std::string(GOOGLE_STORAGE_CLIENT_MODULE),
                                 std::string(GOOGLE_OAUTH_MODULE)},
                                "audio");
  if (const auto* path = std::get_if<std::string>(&credentials)) return GoogleServiceAccount::from_file(*path);
  return std::make_shared<GoogleServiceAccount>(std::get<core::Mapping>(credentials));
}

std::vector<std::string> first_three(std::optional<std::vector<std::string>> codes) {
  if (!codes) return {"id-ID", "en-US", "en-GB"};
  if (codes->size() > 3) codes->resize(3);
  return std::move(*codes);
}

struct FlacAudio {
  core::Bytes bytes;
  double duration = 0;
};

// The whole seconds of a duration text such as "12.340s" (0 to 9 fraction
// digits); an absent one is 0.
std::int64_t whole_seconds(const core::Json& result) {
  if (!result.contains("resultEndTime")) return 0;
  const core::Json& value = result["resultEndTime"];
  const std::string_view text = value.is_string() ? value.get_ref<const std::string&>() : std::string_view();
  const std::string_view number = text.substr(0, text.empty() ? 0 : text.size() - 1);
  const auto dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
  std::int64_t seconds = 0;
  const bool readable = core::ends_with(text, "s") && !whole.empty() && digits(whole) && digits(fraction) &&
                        (dot == std::string_view::npos || !fraction.empty()) && fraction.size() <= 9 &&
                        std::from_chars(whole.data(), whole.data() + whole.size(), seconds).ec == std::errc();
  if (!readable)
    throw core::RuntimeError("Recognition result has an unreadable resultEndTime " + value.dump());
  return seconds;
}

// The first alternative's transcript; "" when there is none.
std::string first_transcript(const core::Json& result) {
  if (!result.contains("alternatives") || !result["alternatives"].is_array() || result["alternatives"].empty())
    return {};
  const core::Json& first = result["alternatives"][0];
  if (!first.is_object() || !first.contains("transcript") || !first["transcript"].is_string()) return {};
  return first["transcript"].get<std::string>();
}

}  // namespace

ASRBasedGoogleCloudAudioToText::ASRBasedGoogleCloudAudioToText(GoogleCloudAudioToTextOptions options)
    : timeout(options.timeout), poll_interval(options.poll_interval) {
  auto tokens = clients::google::service_account_token_source(load_credentials(options.credentials_json));
  speech_client = std::make_shared<const clients::google::SpeechClient>(
      clients::google::SpeechClientOptions{tokens, std::move(options.speech_endpoint)});
  storage_client = std::make_shared<const clients::google::StorageClient>(
      clients::google::StorageClientOptions{tokens, std::move(options.storage_endpoint)});
  bucket_name = std::move(options.bucket_name);
  language_code = std::move(options.language_code);
  alternative_language_codes = first_three(std::move(options.alternative_language_codes));
  model = std::move(options.model);
  proxy = std::move(options.proxy);
}

core::Task<std::vector<AudioTranscript>> ASRBasedGoogleCloudAudioToText::_convert(core::Value audio_source,
                                                                                  core::Options) {
  auto read = [this, source = std::move(audio_source)] { return _read_audio_source(source); };
  core::Bytes audio = co_await core::asyncify(std::move(read));
  auto transcribing = _transcribe_audio_binary(std::move(audio));
  co_return co_await std::move(transcribing);
}

core::Bytes ASRBasedGoogleCloudAudioToText::_read_audio_source(const core::Value& audio_source) const {
  return ASRBasedAudioToTranscript::_read_audio_source(audio_source, proxy);
}

core::Task<std::vector<AudioTranscript>> ASRBasedGoogleCloudAudioToText::_transcribe_audio_binary(
    core::Bytes audio) const {
  auto encode = [audio = std::move(audio)] {
    FlacAudio flac{utils::convert_audio_to_mono_flac(audio)};
    flac.duration = utils::get_audio_duration(flac.bytes);
    return flac;
  };
  FlacAudio flac = co_await core::asyncify(std::move(encode));
  auto& log = _logger();

  clients::google::RecognitionAudio recognition_audio;
  std::optional<std::string> staged;
  if (flac.duration > MAX_AUDIO_DURATION) {
    log.debug("Audio duration exceeds %d seconds, uploading to GCS", static_cast<std::int64_t>(MAX_AUDIO_DURATION));
    auto uploading = _upload_audio_to_gcs(flac.bytes);
    staged = co_await std::move(uploading);
    recognition_audio.uri = clients::google::gcs_uri(bucket_name, *staged);
  } else {
    recognition_audio.content = flac.bytes;
  }
  clients::google::RecognitionConfig config{.enable_automatic_punctuation = true,
                                            .language_code = language_code,
                                            .alternative_language_codes = alternative_language_codes,
                                            .model = model,
                                            .audio_channel_count = 1};
  log.debug("Transcribing audio with config: %s", config.to_json().dump());

  core::Json response;
  std::exception_ptr failure;
  try {
    auto starting = speech_client->long_running_recognize(std::move(config), std::move(recognition_audio));
    std::string operation = co_await std::move(starting);
    auto waiting = speech_client->wait_for_operation(std::move(operation), timeout, poll_interval);
    response = co_await std::move(waiting);
  } catch (const core::CancelledError&) {
    failure = std::current_exception();
  } catch (const std::system_error& e) {
    // A cancel that lands between two waits shows as Asio refusing the next await.
    failure = std::current_exception();
    try {
      core::throw_if_aborted(e, "Google transcription cancelled");
      log.error("Error transcribing audio: %s", std::string(e.what()));
    } catch (const core::CancelledError&) {
      failure = std::current_exception();
    }
  } catch (const std::exception& e) {
    log.error("Error transcribing audio: %s", std::string(e.what()));
    failure = std::current_exception();
  }
  if (!failure) {
    const bool listed = response.contains("results") && response["results"].is_array();
    log.debug("Received transcription response with %d results",
              static_cast<std::int64_t>(listed ? response["results"].size() : 0));
  }
  // The staged object goes on every path, a cancelled call included.
  if (staged) {
    // Asio refuses every await of a cancelled coroutine: this one is allowed.
    bool refuse_awaits = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto removal = core::run_uncancelled(remove_staged(*staged));
    co_await std::move(removal);
    co_await asio::this_coro::throw_if_cancelled(refuse_awaits);
  }
  if (failure) std::rethrow_exception(failure);
  co_return _convert_google_cloud_response_to_audio_transcripts(response);
}

core::Task<std::string> ASRBasedGoogleCloudAudioToText::_upload_audio_to_gcs(core::Bytes audio) const {
  std::string name = std::string(GCS_AUDIO_PREFIX) + core::uuid4() + ".flac";
  auto uploading = storage_client->upload_object(bucket_name, name, std::move(audio));
  co_await std::move(uploading);
  _logger().debug("Successfully uploaded audio to GCS: %s", name);
  co_return name;
}

core::Task<void> ASRBasedGoogleCloudAudioToText::_delete_file_from_gcs(std::string destination_blob_name) const {
  auto deleting = storage_client->delete_object(bucket_name, destination_blob_name);
  co_await std::move(deleting);
  _logger().debug("Successfully deleted audio file from GCS: %s", destination_blob_name);
}

core::Task<void> ASRBasedGoogleCloudAudioToText::remove_staged(std::string name) const {
  try {
    auto deleting = _delete_file_from_gcs(name);
    co_await std::move(deleting);
  } catch (const std::exception& e) {
    // The call's own outcome matters more than a leftover object.
    _logger().warning("Failed to delete audio file from GCS: %s (%s)", name, std::string(e.what()));
  }
}

std::vector<AudioTranscript> ASRBasedGoogleCloudAudioToText::_convert_google_cloud_response_to_audio_transcripts(
    const core::Json& response) const {
  std::vector<AudioTranscript> segments;
  if (!response.is_object() || !response.contains("results")) return segments;
  const core::Json& results = response["results"];
  if (!results.is_array()) throw core::RuntimeError("Recognition response 'results' is not a list");
  std::int64_t previous_end = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const core::Json& result = results[i];
    if (!result.is_object()) throw core::RuntimeError("Recognition result is not an object");
    const std::int64_t end = whole_seconds(result);
    const std::string tag = result.contains("languageCode") && result["languageCode"].is_string()
                                ? result["languageCode"].get<std::string>()
                                : std::string();
    segments.push_back({first_transcript(result), static_cast<double>(i == 0 ? 0 : previous_end),
                        static_cast<double>(end), _convert_language_code_to_iso_639(tag)});
    previous_end = end;
  }
  return segments;
}

std::optional<std::string> ASRBasedGoogleCloudAudioToText::_convert_language_code_to_iso_639(
    std::string_view language_code) const {
  core::check_optional_packages(std::string(LANGUAGE_LOOKUP_MODULE), "audio");
  std::optional<std::string> code = core::language_code_from_tag(language_code);
  if (!code) _logger().debug("Failed to convert language code: %s to ISO 639 code", std::string(language_code));
  return code;
}

const ConverterDescriptor& ASRBasedGoogleCloudAudioToText::descriptor() {
  static const ConverterDescriptor d{
      .name = "ASRBasedGoogleCloudAudioToText",
      .path = "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.google_cloud_audio_to_text.ASRBasedGoogleCloudAudioToText",
      .init_args = {"self", "credentials_json", "bucket_name", "language_code", "alternative_language_codes", "model",
                    "timeout", "proxy", "speech_endpoint", "storage_endpoint", "poll_interval"},
      .factory = [](core::Options options) -> ConverterPtr {
        const ConstructorArgs args(descriptor(), std::move(options));
        GoogleCloudAudioToTextOptions o{
            .credentials_json = args.convert<GoogleCredentials>("credentials_json", args.required("credentials_json")),
            .bucket_name = args.convert<std::string>("bucket_name", args.required("bucket_name"))};
        args.read("language_code", o.language_code);
        args.read("alternative_language_codes", o.alternative_language_codes);
        args.read("model", o.model);
        args.read("timeout", o.timeout);
        args.read("proxy", o.proxy);
        args.read("speech_endpoint", o.speech_endpoint);
        args.read("storage_endpoint", o.storage_endpoint);
        args.read("poll_interval", o.poll_interval);
        return std::make_shared<ASRBasedGoogleCloudAudioToText>(std::move(o));
      }};
  return d;
}

}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

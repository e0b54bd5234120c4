#include "quor/clients/google/speech_client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "quor/core/inline_data_body.h"
#include "quor/core/url_parts.h"
#include "quor/core/parse_json.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::clients::google {
namespace {

constexpr const char* kService = "Google Speech-to-Text";
// Recognition results of hours of audio stay far below this.
constexpr std::size_t kMaxAnswerBytes = core::MAX_JSON_ANSWER_BYTES;

}  // namespace

core::Json RecognitionConfig::to_json() const {
  core::Json out = core::Json::object();
  if (enable_automatic_punctuation) out["enableAutomaticPunctuation"] = *enable_automatic_punctuation;
  out["languageCode"] = language_code;
  if (!alternative_language_codes.empty()) out["alternativeLanguageCodes"] = alternative_language_codes;
  if (model) out["model"] = *model;
  if (audio_channel_count) out["audioChannelCount"] = *audio_channel_count;
  return out;
}

SpeechClient::SpeechClient(SpeechClientOptions options)
    : endpoint_(resolve_google_endpoint(options.endpoint, SPEECH_ENDPOINT_ENV, SPEECH_PUBLIC_ENDPOINT, kService)),
      tokens_(std::move(options.token_source)) {}

core::Task<std::string> SpeechClient::long_running_recognize(RecognitionConfig config, RecognitionAudio audio) const {
  if (audio.content.has_value() == audio.uri.has_value())
    throw core::ValueError("RecognitionAudio needs exactly one of content and uri");
  core::InlineDataBody body;
  core::Json tree = {{"config", config.to_json()}, {"audio", core::Json::object()}};
  if (audio.content) tree["audio"]["content"] = body.inline_base64(*audio.content);
  else tree["audio"]["uri"] = *audio.uri;
  core::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_ + "/v1/speech:longrunningrecognize";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = body.finish(tree);
  request.timeout_seconds = SPEECH_START_TIMEOUT;
  request.max_body_bytes = kMaxAnswerBytes;
  core::HttpResponse response = co_await send_authorised(std::move(request), tokens_, kService);
  core::Json operation = json_object_body(response, kService);
  if (!operation.contains("name") || !operation["name"].is_string() || operation["name"].get<std::string>().empty())
    throw core::RuntimeError(fmt::format("{} started an operation without a name", kService));
  co_return operation["name"].get<std::string>();
}

core::Task<core::Json> SpeechClient::poll(const std::string& name, double request_timeout) const {
  core::HttpRequest request;
  request.url = endpoint_ + "/v1/operations/" + core::url_path_segment(name);
  request.headers = {{"Accept", "application/json"}};
  request.timeout_seconds = request_timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  core::HttpResponse response = co_await send_authorised(std::move(request), tokens_, kService);
  co_return json_object_body(response, kService);
}

core::Task<core::Json> SpeechClient::get_operation(std::string name) const {
  co_return co_await poll(name, SPEECH_POLL_TIMEOUT);
}

core::Task<core::Json> SpeechClient::wait_for_operation(std::string name, double timeout, double poll_interval) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  auto remaining = [&] { return std::chrono::duration<double>(deadline - Clock::now()).count(); };
  for (;;) {
    // A poll never outlasts the deadline by more than a second.
    const double request_timeout = std::clamp(remaining(), 1.0, SPEECH_POLL_TIMEOUT);
    core::Json operation = co_await poll(name, request_timeout);
    if (operation.contains("done") && operation["done"] == true) {
      if (operation.contains("error") && operation["error"].is_object()) {
        const core::Json& error = operation["error"];
        std::string message = error.contains("message") && error["message"].is_string()
                                  ? error["message"].get<std::string>()
                                  : std::string("the operation failed");
        long code = error.contains("code") && error["code"].is_number_integer() ? error["code"].get<long>() : 0;
        throw OperationError(code, std::move(message));
      }
      if (operation.contains("response") && operation["response"].is_object()) co_return operation["response"];
      co_return core::Json::object();
    }
    const double left = remaining();
    if (left <= 0)
      throw core::TimeoutError(fmt::format("{} operation {} was not done within {} seconds", kService, name, timeout));
    co_await core::sleep(std::chrono::duration<double>(std::min(poll_interval, left)));
  }
}

}  // namespace quor::clients::google

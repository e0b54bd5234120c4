// A REST client for Cloud Speech-to-Text v1: long-running recognition and
// polling of its operation. No retries: every failure reaches the caller.
// One instance may serve several threads and coroutines at once; it never
// changes after construction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/clients/google/google_api.h"
#include "quor/core/bytes.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::clients::google {

inline constexpr const char* SPEECH_ENDPOINT_ENV = "QUOR_GOOGLE_SPEECH_ENDPOINT";
inline constexpr std::string_view SPEECH_PUBLIC_ENDPOINT = "https://speech.googleapis.com";
// Seconds one request may take: starting a recognition (inline audio of up
// to 10 MB travels with it) and one poll.
inline constexpr double SPEECH_START_TIMEOUT = 120.0;
inline constexpr double SPEECH_POLL_TIMEOUT = 30.0;

// The configuration fields this client sends; an empty alternative list and
// absent fields are left out.
struct RecognitionConfig {
  std::optional<bool> enable_automatic_punctuation{};
  std::string language_code;
  std::vector<std::string> alternative_language_codes{};
  std::optional<std::string> model{};
  std::optional<int> audio_channel_count{};

  core::Json to_json() const;
};

// Exactly one of the two: the audio itself (sent as base64) or a "gs://" URI.
struct RecognitionAudio {
  std::optional<core::Bytes> content{};
  std::optional<std::string> uri{};
};

// An operation that finished with an "error": its message and google.rpc code.
class OperationError : public virtual core::RuntimeError {
 public:
  OperationError(long code, std::string message) : core::Exception(std::move(message)), code_(code) {}
  std::string type_name() const override { return "OperationError"; }
  long code() const noexcept { return code_; }

 private:
  long code_;
};

struct SpeechClientOptions {
  TokenSource token_source;
  // Absent: QUOR_GOOGLE_SPEECH_ENDPOINT, else the public host.
  std::optional<std::string> endpoint{};
};

class SpeechClient {
 public:
  // ValueError for an endpoint that is not http(s). Sends nothing.
  explicit SpeechClient(SpeechClientOptions options);

  const std::string& endpoint() const noexcept { return endpoint_; }

  // Starts POST /v1/speech:longrunningrecognize; the operation's name.
  // ValueError when `audio` holds not exactly one of its fields;
  // GoogleAPIError for a refusal; RuntimeError for an answer without a name.
  core::Task<std::string> long_running_recognize(RecognitionConfig config, RecognitionAudio audio) const;

  // GET /v1/operations/<name>: the operation's JSON object.
  core::Task<core::Json> get_operation(std::string name) const;

  // Polls the operation every `poll_interval` seconds until it is done and
  // returns its "response" (an empty object when it has none).
  // OperationError for a done operation with an "error"; TimeoutError when it
  // is not done `timeout` seconds after the call began.
  core::Task<core::Json> wait_for_operation(std::string name, double timeout, double poll_interval) const;

 private:
  core::Task<core::Json> poll(const std::string& name, double request_timeout) const;

  std::string endpoint_;
  TokenSource tokens_;
};

}  // namespace quor::clients::google

// A REST client for OpenAI-compatible APIs: blocking audio transcription
// (multipart upload) and asynchronous chat completions. No retries: every
// failure reaches the caller. One instance may serve several threads and
// coroutines at once; it never changes after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/endpoint.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::clients::openai {

inline constexpr double DEFAULT_CLIENT_TIMEOUT = 600.0;

struct OpenAIClientConfig {
  std::optional<std::string> api_key{};
  // Absent: OPENAI_BASE_URL, else the public API (see resolve_openai_endpoint).
  std::optional<std::string> base_url{};
  double timeout = DEFAULT_CLIENT_TIMEOUT;  // seconds per request
};

struct UploadFile {
  std::string filename;
  core::Bytes data;
  std::string content_type;
};

// The fields of POST <base>/audio/transcriptions; absent ones are not sent.
struct TranscriptionParams {
  std::string model;
  UploadFile file;
  std::optional<std::string> language{};
  std::optional<std::string> prompt{};
  std::optional<std::string> response_format{};
  std::optional<double> temperature{};
  std::vector<std::string> timestamp_granularities{};  // one "timestamp_granularities[]" part each
};

// The named fields of POST <base>/chat/completions. `extra_body`'s fields are
// laid over them. Tokens of `inline_data` found in the body are replaced by
// their base64 text without passing through the JSON serialiser.
struct ChatCompletionParams {
  std::string model;
  core::Json messages = core::Json::array();
  std::optional<double> temperature{};
  std::optional<std::int64_t> max_tokens{};
  core::Json extra_body = core::Json::object();
  std::shared_ptr<const core::InlineDataBody> inline_data{};
};

class OpenAIClient {
 public:
  // Resolves the endpoint now (ValueError for a base URL that is not
  // http(s)); sends nothing.
  explicit OpenAIClient(OpenAIClientConfig config);

  const core::Endpoint& endpoint() const noexcept { return endpoint_; }
  double timeout() const noexcept { return timeout_; }

  // The answer's JSON body, read straight into a Value (a verbose answer
  // may be tens of megabytes), only what `keep` selects of it. Blocks.
  // APIStatusError for a non-2xx answer; RuntimeError for a body that is
  // not JSON; TimeoutError and OSError from the transport.
  core::Value create_transcription(const TranscriptionParams& params, const core::JsonSelection& keep = {}) const;

  // The answer's JSON body (non-streaming). Errors as create_transcription.
  core::Task<core::Json> create_chat_completion(ChatCompletionParams params) const;

 private:
  core::Endpoint endpoint_;
  double timeout_;
};

}  // namespace quor::clients::openai

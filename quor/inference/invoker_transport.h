// What the LM and embedding invokers share: the retry policy taken from a
// "retry_config", API key and endpoint resolution, attachment encoding, and
// one HTTP exchange with retries whose failures become invoker errors.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quor/core/endpoint.h"
#include "quor/core/http.h"
#include "quor/core/inline_data_body.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/core/retry.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::inference {

struct Attachment;

// Seconds per attempt when no retry_config is given.
inline constexpr double DEFAULT_INVOKER_TIMEOUT = 60.0;
// Largest answer body an invoker reads when its config sets none.
inline constexpr std::size_t DEFAULT_MAX_ANSWER_BYTES = core::MAX_JSON_ANSWER_BYTES;

// The retry setting a "retry_config" value gives: a RetryConfig object or a
// mapping of its options; null gives the defaults with DEFAULT_INVOKER_TIMEOUT.
core::RetryConfig retry_config_from_value(const core::Value& value);

// The error fields a provider's error body holds.
struct ProviderError {
  long status = 0;       // the status to map (a provider may refine the HTTP one)
  std::string message;   // the provider's error text
  std::string code;      // its machine-readable code, when any
};
using ProviderErrorParser = std::function<ProviderError(const core::HttpResponse&)>;

struct Invocation {
  std::string provider;   // names the provider in errors and logs ("OpenAI", "Gemini")
  std::string secret;     // never shown: masked in every provider message
  core::RetryConfig retry;
  ProviderErrorParser parse_error;
  std::size_t max_answer_bytes = DEFAULT_MAX_ANSWER_BYTES;
};

// Sends `request` (its timeout replaced by the retry setting's, its body
// limit by max_answer_bytes) and returns the first 2xx response. Retries with
// the setting's backoff (or the wait a Retry-After asks, capped at max_delay)
// after time-outs, 429 and 5xx; any other failure, or the last retry's, is
// raised as an invoker error whose cause is the transport error or an
// HTTPStatusError. Invoker requests carry keys, tokens or assertions and go
// to model endpoints, so redirects are never followed: a 3xx answer is an
// error naming its status. A cancellation is raised as CancelledError.
core::Task<core::HttpResponse> send_with_retries(core::HttpRequest request, const Invocation& invocation);

// The provider's body as JSON; a body that is not JSON is a BaseInvokerError.
core::Json parse_json_body(const core::HttpResponse& response, const std::string& provider);
// The same read straight into a Value, only what `keep` keeps of it
// (core::parse_json_value); a ValueError of the parse (too deep, or one a
// sink raised) is a BaseInvokerError too.
core::Value parse_value_body(const core::HttpResponse& response, const std::string& provider,
                             const core::JsonSelection& keep);

// Endpoint resolution, secret masking and inline-media bodies are shared
// with the REST clients.
using core::Endpoint;
using core::env_value;
using core::mask_secrets;
using core::resolve_endpoint;
using core::InlineDataBody;
using core::dump_request_json;

// Reading provider JSON whose fields may have any type: the text at `key` of
// an object, or "" when `object` is no object or the field is absent or not
// text; and whether the field is the boolean true.
std::string json_text(const core::Json& object, std::string_view key);
bool json_flag(const core::Json& object, std::string_view key);

// The "max_answer_bytes" setting of an invoker config: a positive int.
std::size_t max_answer_bytes_from_value(const core::Value& value);

// The MIME spelling providers expect ("audio/x-wav" -> "audio/wav").
std::string canonical_mime_type(const std::string& mime_type);

// True for types libmagic reports when it does not know the content.
bool is_unknown_mime_type(const std::string& mime_type);

// ValueError naming the attachment when its content type is unknown: no
// provider accepts media it cannot type.
void check_known_content_type(const Attachment& attachment);

}  // namespace quor::inference

// What every request to an OpenAI-compatible API shares: where it goes, the
// bearer key, and how an error answer becomes an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/core/endpoint.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/parse_json.h"

namespace quor::clients::openai {

inline constexpr std::string_view OPENAI_DEFAULT_BASE_URL = "https://api.openai.com/v1";

// `base_url` when given (only an explicit key goes there), else
// OPENAI_BASE_URL, else the public API; for the last two the key falls back
// to OPENAI_API_KEY. ValueError for a URL that is not http(s).
core::Endpoint resolve_openai_endpoint(const std::optional<std::string>& base_url,
                                       std::optional<std::string> api_key);

// "Authorization: Bearer <key>" when the endpoint has a key.
void add_bearer_auth(core::HttpRequest& request, const core::Endpoint& endpoint);

// The fields of an error answer {"error": {"message", "code", ...}} (or
// {"error": "text"}); empty when the body has none.
struct OpenAIErrorBody {
  std::string message;
  std::string code;
};
OpenAIErrorBody parse_error_body(const core::HttpResponse& response);

// A non-2xx answer. The message is "Error code: <status> - <server's message>"
// with the key masked.
class APIStatusError : public core::OSError {
 public:
  APIStatusError(long status, std::string code, std::string message)
      : Exception(std::move(message)), status_(status), code_(std::move(code)) {}
  std::string type_name() const override { return "APIStatusError"; }
  long status() const noexcept { return status_; }
  const std::string& code() const noexcept { return code_; }

 private:
  long status_;
  std::string code_;
};

// APIStatusError for a status other than 2xx.
void raise_for_status(const core::HttpResponse& response, const core::Endpoint& endpoint);

// Returns the JSON body of a 2xx answer. APIStatusError for any other
// status; RuntimeError for a 2xx body that is not JSON.
core::Json checked_json_body(const core::HttpResponse& response, const core::Endpoint& endpoint);
// The same read straight into a Value (one tree for a large answer), keeping
// only what `keep` selects.
core::Value checked_value_body(const core::HttpResponse& response, const core::Endpoint& endpoint,
                               const core::JsonSelection& keep = {});

}  // namespace quor::clients::openai

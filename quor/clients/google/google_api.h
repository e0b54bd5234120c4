// What the Google REST clients share: where a service answers, the token
// each request carries, and how an error answer becomes an exception.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/clients/google/service_account.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/task.h"

namespace quor::clients::google {

// Gives the access token for the next request.
using TokenSource = std::function<core::Task<std::string>()>;

// Tokens of `account`, which the source keeps alive.
TokenSource service_account_token_source(std::shared_ptr<GoogleServiceAccount> account);

// `explicit_url` when given, else the URL in the environment variable
// `env_url` when set, else `public_url`; without a trailing '/'. ValueError
// naming `service` for a URL that is not http(s).
std::string resolve_google_endpoint(const std::optional<std::string>& explicit_url, const char* env_url,
                                    std::string_view public_url, std::string_view service);

// A non-2xx answer of a Google API. The message is "<service> answered HTTP
// <status>: <error.message>"; it never holds the access token.
class GoogleAPIError : public virtual core::RuntimeError {
 public:
  GoogleAPIError(long status, std::string message) : core::Exception(std::move(message)), status_(status) {}
  std::string type_name() const override { return "GoogleAPIError"; }
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// Sends `request` with "Authorization: Bearer <token>" and no redirect
// followed (the token must not travel elsewhere); returns the answer when
// its status is 2xx or `also_accepted`. GoogleAPIError otherwise;
// TimeoutError and OSError from the HTTP client; the token source's errors
// unchanged. `tokens` must outlive the task; `service` (static text) names
// the API in messages.
core::Task<core::HttpResponse> send_authorised(core::HttpRequest request, const TokenSource& tokens, const char* service,
                                               long also_accepted = 0);

// The JSON object of an answer body; RuntimeError naming `service` otherwise.
core::Json json_object_body(const core::HttpResponse& response, std::string_view service);

}  // namespace quor::clients::google

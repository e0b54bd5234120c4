#include "quor/clients/google/google_api.h"

#include <fmt/format.h>

#include "quor/core/endpoint.h"
#include "quor/core/parse_json.h"
#include "quor/core/url_parts.h"
#include "quor/core/redact.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::clients::google {

TokenSource service_account_token_source(std::shared_ptr<GoogleServiceAccount> account) {
  return [account = std::move(account)] { return account->access_token(); };
}

std::string resolve_google_endpoint(const std::optional<std::string>& explicit_url, const char* env_url,
                                    std::string_view public_url, std::string_view service) {
  std::string url = core::resolve_endpoint(explicit_url, env_url, public_url, std::nullopt, {}, service).base_url;
  // The bearer token and the audio travel on every request.
  if (!core::is_https_or_loopback_url(url))
    throw core::ValueError(fmt::format("The {} endpoint must be an https URL (plain http only to a loopback host), got {}",
                                       service, core::redact_url(url)));
  return url;
}

core::Task<core::HttpResponse> send_authorised(core::HttpRequest request, const TokenSource& tokens, const char* service,
                                               long also_accepted) {
  auto fetching = tokens();
  std::string token = co_await std::move(fetching);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.follow_redirects = false;
  core::HttpResponse response = co_await core::http_send_async(std::move(request));
  if ((response.status >= 200 && response.status < 300) || response.status == also_accepted) co_return response;
  std::string message;
  core::Json body = core::parse_json_or_discarded(response.body.view());
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const core::Json& error = body["error"];
    if (error.contains("message") && error["message"].is_string()) message = error["message"].get<std::string>();
  }
  if (message.empty()) message = "no error message";
  // A peer may echo what it was sent.
  throw GoogleAPIError(response.status,
                       fmt::format("{} answered HTTP {}: {}", service, response.status, core::shown_answer(message, {token})));
}

core::Json json_object_body(const core::HttpResponse& response, std::string_view service) {
  core::Json body;
  try {
    body = core::parse_json(response.body.view());
  } catch (const core::ValueError& e) {
    throw core::RuntimeError(fmt::format("{}: {}", service, e.message()));
  }
  if (!body.is_object()) throw core::RuntimeError(fmt::format("{} answered with a body that is not a JSON object", service));
  return body;
}

}  // namespace quor::clients::google

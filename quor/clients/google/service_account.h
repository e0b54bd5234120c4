// OAuth access tokens for a Google service account (the JWT-bearer grant),
// the one sign-in of every Google client here (Speech-to-Text, Cloud
// Storage, Drive, Vertex AI). Tokens are cached until shortly before they
// expire; the private key never leaves this object. One instance may serve
// several threads and coroutines at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/jwt.h"
#include "quor/core/single_flight.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::clients::google {

inline constexpr std::string_view GOOGLE_CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view GOOGLE_DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";
// Seconds one token request may take with the default transport.
inline constexpr double DEFAULT_TOKEN_TIMEOUT = 30.0;

// The token endpoint refused the grant (`status` and the OAuth "error" code)
// or answered without an access token (`status` 200, empty code).
class GoogleAuthError : public virtual core::RuntimeError {
 public:
  GoogleAuthError(long status, std::string code, std::string message)
      : core::Exception(std::move(message)), status_(status), code_(std::move(code)) {}
  std::string type_name() const override { return "GoogleAuthError"; }
  long status() const noexcept { return status_; }
  const std::string& code() const noexcept { return code_; }

 private:
  long status_;
  std::string code_;
};

// Sends one token request and returns the answer, whatever its status.
// `assertion` is the bearer credential the body carries: a transport that
// builds messages must mask it.
using TokenTransport = std::function<core::Task<core::HttpResponse>(core::HttpRequest request, std::string assertion)>;

// The default transport: one attempt within DEFAULT_TOKEN_TIMEOUT, no
// redirect followed (the assertion is a credential), a 1 MiB answer cap.
// TimeoutError and OSError from the HTTP client.
core::Task<core::HttpResponse> send_token_request(core::HttpRequest request, std::string assertion);

class GoogleServiceAccount {
 public:
  // `info` is the service-account key file's content: "client_email",
  // "private_key" (PEM) and optionally "private_key_id" (sent as the JWT's
  // "kid"), "token_uri", "project_id" and "type" (which must then be
  // "service_account"). `scopes` go into the assertion, space-separated.
  // ValueError naming a missing field or an unreadable key. No network.
  explicit GoogleServiceAccount(const core::Mapping& info,
                                std::vector<std::string> scopes = {std::string(GOOGLE_CLOUD_PLATFORM_SCOPE)});
  ~GoogleServiceAccount();
  GoogleServiceAccount(const GoogleServiceAccount&) = delete;
  GoogleServiceAccount& operator=(const GoogleServiceAccount&) = delete;

  // Reads and parses the key file, a regular file (FileNotFoundError,
  // OSError, ValueError).
  static std::shared_ptr<GoogleServiceAccount> from_file(
      const std::string& path, std::vector<std::string> scopes = {std::string(GOOGLE_CLOUD_PLATFORM_SCOPE)});

  const std::string& client_email() const noexcept { return client_email_; }
  const std::string& token_uri() const noexcept { return token_uri_; }
  const std::optional<std::string>& project_id() const noexcept { return project_id_; }

  // A valid access token, fetched through `transport` when none is cached or
  // it is about to expire. One exchange is in flight at a time: concurrent
  // callers (on any executors) wait for it and share its token or its error.
  // GoogleAuthError for an answer other than 200 or one without a token;
  // the transport's own errors pass unchanged.
  core::Task<std::string> access_token(TokenTransport transport = send_token_request);

  // The signed JWT assertion for `now` (exposed for tests).
  std::string assertion(std::chrono::system_clock::time_point now) const;

 private:
  std::optional<std::string> cached_token();
  core::Task<std::string> exchange(TokenTransport transport);

  std::string client_email_;
  std::string token_uri_;
  std::string private_key_id_;
  std::string scope_;
  std::optional<std::string> project_id_;
  std::unique_ptr<core::RsaPrivateKey> key_;
  std::mutex mutex_;  // guards the token and its expiry
  std::string token_;
  std::chrono::steady_clock::time_point token_expiry_{};
  core::SingleFlight exchanges_;
};

}  // namespace quor::clients::google

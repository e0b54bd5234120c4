// OAuth access tokens for a Google service account (the JWT-bearer grant),
// as Vertex AI requests need them. Tokens are cached until shortly before
// they expire; the private key never leaves this object.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/jwt.h"
#include "quor/core/retry.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::inference {

inline constexpr std::string_view GOOGLE_CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform";

class GoogleServiceAccount {
 public:
  // `info` is the service-account key file's content: "client_email",
  // "private_key" (PEM) and optionally "token_uri" and "project_id".
  // ValueError naming a missing field or an unreadable key. No network.
  explicit GoogleServiceAccount(const core::Mapping& info);
  ~GoogleServiceAccount();
  GoogleServiceAccount(const GoogleServiceAccount&) = delete;
  GoogleServiceAccount& operator=(const GoogleServiceAccount&) = delete;

  // Reads and parses the key file, a regular file (FileNotFoundError,
  // OSError, ValueError).
  static std::shared_ptr<GoogleServiceAccount> from_file(const std::string& path);

  const std::string& client_email() const noexcept { return client_email_; }
  const std::string& token_uri() const noexcept { return token_uri_; }
  const std::optional<std::string>& project_id() const noexcept { return project_id_; }

  // A valid access token, fetched when none is cached or it is about to
  // expire. One exchange is in flight at a time: concurrent callers (on any
  // executors) wait for it and share its token or its error. A refused grant
  // is a ProviderAuthError; transport failures are invoker errors as for any
  // provider request.
  core::Task<std::string> access_token(const core::RetryConfig& retry);

  // The signed JWT assertion for `now` (exposed for tests).
  std::string assertion(std::chrono::system_clock::time_point now) const;

 private:
  struct Waiter;
  core::Task<std::string> exchange(const core::RetryConfig& retry);

  std::string client_email_;
  std::string token_uri_;
  std::optional<std::string> project_id_;
  std::unique_ptr<core::RsaPrivateKey> key_;
  std::mutex mutex_;  // guards the token, its expiry and the exchange in flight
  std::string token_;
  std::chrono::steady_clock::time_point token_expiry_{};
  bool exchanging_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quor::inference

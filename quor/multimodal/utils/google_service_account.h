// Service-account sign-in for Google APIs: an RS256-signed JWT assertion
// exchanged for an access token at the key file's token_uri.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::multimodal::utils {

inline constexpr std::string_view GOOGLE_DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";

struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;     // PEM
  std::string private_key_id;  // may be empty
  std::string token_uri;
};

// Reads and checks a service-account key file (JSON with "client_email",
// "private_key" and "token_uri"). ValueError names the missing field; OSError
// when the file cannot be read.
ServiceAccountKey load_service_account_key(const std::string& path);

// The signed assertion "header.claims.signature" for `scopes`, valid for one hour from `issued_at`.
std::string make_service_account_jwt(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                     long long issued_at);

// Exchanges a fresh assertion for an access token at key.token_uri; raises
// RuntimeError with the status and the OAuth error code when refused.
std::string fetch_service_account_token(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                        double timeout_seconds);

}  // namespace quor::multimodal::utils

// RS256 JSON Web Tokens, as service-account sign-in needs them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/value.h"

namespace quor::core {

// Unpadded base64url (RFC 4648 §5).
std::string base64url_encode(std::string_view data);
// Its inverse; padding may be left out. ValueError on anything else.
std::string base64url_decode(std::string_view text);

// An RSA private key loaded once from PEM text; safe to share between threads.
class RsaPrivateKey {
 public:
  // ValueError when the text is not a PEM RSA private key, or is encrypted
  // and no (or a wrong) `pass_phrase` is given; a terminal is never asked.
  explicit RsaPrivateKey(std::string_view pem, std::optional<std::string_view> pass_phrase = std::nullopt);
  ~RsaPrivateKey();
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

  // RSASSA-PKCS1-v1_5 with SHA-256 over `data`.
  std::string sign_sha256(std::string_view data) const;
  // Standard base64 of the SHA-256 of the public key's DER SubjectPublicKeyInfo.
  std::string public_key_sha256_base64() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "header.claims.signature" with "alg": "RS256" and "typ": "JWT" set in the header.
std::string make_rs256_jwt(const RsaPrivateKey& key, Json header, const Json& claims);

}  // namespace quor::core

#include "quor/core/jwt.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

std::string base64url_encode(std::string_view data) {
  std::string out = base64_encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

struct RsaPrivateKey::Impl {
  EVP_PKEY* pkey = nullptr;
  ~Impl() { EVP_PKEY_free(pkey); }
};

RsaPrivateKey::RsaPrivateKey(std::string_view pem) : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) throw RuntimeError("out of memory reading a private key");
  // Without a callback OpenSSL asks for a pass phrase on the terminal and
  // waits for ever: an encrypted key is refused instead.
  bool encrypted = false;
  auto no_pass_phrase = [](char*, int, int, void* user) {
    *static_cast<bool*>(user) = true;
    return -1;
  };
  impl_->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, &encrypted);
  if (!impl_->pkey && encrypted)
    throw ValueError("the private key is encrypted; a key that needs a pass phrase is not supported");
  if (!impl_->pkey || EVP_PKEY_base_id(impl_->pkey) != EVP_PKEY_RSA)
    throw ValueError("the private key is not a PEM RSA private key");
}

RsaPrivateKey::~RsaPrivateKey() = default;

std::string RsaPrivateKey::sign_sha256(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const auto* input = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, input, data.size()) != 1)
    throw RuntimeError("RS256 signing failed");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, input, data.size()) != 1)
    throw RuntimeError("RS256 signing failed");
  signature.resize(length);
  return signature;
}

std::string make_rs256_jwt(const RsaPrivateKey& key, Json header, const Json& claims) {
  Json full = {{"alg", "RS256"}, {"typ", "JWT"}};
  for (auto it = header.begin(); it != header.end(); ++it)
    if (it.key() != "alg" && it.key() != "typ") full[it.key()] = it.value();
  std::string signing_input = base64url_encode(full.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(key.sign_sha256(signing_input));
}

}  // namespace quor::core

#include "quor/core/jwt.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "quor/core/base64.h"
#include "quor/core/digest.h"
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

std::string base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '+' || c == '/') throw ValueError("not base64url: the standard alphabet's '+' or '/'");
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return base64_decode(standard);
}

struct RsaPrivateKey::Impl {
  EVP_PKEY* pkey = nullptr;
  ~Impl() { EVP_PKEY_free(pkey); }
};

namespace {

struct PassPhrase {
  std::optional<std::string_view> given;
  bool asked = false;
};

int supply_pass_phrase(char* buffer, int size, int, void* user) {
  auto* phrase = static_cast<PassPhrase*>(user);
  phrase->asked = true;
  if (!phrase->given || phrase->given->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, phrase->given->data(), phrase->given->size());
  return static_cast<int>(phrase->given->size());
}

}  // namespace

RsaPrivateKey::RsaPrivateKey(std::string_view pem, std::optional<std::string_view> pass_phrase)
    : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) throw RuntimeError("out of memory reading a private key");
  // Without a callback OpenSSL asks for a pass phrase on the terminal and
  // waits for ever: only the given one is supplied.
  PassPhrase phrase{pass_phrase};
  impl_->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, supply_pass_phrase, &phrase);
  ERR_clear_error();
  if (!impl_->pkey && phrase.asked && !pass_phrase)
    throw ValueError("the private key is encrypted and no pass phrase was given");
  if (!impl_->pkey && phrase.asked) throw ValueError("the private key could not be decrypted with the pass phrase");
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

std::string RsaPrivateKey::public_key_sha256_base64() const {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(impl_->pkey, &der);
  if (length <= 0) throw RuntimeError("the public key could not be encoded");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
  return base64_encode(sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))));
}

std::string make_rs256_jwt(const RsaPrivateKey& key, Json header, const Json& claims) {
  Json full = {{"alg", "RS256"}, {"typ", "JWT"}};
  for (auto it = header.begin(); it != header.end(); ++it)
    if (it.key() != "alg" && it.key() != "typ") full[it.key()] = it.value();
  std::string signing_input = base64url_encode(full.dump()) + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(key.sign_sha256(signing_input));
}

}  // namespace quor::core

#include "quor/testing/jwt_check.h"

#include <openssl/evp.h>

#include <exception>
#include <memory>
#include <string>

#include "quor/core/jwt.h"

namespace quor::testing {

std::optional<DecodedJwt> verify_rs256_jwt(EVP_PKEY* public_key, std::string_view jwt) {
  const auto first = jwt.find('.');
  const auto second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
  if (public_key == nullptr || second == std::string_view::npos || jwt.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  std::string signature;
  DecodedJwt decoded;
  try {
    signature = core::base64url_decode(jwt.substr(second + 1));
    decoded.header = core::Json::parse(core::base64url_decode(jwt.substr(0, first)));
    decoded.claims = core::Json::parse(core::base64url_decode(jwt.substr(first + 1, second - first - 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string_view input = jwt.substr(0, second);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool verified =
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (!verified) return std::nullopt;
  return decoded;
}

}  // namespace quor::testing

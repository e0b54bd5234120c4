// What a stand-in for a token endpoint checks of a signed assertion.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string_view>

#include "quor/core/value.h"

namespace quor::testing {

struct DecodedJwt {
  core::Json header;
  core::Json claims;
};

// The header and claims of a compact JWT whose RS256 signature `public_key`
// verifies; nullopt when it is malformed or the signature does not hold.
std::optional<DecodedJwt> verify_rs256_jwt(EVP_PKEY* public_key, std::string_view jwt);

}  // namespace quor::testing

// AWS Signature Version 4 for S3 requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor/core/http.h"

namespace quor::clients::aws {

// Hex SHA-256 of an empty body.
inline constexpr std::string_view EMPTY_PAYLOAD_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty: none
};

struct SigV4Request {
  std::string method = "GET";
  std::string host;            // as sent in the Host header, port included when not default
  std::string canonical_uri;   // already URI-encoded path, "/" kept
  std::vector<std::pair<std::string, std::string>> query;  // unencoded
  core::Headers headers;       // extra headers to sign (names in any case)
  std::string region;
  std::string service = "s3";
  std::string amz_date;        // YYYYMMDD'T'HHMMSS'Z'
  // Hex SHA-256 of the body (sent as x-amz-content-sha256); the empty body's by default.
  std::string payload_hash = std::string(EMPTY_PAYLOAD_SHA256);
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (and "/" when `keep_slash`).
std::string aws_uri_encode(std::string_view text, bool keep_slash);

// The headers to add to the request: x-amz-date, x-amz-content-sha256,
// x-amz-security-token (with a session token) and Authorization.
core::Headers sigv4_sign(const SigV4Request& request, const AwsCredentials& credentials);

// The current UTC time in the x-amz-date layout.
std::string amz_date_now();

}  // namespace quor::clients::aws

// Downloads an object named by an S3 URL, "s3://bucket/key" or a URL whose
// host ends in ".amazonaws.com", trying the default credentials, then the
// key pair from the environment, then the key pair with its session token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/bytes.h"
#include "quor/multimodal/utils/s3_client.h"

namespace quor::multimodal::utils {

inline constexpr std::string_view S3_SERVICE_DOMAIN = ".amazonaws.com";
inline constexpr std::string_view S3_CREDENTIALS_ERROR =
    "AWS credentials not found or invalid. Please ensure valid credentials are available through environment "
    "variables (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN) or default credential providers.";

// The object's bytes, or absent (every failure is logged). Blocking.
std::optional<core::Bytes> get_file_from_s3(std::string_view url);

namespace detail {

// (bucket, key); (absent, absent) for a text in neither form. URL-splitting
// errors (a malformed bracketed host) pass to the caller.
std::pair<std::optional<std::string>, std::optional<std::string>> _parse_s3_url(std::string_view s3_uri);

// The object's bytes from the first credential configuration that works;
// ValueError S3_CREDENTIALS_ERROR when none does.
core::Bytes _try_download_with_credentials(const std::string& bucket_name, const std::string& key);

// GetObject and read the whole body; client errors pass through.
core::Bytes _download_from_s3(const S3Client& s3_client, const std::string& bucket_name, const std::string& key);

}  // namespace detail
}  // namespace quor::multimodal::utils

#include "quor/multimodal/utils/s3_utils.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/source_utils.h"
#include "quor/multimodal/utils/url_parts.h"

namespace quor::multimodal::utils {
namespace {

const std::shared_ptr<core::Logger> logger = core::LoggerManager().get_logger("quor_multimodal.utils.s3_utils");

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string without_leading_slashes(const std::string& path) {
  const auto first = path.find_first_not_of('/');
  return first == std::string::npos ? std::string() : path.substr(first);
}

// One credential attempt; the failure's code (never a secret) goes to the log.
std::optional<core::Bytes> attempt(const S3Client& client, const std::string& bucket, const std::string& key,
                                   const char* failure_line) {
  try {
    return detail::_download_from_s3(client, bucket, key);
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger->debug(failure_line);
    logger->debug("S3 attempt error: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace

namespace detail {

std::pair<std::optional<std::string>, std::optional<std::string>> _parse_s3_url(std::string_view s3_uri) {
  const UrlParts parts = split_url(s3_uri);
  if (core::starts_with(s3_uri, "s3://")) {
    return {parts.netloc, without_leading_slashes(parts.path)};
  }
  if (core::ends_with(parts.netloc, S3_SERVICE_DOMAIN)) {
    return {parts.netloc.substr(0, parts.netloc.find('.')), without_leading_slashes(parts.path)};
  }
  logger->debug("Not a valid S3 URL: %s", loggable_source(s3_uri));
  return {std::nullopt, std::nullopt};
}

core::Bytes _download_from_s3(const S3Client& s3_client, const std::string& bucket_name, const std::string& key) {
  return s3_client.get_object(bucket_name, key, max_download_bytes());
}

core::Bytes _try_download_with_credentials(const std::string& bucket_name, const std::string& key) {
  if (auto bytes = attempt(S3Client::with_default_credentials(), bucket_name, key,
                           "Failed to connect with default credentials")) {
    return std::move(*bytes);
  }
  const std::string access_key = env("AWS_ACCESS_KEY_ID");
  const std::string secret_key = env("AWS_SECRET_ACCESS_KEY");
  const std::string session_token = env("AWS_SESSION_TOKEN");
  if (!access_key.empty() && !secret_key.empty()) {
    if (auto bytes = attempt(S3Client(AwsCredentials{access_key, secret_key, {}}), bucket_name, key,
                             "Failed to connect with access key and secret key")) {
      return std::move(*bytes);
    }
    if (!session_token.empty()) {
      if (auto bytes = attempt(S3Client(AwsCredentials{access_key, secret_key, session_token}), bucket_name, key,
                               "Failed to connect with session token")) {
        return std::move(*bytes);
      }
    }
  }
  throw core::ValueError(std::string(S3_CREDENTIALS_ERROR));
}

}  // namespace detail

std::optional<core::Bytes> get_file_from_s3(std::string_view url) {
  if (url.empty()) return std::nullopt;
  try {
    const auto [bucket, key] = detail::_parse_s3_url(url);
    if (!bucket || bucket->empty() || !key || key->empty()) {
      logger->debug("Invalid S3 URL format: %s", loggable_source(url));
      return std::nullopt;
    }
    return detail::_try_download_with_credentials(*bucket, *key);
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger->error("Failed to get file from S3: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace quor::multimodal::utils

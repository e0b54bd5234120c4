// A small Amazon S3 client: GetObject signed with Signature Version 4.
// Endpoint: AWS_ENDPOINT_URL_S3, then AWS_ENDPOINT_URL (path-style requests),
// else the public regional endpoint. Region: AWS_REGION, then
// AWS_DEFAULT_REGION, else us-east-1 corrected once by the bucket's own region
// when S3 names it in its answer.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "quor/core/bytes.h"
#include "quor/core/exceptions.h"
#include "quor/multimodal/utils/aws_sigv4.h"

namespace quor::multimodal::utils {

// A refused or failed S3 request. The message holds the S3 error code and the
// HTTP status only, never credentials.
class S3Error : public core::OSError {
 public:
  explicit S3Error(std::string message) : core::Exception(std::move(message)) {}
  std::string type_name() const override { return "S3Error"; }
};

// The default credential chain: AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY /
// AWS_SESSION_TOKEN, then the shared credentials file (AWS_SHARED_CREDENTIALS_FILE
// or ~/.aws/credentials) under AWS_PROFILE (default "default"). Absent when
// neither has a key pair.
std::optional<AwsCredentials> resolve_default_aws_credentials();

class S3Client {
 public:
  // Credentials from the default chain, looked up when the client is made.
  static S3Client with_default_credentials();
  explicit S3Client(AwsCredentials credentials);

  // The object's whole body. Raises S3Error ("Unable to locate credentials"
  // when the client has none, else the S3 error code and status) or the HTTP
  // client's errors.
  core::Bytes get_object(const std::string& bucket_name, const std::string& key) const;

 private:
  S3Client() = default;
  std::optional<AwsCredentials> credentials_;
};

}  // namespace quor::multimodal::utils

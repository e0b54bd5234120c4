// A small Amazon S3 client: GetObject and a single-request PutObject, signed
// with Signature Version 4. Calls block; one client may be shared by threads.
//
// get_object's endpoint: AWS_ENDPOINT_URL_S3, then AWS_ENDPOINT_URL
// (path-style requests), else the public regional endpoint. Its region:
// AWS_REGION, then AWS_DEFAULT_REGION, else us-east-1 corrected once by the
// bucket's own region when S3 names it in its answer. put_object is told all
// three by its caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "quor/clients/aws/aws_sigv4.h"
#include "quor/core/bytes.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"

namespace quor::clients::aws {

// A refused or failed S3 request. The message holds the S3 error code and the
// HTTP status only, never credentials.
class S3Error : public core::OSError {
 public:
  explicit S3Error(std::string message, std::string code = {}, long status = 0)
      : core::Exception(std::move(message)), code_(std::move(code)), status_(status) {}
  std::string type_name() const override { return "S3Error"; }
  // S3's own error code ("ExpiredToken", ...); empty when it sent none.
  const std::string& code() const noexcept { return code_; }
  long status() const noexcept { return status_; }

 private:
  std::string code_;
  long status_;
};

// Where requests for a bucket go.
struct S3Endpoint {
  std::string base_url;    // "scheme://host[:port][/path]", no trailing "/"
  bool path_style = true;  // true: base/bucket/key; false: the host names the bucket: base/key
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

  // The object's whole body, at most `max_body_bytes`. Raises S3Error
  // ("Unable to locate credentials" when the client has none, else the S3
  // error code and status) or the HTTP client's errors.
  core::Bytes get_object(const std::string& bucket_name, const std::string& key,
                         std::size_t max_body_bytes = std::size_t{2} << 30) const;

  // Stores `body` under `key` in one PUT, with the payload's SHA-256 signed
  // and `headers` (x-amz-meta-*, Content-Type, ...) sent and signed too.
  // Returns the ETag. Raises S3Error for any answer but 200, or the HTTP
  // client's errors.
  static std::string put_object(const S3Endpoint& endpoint, const std::string& region,
                                const AwsCredentials& credentials, const std::string& bucket_name,
                                const std::string& key, const core::Bytes& body, const core::Headers& headers = {});

 private:
  S3Client() = default;
  std::optional<AwsCredentials> credentials_;
};

}  // namespace quor::clients::aws

#include "quor/clients/aws/s3_client.h"

#include <cstdlib>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "quor/core/http.h"
#include "quor/core/text.h"
#include "quor/core/digest.h"
#include "quor/core/url_parts.h"

namespace quor::clients::aws {
namespace {

// Bounds one object transfer; S3 itself gives no answer time.
constexpr double kTransferTimeoutSeconds = 300.0;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::optional<AwsCredentials> credentials_from_file() {
  std::string path = env("AWS_SHARED_CREDENTIALS_FILE");
  if (path.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return std::nullopt;
    path = fmt::format("{}/.aws/credentials", home);
  }
  std::string profile = env("AWS_PROFILE");
  if (profile.empty()) profile = "default";

  std::ifstream in(path);
  if (!in) return std::nullopt;
  AwsCredentials found;
  bool in_profile = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = core::py_strip(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      in_profile = core::py_strip(std::string_view(text).substr(1, text.size() - 2)) == profile;
      continue;
    }
    if (!in_profile) continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = core::ascii_lower(core::py_strip(std::string_view(text).substr(0, eq)));
    std::string value = core::py_strip(std::string_view(text).substr(eq + 1));
    if (name == "aws_access_key_id") found.access_key_id = std::move(value);
    else if (name == "aws_secret_access_key") found.secret_access_key = std::move(value);
    else if (name == "aws_session_token") found.session_token = std::move(value);
  }
  if (found.access_key_id.empty() || found.secret_access_key.empty()) return std::nullopt;
  return found;
}

std::string configured_region() {
  std::string region = env("AWS_REGION");
  if (region.empty()) region = env("AWS_DEFAULT_REGION");
  return region;
}

bool virtual_host_compatible(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

struct Target {
  std::string url;   // without query
  std::string host;  // Host header value
  std::string canonical_uri;
};

Target target_for(const S3Endpoint& endpoint, const std::string& bucket, const std::string& key) {
  const core::UrlParts parts = core::split_url(endpoint.base_url);
  std::string uri = parts.path;
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  if (endpoint.path_style) uri.append("/").append(aws_uri_encode(bucket, false));
  uri.append("/").append(aws_uri_encode(key, true));
  return {fmt::format("{}://{}{}", parts.scheme, parts.netloc, uri), parts.netloc, uri};
}

S3Endpoint default_endpoint(const std::string& bucket, const std::string& region) {
  std::string endpoint = env("AWS_ENDPOINT_URL_S3");
  if (endpoint.empty()) endpoint = env("AWS_ENDPOINT_URL");
  if (!endpoint.empty()) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return {endpoint, true};
  }
  if (virtual_host_compatible(bucket)) return {fmt::format("https://{}.s3.{}.amazonaws.com", bucket, region), false};
  return {fmt::format("https://s3.{}.amazonaws.com", region), true};
}

std::string xml_element(std::string_view body, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const auto start = body.find(open);
  if (start == std::string_view::npos) return {};
  const auto end = body.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return std::string(body.substr(start + open.size(), end - start - open.size()));
}

core::HttpResponse send_signed(const std::string& method, const S3Endpoint& endpoint, const std::string& bucket,
                               const std::string& key, const std::string& region, const AwsCredentials& credentials,
                               const core::Bytes& body, const core::Headers& headers, std::size_t max_body_bytes) {
  const Target target = target_for(endpoint, bucket, key);
  SigV4Request sig;
  sig.method = method;
  sig.host = target.host;
  sig.canonical_uri = target.canonical_uri;
  sig.headers = headers;
  sig.region = region;
  sig.amz_date = amz_date_now();
  if (!body.empty()) sig.payload_hash = core::hex_lower(core::sha256(body.view()));

  core::HttpRequest request;
  request.method = method;
  request.url = target.url;
  request.headers = headers;
  request.headers.emplace_back("Host", target.host);
  for (auto& header : sigv4_sign(sig, credentials)) request.headers.push_back(std::move(header));
  request.body = body;
  request.follow_redirects = false;  // a redirect means another region; answered below
  request.path_as_is = true;         // keys are opaque: "a/../b" is signed, and must be sent, as written
  request.timeout_seconds = kTransferTimeoutSeconds;
  request.max_body_bytes = max_body_bytes;
  return core::http_send(request);
}

[[noreturn]] void raise_s3_error(const core::HttpResponse& response) {
  std::string code = xml_element(response.body.view(), "Code");
  const std::string shown = code.empty() ? "HTTP error" : code;
  throw S3Error(fmt::format("{} (HTTP {})", shown, response.status), std::move(code), response.status);
}

// Error documents are small; a PUT's answer never needs more.
constexpr std::size_t kMaxPutAnswerBytes = 1 << 20;

}  // namespace

std::optional<AwsCredentials> resolve_default_aws_credentials() {
  AwsCredentials from_env{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN")};
  if (!from_env.access_key_id.empty() && !from_env.secret_access_key.empty()) return from_env;
  return credentials_from_file();
}

S3Client S3Client::with_default_credentials() {
  S3Client client;
  client.credentials_ = resolve_default_aws_credentials();
  return client;
}

S3Client::S3Client(AwsCredentials credentials) : credentials_(std::move(credentials)) {}

core::Bytes S3Client::get_object(const std::string& bucket_name, const std::string& key,
                                 std::size_t max_body_bytes) const {
  if (!credentials_) throw S3Error("Unable to locate credentials");
  std::string region = configured_region();
  if (region.empty()) region = "us-east-1";

  core::HttpResponse response = send_signed("GET", default_endpoint(bucket_name, region), bucket_name, key, region,
                                            *credentials_, {}, {}, max_body_bytes);
  if (response.status != 200) {
    // S3 names the bucket's region when a request was signed for another one.
    const auto bucket_region = response.header("x-amz-bucket-region");
    if (bucket_region && !bucket_region->empty() && *bucket_region != region) {
      response = send_signed("GET", default_endpoint(bucket_name, *bucket_region), bucket_name, key, *bucket_region,
                             *credentials_, {}, {}, max_body_bytes);
    }
  }
  if (response.status == 200) return std::move(response.body);
  raise_s3_error(response);
}

std::string S3Client::put_object(const S3Endpoint& endpoint, const std::string& region,
                                 const AwsCredentials& credentials, const std::string& bucket_name,
                                 const std::string& key, const core::Bytes& body, const core::Headers& headers) {
  const core::HttpResponse response =
      send_signed("PUT", endpoint, bucket_name, key, region, credentials, body, headers, kMaxPutAnswerBytes);
  if (response.status != 200) raise_s3_error(response);
  return response.header("ETag").value_or("");
}

}  // namespace quor::clients::aws

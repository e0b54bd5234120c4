#include "quor/multimodal/utils/aws_sigv4.h"
#include "quor/multimodal/utils/s3_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"

namespace quor::multimodal::utils {
namespace {

// The fetched text, or "<absent>", so a failed fetch reads as a mismatch.
std::string shown(const std::optional<core::Bytes>& bytes) { return bytes ? bytes->str() : "<absent>"; }

using core::Bytes;

constexpr const char* kLogger = "quor_multimodal.utils.s3_utils";
const std::string kCredentialFailure = std::string(S3_CREDENTIALS_ERROR);

struct ParseCase {
  const char* url;
  std::optional<std::string> bucket;
  std::optional<std::string> key;
};

TEST(ParseS3UrlTest, BothFormsAndTheirLimits) {
  const std::optional<std::string> none;
  const ParseCase cases[] = {
      {"s3://photos/2024/cat.png", "photos", "2024/cat.png"},
      {"s3://photos//cat.png", "photos", "cat.png"},
      {"s3://photos/a%20b.png", "photos", "a%20b.png"},
      {"s3://photos/cat.png?versionId=3#x", "photos", "cat.png"},
      {"s3://photos", "photos", ""},
      {"s3:///cat.png", "", "cat.png"},
      {"s3://my.dotted.bucket/k", "my.dotted.bucket", "k"},
      {"https://photos.s3.eu-west-1.amazonaws.com/dir/cat.png", "photos", "dir/cat.png"},
      {"http://my.bucket.s3.amazonaws.com/cat.png", "my", "cat.png"},
      {"https://s3.amazonaws.com/photos/cat.png", "s3", "photos/cat.png"},
      {"S3://photos/cat.png", none, none},
      {"https://photos.s3.amazonaws.com:443/cat.png", none, none},
      {"photos.s3.amazonaws.com/cat.png", none, none},
      {"https://example.com/cat.png", none, none},
      {"/tmp/cat.png", none, none},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    const auto [bucket, key] = detail::_parse_s3_url(c.url);
    EXPECT_EQ(bucket, c.bucket);
    EXPECT_EQ(key, c.key);
  }
}

TEST(ParseS3UrlTest, SplitErrorsPassThroughTheParserButNotTheFetcher) {
  EXPECT_THROW(detail::_parse_s3_url("s3://[bucket/key"), core::ValueError);
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_s3("s3://[bucket/key"), std::nullopt);
  EXPECT_EQ(logs.texts_at(core::ERROR), std::vector<std::string>{"Failed to get file from S3: Invalid IPv6 URL"});
}

TEST(GetFileFromS3Test, UnusableUrlsMakeNoRequest) {
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_s3(""), std::nullopt);
  EXPECT_EQ(logs.size(), 0U);
  EXPECT_EQ(get_file_from_s3("S3://photos/cat.png"), std::nullopt);
  EXPECT_EQ(logs.texts_at(core::DEBUG), (std::vector<std::string>{"Not a valid S3 URL: S3://photos/cat.png",
                                                                   "Invalid S3 URL format: S3://photos/cat.png"}));
  logs.clear();
  for (const char* url : {"s3://photos", "s3:///cat.png"}) {
    EXPECT_EQ(get_file_from_s3(url), std::nullopt);
  }
  EXPECT_EQ(logs.texts_at(core::DEBUG), (std::vector<std::string>{"Invalid S3 URL format: s3://photos",
                                                                   "Invalid S3 URL format: s3:///cat.png"}));
}

// An S3 stand-in on loopback, with the credentials chain cut off from the machine.
class S3FetchTest : public ::testing::Test {
 protected:
  S3FetchTest()
      : env_({{"AWS_ENDPOINT_URL_S3", server_.url("/")},
              {"AWS_ENDPOINT_URL", std::nullopt},
              {"AWS_SHARED_CREDENTIALS_FILE", dir_.path() + "/credentials"},
              {"AWS_PROFILE", std::nullopt},
              {"AWS_ACCESS_KEY_ID", std::nullopt},
              {"AWS_SECRET_ACCESS_KEY", std::nullopt},
              {"AWS_SESSION_TOKEN", std::nullopt},
              {"AWS_REGION", std::nullopt},
              {"AWS_DEFAULT_REGION", std::nullopt}}) {}

  // Access key ids seen, one per request, with whether a token came along.
  std::vector<std::string> attempts() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      const std::string auth = request.header("Authorization").value_or("");
      const auto start = auth.find("Credential=");
      std::string key = start == std::string::npos ? "-" : auth.substr(start + 11, auth.find('/', start) - start - 11);
      if (request.header("x-amz-security-token")) key += "+" + *request.header("x-amz-security-token");
      out.push_back(key);
    }
    return out;
  }

  testing::LoopbackServer server_;
  core::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(S3FetchTest, DefaultCredentialsDownloadTheObject) {
  env_.set("AWS_ACCESS_KEY_ID", "AKIDENV").set("AWS_SECRET_ACCESS_KEY", "envsecret").set("AWS_REGION", "eu-west-3");
  server_.respond("GET", "/photos/dir/cat.png", 200, "object-bytes");
  EXPECT_EQ(shown(get_file_from_s3("s3://photos/dir/cat.png")), "object-bytes");
  ASSERT_EQ(server_.request_count(), 1U);
  const auto request = server_.requests().front();
  const std::string auth = request.header("Authorization").value_or("");
  EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDENV/")) << auth;
  EXPECT_NE(auth.find("/eu-west-3/s3/aws4_request"), std::string::npos) << auth;
  EXPECT_NE(auth.find("Signature="), std::string::npos);
  EXPECT_EQ(auth.find("envsecret"), std::string::npos);
  EXPECT_TRUE(request.header("x-amz-date").has_value());
}

TEST_F(S3FetchTest, SharedCredentialsFileProfile) {
  core::write_file(dir_.path() + "/credentials",
                   Bytes(std::string("[default]\naws_access_key_id = AKIDDEFAULT\naws_secret_access_key = a\n"
                                     "[work]\naws_access_key_id=AKIDWORK\naws_secret_access_key=b\n"
                                     "aws_session_token=FILETOKEN\n")));
  server_.respond("GET", "/b/k", 200, "x");
  EXPECT_TRUE(get_file_from_s3("s3://b/k").has_value());
  env_.set("AWS_PROFILE", "work");
  EXPECT_TRUE(get_file_from_s3("s3://b/k").has_value());
  EXPECT_EQ(attempts(), (std::vector<std::string>{"AKIDDEFAULT", "AKIDWORK+FILETOKEN"}));
}

TEST_F(S3FetchTest, AttemptsRunInOrderUntilOneWorks) {
  env_.set("AWS_ACCESS_KEY_ID", "AKIDENV").set("AWS_SECRET_ACCESS_KEY", "s").set("AWS_SESSION_TOKEN", "TOK");
  // Only a request that carries the session token and is not the first gets the object.
  auto seen = std::make_shared<std::atomic<int>>(0);
  server_.route("GET", "/b/k", [seen](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
    if (++*seen == 3 && request.header("x-amz-security-token")) {
      response.body = "third time";
    } else {
      response.status = 403;
      response.content_type = "application/xml";
      response.body = "<Error><Code>AccessDenied</Code><Message>no</Message></Error>";
    }
  });
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(shown(get_file_from_s3("s3://b/k")), "third time");
  EXPECT_EQ(attempts(), (std::vector<std::string>{"AKIDENV+TOK", "AKIDENV", "AKIDENV+TOK"}));
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            (std::vector<std::string>{"Failed to connect with default credentials", "S3 attempt error: AccessDenied (HTTP 403)",
                                      "Failed to connect with access key and secret key",
                                      "S3 attempt error: AccessDenied (HTTP 403)"}));
  for (const std::string& text : logs.texts()) EXPECT_EQ(text.find("TOK"), std::string::npos);
}

TEST_F(S3FetchTest, MissingObjectTriesEveryAttemptThenFails) {
  env_.set("AWS_ACCESS_KEY_ID", "AKIDENV").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.respond("GET", "/b/missing.png", 404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_s3("s3://b/missing.png"), std::nullopt);
  EXPECT_EQ(attempts(), (std::vector<std::string>{"AKIDENV", "AKIDENV"}));
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            (std::vector<std::string>{"Failed to connect with default credentials", "S3 attempt error: NoSuchKey (HTTP 404)",
                                      "Failed to connect with access key and secret key",
                                      "S3 attempt error: NoSuchKey (HTTP 404)"}));
  EXPECT_EQ(logs.texts_at(core::ERROR), std::vector<std::string>{"Failed to get file from S3: " + kCredentialFailure});
}

TEST_F(S3FetchTest, NoCredentialsAnywhere) {
  env_.set("AWS_SESSION_TOKEN", "only-a-token");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_s3("s3://b/k"), std::nullopt);
  EXPECT_EQ(server_.request_count(), 0U);
  EXPECT_EQ(logs.texts_at(core::DEBUG), (std::vector<std::string>{"Failed to connect with default credentials",
                                                                   "S3 attempt error: Unable to locate credentials"}));
  EXPECT_EQ(logs.texts_at(core::ERROR), std::vector<std::string>{"Failed to get file from S3: " + kCredentialFailure});
  EXPECT_THROW(detail::_try_download_with_credentials("b", "k"), core::ValueError);
}

TEST_F(S3FetchTest, BucketRegionAnswerIsFollowedOnce) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.route("GET", "/b/k", [](const testing::RecordedRequest& request, testing::ScriptedResponse& response) {
    if (request.header("Authorization").value_or("").find("/ap-south-1/") != std::string::npos) {
      response.body = "regional";
      return;
    }
    response.status = 301;
    response.headers = {{"x-amz-bucket-region", "ap-south-1"}};
    response.body = "<Error><Code>PermanentRedirect</Code></Error>";
  });
  EXPECT_EQ(shown(get_file_from_s3("s3://b/k")), "regional");
  EXPECT_EQ(server_.request_count(), 2U);
  EXPECT_NE(server_.requests()[0].header("Authorization")->find("/us-east-1/"), std::string::npos);
}

TEST_F(S3FetchTest, ObjectsAboveTheDownloadLimitAreRefused) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s").set("QUOR_MAX_DOWNLOAD_BYTES", "100");
  server_.respond("GET", "/b/big", 200, std::string(1000, 'o'));
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_s3("s3://b/big"), std::nullopt);
  EXPECT_EQ(logs.count(core::ERROR), 1U);
  env_.set("QUOR_MAX_DOWNLOAD_BYTES", "1000");
  EXPECT_EQ(shown(get_file_from_s3("s3://b/big")), std::string(1000, 'o'));
}

TEST_F(S3FetchTest, EmptyObjectIsEmptyBytes) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.respond("GET", "/b/empty", 200, "");
  const auto bytes = get_file_from_s3("s3://b/empty");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
}

TEST_F(S3FetchTest, KeysAreSentEncodedOnce) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.respond("GET", ".*", 200, "x");
  EXPECT_TRUE(get_file_from_s3("s3://b/dir/a%20b.png").has_value());
  EXPECT_EQ(server_.requests().front().target, "/b/dir/a%2520b.png");
  EXPECT_EQ(server_.requests().front().path, "/b/dir/a%20b.png");
}

// Keys are opaque: a ".." segment must neither be resolved on the wire (which
// would fetch another object, even from another bucket) nor differ from what
// was signed.
TEST_F(S3FetchTest, DotSegmentsInKeysAreSentAsSigned) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.respond("GET", ".*", 200, "x");
  EXPECT_TRUE(get_file_from_s3("s3://b/x/../../other/./secret.png").has_value());
  const auto request = server_.requests().front();
  EXPECT_EQ(request.target, "/b/x/../../other/./secret.png");
  SigV4Request signed_over;
  signed_over.host = request.header("Host").value_or("");
  signed_over.canonical_uri = request.target;
  signed_over.region = "us-east-1";
  signed_over.amz_date = request.header("x-amz-date").value_or("");
  std::optional<std::string> expected;
  for (const auto& [name, value] : sigv4_sign(signed_over, {"AKID", "s", ""}))
    if (name == "Authorization") expected = value;
  EXPECT_EQ(request.header("Authorization"), expected);
}

TEST_F(S3FetchTest, HostFormUsesTheFirstLabelAsBucket) {
  env_.set("AWS_ACCESS_KEY_ID", "AKID").set("AWS_SECRET_ACCESS_KEY", "s");
  server_.respond("GET", "/photos/dir/cat.png", 200, "host-form");
  EXPECT_EQ(shown(get_file_from_s3("https://photos.s3.us-west-2.amazonaws.com/dir/cat.png")), "host-form");
}

}  // namespace
}  // namespace quor::multimodal::utils

#include "quor/clients/aws/s3_client.h"

#include <gtest/gtest.h>

#include "quor/core/digest.h"
#include "quor/testing/loopback_server.h"

namespace quor::clients::aws {
namespace {

const AwsCredentials kCredentials{"AKID", "SECRET", "TOKEN"};

std::optional<std::string> authorization_for(const testing::RecordedRequest& request, const core::Headers& extra) {
  SigV4Request sig;
  sig.method = request.method;
  sig.host = request.header("Host").value_or("");
  sig.canonical_uri = request.target;
  sig.headers = extra;
  sig.region = "eu-west-3";
  sig.amz_date = request.header("x-amz-date").value_or("");
  sig.payload_hash = core::hex_lower(core::sha256(request.body));
  for (const auto& [name, value] : sigv4_sign(sig, kCredentials))
    if (name == "Authorization") return value;
  return std::nullopt;
}

TEST(S3PutObjectTest, SendsTheBodyWithItsHashSignedAndPathStyleKey) {
  testing::LoopbackServer server;
  server.respond("PUT", "/bucket/dir/a b.wav", 200, "", "text/plain", {{"ETag", "\"abc\""}});
  const core::Headers extra = {{"x-amz-meta-sfc-digest", "d"}, {"Content-Type", "application/octet-stream"}};
  const std::string etag = S3Client::put_object({server.url(""), true}, "eu-west-3", kCredentials, "bucket",
                                                "dir/a b.wav", core::Bytes(std::string("RIFF..")), extra);
  EXPECT_EQ(etag, "\"abc\"");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/bucket/dir/a%20b.wav");
  EXPECT_EQ(request.body, "RIFF..");
  EXPECT_EQ(request.header("x-amz-content-sha256"), core::hex_lower(core::sha256("RIFF..")));
  EXPECT_EQ(request.header("x-amz-security-token"), "TOKEN");
  EXPECT_EQ(request.header("x-amz-meta-sfc-digest"), "d");
  EXPECT_EQ(request.header("Authorization"), authorization_for(request, extra));
  EXPECT_NE(request.header("Authorization")->find("x-amz-meta-sfc-digest"), std::string::npos);
}

TEST(S3PutObjectTest, VirtualHostEndpointKeepsTheBucketOutOfThePath) {
  testing::LoopbackServer server;
  server.respond("PUT", "/key.bin", 200, "");
  S3Client::put_object({server.url(""), false}, "eu-west-3", kCredentials, "bucket", "key.bin",
                       core::Bytes(std::string("x")));
  EXPECT_EQ(server.requests().at(0).target, "/key.bin");
}

TEST(S3PutObjectTest, RefusalCarriesTheS3CodeAndNoSecret) {
  testing::LoopbackServer server;
  server.respond("PUT", ".*", 400, "<Error><Code>ExpiredToken</Code><Message>expired</Message></Error>",
                 "application/xml");
  try {
    S3Client::put_object({server.url(""), true}, "eu-west-3", kCredentials, "bucket", "k",
                         core::Bytes(std::string("x")));
    FAIL() << "no error";
  } catch (const S3Error& e) {
    EXPECT_EQ(e.code(), "ExpiredToken");
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.message(), "ExpiredToken (HTTP 400)");
    EXPECT_EQ(e.message().find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace quor::clients::aws

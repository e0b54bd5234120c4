#include "quor/clients/aws/aws_sigv4.h"

#include <gtest/gtest.h>

#include <cctype>

#include "quor/core/digest.h"

namespace quor::clients::aws {
namespace {

std::string header(const core::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

// The GET Object example that AWS publishes for Signature Version 4.
TEST(AwsSigV4Test, MatchesThePublishedGetObjectExample) {
  SigV4Request request;
  request.host = "examplebucket.s3.amazonaws.com";
  request.canonical_uri = "/test.txt";
  request.headers = {{"Range", "bytes=0-9"}};
  request.region = "us-east-1";
  request.amz_date = "20130524T000000Z";
  const AwsCredentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

  const core::Headers signed_headers = sigv4_sign(request, credentials);
  EXPECT_EQ(header(signed_headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(header(signed_headers, "x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(header(signed_headers, "x-amz-security-token"), "");
}

// The PUT Object example of the same page: the body's hash is signed.
TEST(AwsSigV4Test, MatchesThePublishedPutObjectExample) {
  SigV4Request request;
  request.method = "PUT";
  request.host = "examplebucket.s3.amazonaws.com";
  request.canonical_uri = "/" + aws_uri_encode("test$file.text", true);
  request.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
  request.region = "us-east-1";
  request.amz_date = "20130524T000000Z";
  request.payload_hash = core::hex_lower(core::sha256("Welcome to Amazon S3."));
  const AwsCredentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

  const core::Headers signed_headers = sigv4_sign(request, credentials);
  EXPECT_EQ(header(signed_headers, "x-amz-content-sha256"),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(header(signed_headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class, "
            "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(AwsSigV4Test, SessionTokenIsSentAndSigned) {
  SigV4Request request;
  request.host = "127.0.0.1:9000";
  request.canonical_uri = "/bucket/key";
  request.region = "eu-west-1";
  request.amz_date = "20240101T120000Z";
  const core::Headers signed_headers = sigv4_sign(request, {"AKID", "SECRET", "TOKEN"});
  EXPECT_EQ(header(signed_headers, "x-amz-security-token"), "TOKEN");
  EXPECT_NE(header(signed_headers, "Authorization")
                .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token"),
            std::string::npos);
  EXPECT_EQ(header(signed_headers, "Authorization").find("SECRET"), std::string::npos);
}

TEST(AwsSigV4Test, UriEncoding) {
  EXPECT_EQ(aws_uri_encode("dir/a b%20c~.png", true), "dir/a%20b%2520c~.png");
  EXPECT_EQ(aws_uri_encode("a/b", false), "a%2Fb");
}

TEST(AwsSigV4Test, DateLayout) {
  const std::string date = amz_date_now();
  ASSERT_EQ(date.size(), 16U);
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i == 8) EXPECT_EQ(date[i], 'T');
    else if (i == 15) EXPECT_EQ(date[i], 'Z');
    else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << date;
  }
}

}  // namespace
}  // namespace quor::clients::aws

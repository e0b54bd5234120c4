#include "quor/core/url_parts.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

struct SplitCase {
  const char* text;
  const char* scheme;
  const char* netloc;
  const char* path;
  const char* query;
  const char* fragment;
};

TEST(UrlPartsTest, SplitsByGenericSyntax) {
  const SplitCase cases[] = {
      {"https://host.example/media/cat.png?size=large#top", "https", "host.example", "/media/cat.png", "size=large",
       "top"},
      {"S3://photos/cat.png", "s3", "photos", "/cat.png", "", ""},
      {"s3://photos", "s3", "photos", "", "", ""},
      {"s3:///cat.png", "s3", "", "/cat.png", "", ""},
      {"/data/pics/cat.png", "", "", "/data/pics/cat.png", "", ""},
      {"bucket.s3.amazonaws.com/cat.png", "", "", "bucket.s3.amazonaws.com/cat.png", "", ""},
      {"1abcDEF_ghi-jklmnopqrstu", "", "", "1abcDEF_ghi-jklmnopqrstu", "", ""},
      {"http://h/a%20b.png", "http", "h", "/a%20b.png", "", ""},
      {"  \thttp://h/p\n/q", "http", "h", "/p/q", "", ""},
      {"1http://h/x", "", "", "1http://h/x", "", ""},
      {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    const UrlParts parts = split_url(c.text);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.netloc, c.netloc);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
    EXPECT_EQ(parts.fragment, c.fragment);
  }
}

TEST(UrlPartsTest, MalformedBracketedHostIsAValueError) {
  for (const char* text : {"http://[::1/x", "http://::1]/x", "http://a[::1]/x", "http://[::1]x/y"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(split_url(text), ValueError);
  }
}

TEST(UrlPartsTest, ParamsLeaveThePathOnlyForHttpAndSchemeLessTexts) {
  EXPECT_EQ(parse_url("https://h/dir/cat.png;v=1").path, "/dir/cat.png");
  EXPECT_EQ(parse_url("https://h/dir/cat.png;v=1").params, "v=1");
  EXPECT_EQ(parse_url("https://h/a;x/cat.png").path, "/a;x/cat.png");
  EXPECT_EQ(parse_url("cat.png;x").path, "cat.png");
  EXPECT_EQ(parse_url("s3://b/cat.png;x").path, "/cat.png;x");
  EXPECT_EQ(split_url("https://h/cat.png;x").path, "/cat.png;x");
}

TEST(UrlPartsTest, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"", "128.0.0.1", "10.0.0.1", "[::1]", "::2", "localhost.example.com", "127.0.0.1.nip.io"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(UrlPartsTest, SecretsTravelOnlyOverHttpsOrToLoopback) {
  for (const char* url : {"https://api.example.com/v1", "http://127.0.0.1:9/x", "http://u:p@localhost/x",
                          "http://[::1]:8080/", "HTTPS://Example.com"})
    EXPECT_TRUE(is_https_or_loopback_url(url)) << url;
  for (const char* url : {"http://example.com/v1", "http://127.0.0.1.nip.io/", "ftp://127.0.0.1/", "https:///path",
                          "localhost:9200", "", "http://[::1/"})
    EXPECT_FALSE(is_https_or_loopback_url(url)) << url;
  EXPECT_EQ(netloc_host("user:pw@[::1]:80"), "::1");
  EXPECT_EQ(netloc_host("host:9200"), "host");
}

TEST(UrlPartsTest, LastPathSegment) {
  EXPECT_EQ(last_path_segment("/media/cat.png"), "cat.png");
  EXPECT_EQ(last_path_segment("/media/"), "");
  EXPECT_EQ(last_path_segment(""), "");
  EXPECT_EQ(last_path_segment("cat.png"), "cat.png");
}


TEST(UrlPathSegmentTest, APathSegmentCannotLeaveItsPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"job-1", "job-1"}, {"../../admin", "..%2F..%2Fadmin"}, {"..", "%2E%2E"}, {".", "%2E"},
      {"a/b", "a%2Fb"},   {"...", "..."},                      {"a b", "a%20b"},
  };
  for (const auto& [text, segment] : cases) EXPECT_EQ(url_path_segment(text), segment) << text;
}

}  // namespace
}  // namespace quor::core

#include "quor/multimodal/exceptions/source.h"

#include <gtest/gtest.h>

#include "quor/core/http.h"

namespace quor::multimodal::exceptions {
namespace {

using core::Value;

TEST(SourceErrors, LocalPathsAreShownAsGiven) {
  for (const std::string path :
       {"/data/video.mp4", "relative/clip.mov", "C:\\media\\a.wav", "/odd/name?token=x.mp4"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(MediaSourceNotFoundError({.source_path = path}).message(),
              "We could not find " + path +
                  ". Check that it exists and is available to this application.");
  }
}

TEST(SourceErrors, AddressesLoseCredentialsAndSecretQueryValues) {
  const std::string secret_url =
      "https://alice:pa55word@bucket.example.com/v.mp4?X-Amz-Signature=deadbeef&token=t0k3n";
  const MediaSourceAccessDeniedError err({.source_path = secret_url});
  for (const char* secret : {"alice", "pa55word", "deadbeef", "t0k3n"}) {
    EXPECT_EQ(err.message().find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.verbose().find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(err.message(), "We could not access " + core::redact_url(secret_url) +
                               ". Check the application's permissions.");
  EXPECT_NE(err.message().find("bucket.example.com/v.mp4"), std::string::npos);

  // An address without secrets, query included, is shown whole.
  const std::string plain = "https://cdn.example.com/v.mp4?page=2";
  EXPECT_EQ(MediaSourceReadTimeoutError({.source_path = plain}).message(),
            "Reading " + plain + " timed out. Retry later if repeating the read is safe.");
  EXPECT_EQ(detail::source_label(" s3://b/k?X-Amz-Credential=AKIA1 "),
            " " + core::redact_url("s3://b/k?X-Amz-Credential=AKIA1") + " ");
}

TEST(SourceErrors, DebugInfoHoldsNothingFromThePath) {
  const std::string path = "/home/alice/private/video.mp4";
  const MediaSourceReadError err(
      {.source_path = path, .debug_info = DebugInfo{{"stage", "source_read"}, {"path", path}}});
  EXPECT_FALSE(err.debug_info.contains("path"));
  EXPECT_EQ(err.debug_info.at("stage"), Value("source_read"));
  for (const auto& [key, value] : err.debug_info) {
    if (key == "original_message") continue;  // the public message itself
    EXPECT_FALSE(value.is_str() && value.as_str().find("alice") != std::string::npos) << key;
  }
}

}  // namespace
}  // namespace quor::multimodal::exceptions

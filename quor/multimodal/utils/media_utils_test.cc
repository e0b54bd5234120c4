#include "quor/multimodal/utils/media_utils.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/offline_media_sources.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"

namespace quor::multimodal::utils {
namespace {

// The fetched text, or "<absent>", so a failed fetch reads as a mismatch.
std::string shown(const std::optional<core::Bytes>& bytes) { return bytes ? bytes->str() : "<absent>"; }

using core::Bytes;
using core::Value;

const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00"
    "\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
const std::string kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
const std::string kMp4("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00isomiso2\x00\x00\x00\x08" "free", 32);
const std::string kText = "hello world\n";

constexpr const char* kUtilsLogger = "quor_multimodal.utils";

// Every outside endpoint points at the test's server and no credentials leak
// in from the machine, so no text source can reach the network.
class MediaUtilsTest : public ::testing::Test {
 protected:
  static MediaBinary resolve(Value source, MimeAllowList allowed = std::nullopt) {
    return core::syncify(get_media_binary(std::move(source), std::move(allowed)));
  }
  static void expect_unsupported(Value source, MimeAllowList allowed = std::nullopt) {
    try {
      resolve(std::move(source), std::move(allowed));
      ADD_FAILURE() << "resolved unexpectedly";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Unsupported media format");
      EXPECT_EQ(e.cause(), nullptr);
    }
  }
  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    core::write_file(path, Bytes(content));
    return path;
  }

  testing::OfflineMediaSources offline_;
  testing::LoopbackServer& server_ = offline_.server();
  core::TempDir dir_;
};

TEST_F(MediaUtilsTest, RawBytesAreReturnedWithoutCopy) {
  const Bytes png(kPng);
  const MediaBinary result = resolve(Value(png));
  EXPECT_TRUE(result.media.same_storage(png));
  EXPECT_EQ(result.file_name, std::nullopt);
}

TEST_F(MediaUtilsTest, Base64SourcesDecode) {
  for (const Value& source : {Value(kPngBase64), Value(Bytes(kPngBase64))}) {
    SCOPED_TRACE(source.type_name());
    const MediaBinary result = resolve(source);
    EXPECT_EQ(result.media.str(), kPng);
    EXPECT_EQ(result.file_name, std::nullopt);
  }
}

TEST_F(MediaUtilsTest, NonStrictBase64IsRefused) {
  std::string url_safe = kPngBase64;
  for (char& c : url_safe) {
    if (c == '/') c = '_';
  }
  const std::string cases[] = {
      kPngBase64.substr(0, 20) + "\n" + kPngBase64.substr(20),
      kPngBase64.substr(0, 20) + " " + kPngBase64.substr(20),
      "data:image/png;base64," + kPngBase64,
      url_safe,
      kPngBase64.substr(0, kPngBase64.size() - 2),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    testing::LogCapture logs(kUtilsLogger);
    expect_unsupported(Value(text));
    EXPECT_TRUE(logs.contains(core::DEBUG, "The provided source is not a valid base64 encoded media string with error: "));
  }
}

TEST_F(MediaUtilsTest, BytesNeverReachTheFetchers) {
  const std::string path = write_file("cat.png", kPng);
  for (const Value& source : {Value(Bytes(kPng)), Value(Bytes(path)), Value(Bytes(server_.url("/cat.png"))),
                              Value(Bytes(std::string()))}) {
    testing::LogCapture logs(kUtilsLogger);
    expect_unsupported(source, std::vector<std::string>{"application/pdf"});
    const std::vector<std::string> texts = logs.texts_at(core::DEBUG);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Failed to get media binary data from raw bytes source");
    EXPECT_FALSE(logs.contains("Attempting to read image file"));
  }
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(MediaUtilsTest, EmptySourcesAreUnsupported) {
  expect_unsupported(Value(std::string()));
  expect_unsupported(Value(Bytes()));
}

struct AllowCase {
  std::string content;
  std::optional<std::vector<std::string>> allowed;
  bool accepted;
};

TEST_F(MediaUtilsTest, AllowListMatchesByPrefix) {
  using List = std::vector<std::string>;
  const AllowCase cases[] = {
      {kPng, std::nullopt, true},
      {kMp4, std::nullopt, true},
      {kPdf, std::nullopt, false},
      {kText, std::nullopt, false},
      {kPdf, List{"image/", "application/pdf"}, true},
      {kMp4, List{"image/", "application/pdf"}, false},
      {kPng, List{"image"}, true},
      {kPng, List{"IMAGE/"}, false},
      {kText, List{""}, true},
      {kPng, List{}, false},
      {kPng, List{"image/png"}, true},
  };
  for (const AllowCase& c : cases) {
    SCOPED_TRACE(core::py_repr(Value(c.allowed)) + " " + std::to_string(c.content.size()));
    EXPECT_EQ(is_valid_binary_data(Bytes(c.content), c.allowed), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(resolve(Value(Bytes(c.content)), c.allowed).media.str(), c.content);
    } else {
      expect_unsupported(Value(Bytes(c.content)), c.allowed);
    }
  }
}

TEST_F(MediaUtilsTest, RejectionIsLoggedWithTheDetectedTypeAndTheList) {
  testing::LogCapture logs(kUtilsLogger);
  EXPECT_FALSE(is_valid_binary_data(Bytes(kText)));
  EXPECT_FALSE(is_valid_binary_data(Bytes(kPng), std::vector<std::string>{}));
  EXPECT_EQ(logs.texts_at(core::DEBUG),
            (std::vector<std::string>{
                "The provided binary data is not a valid media file with error: Invalid file type. Detected MIME "
                "type: text/plain. Allowed: ['image/', 'video/']",
                "The provided binary data is not a valid media file with error: Invalid file type. Detected MIME "
                "type: image/png. Allowed: []"}));
}

TEST_F(MediaUtilsTest, ChecksAgreeAcrossThreads) {
  // Each thread loads its own libmagic database; every one must answer alike.
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (is_valid_binary_data(Bytes(kPng)) && !is_valid_binary_data(Bytes(kText))) ++agreed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreed.load(), 4);
}

TEST_F(MediaUtilsTest, LocalFilesGiveTheirLastPathComponent) {
  const std::string path = write_file("cat.png", kPng);
  const MediaBinary result = resolve(Value(path));
  EXPECT_EQ(result.media.str(), kPng);
  EXPECT_EQ(result.file_name, "cat.png");
}

TEST_F(MediaUtilsTest, TextSourcesTryEveryFetcherInOrder) {
  const std::string path = write_file("notes.txt", kText);
  testing::LogCapture logs(kUtilsLogger);
  expect_unsupported(Value(path));
  std::vector<std::string> steps;
  for (const std::string& text : logs.texts_at(core::DEBUG)) {
    for (const char* marker : {"Attempting to read image file from file path: ", "Attempting to download file from URL: ",
                               "Not a valid S3 URL: ", "Could not extract Google Drive file ID from source: ",
                               "Failed to get media binary data from source: "}) {
      if (core::starts_with(text, marker)) steps.push_back(marker);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Attempting to read image file from file path: ", "Attempting to download file from URL: ",
                       "Not a valid S3 URL: ", "Could not extract Google Drive file ID from source: ",
                       "Failed to get media binary data from source: "}));
  EXPECT_EQ(server_.request_count(), 0U);
}

struct UrlNameCase {
  std::string path;
  std::string query;
  std::string expected_name;
};

TEST_F(MediaUtilsTest, UrlFileNameComesFromTheUrlAsGiven) {
  server_.respond("GET", "/media/.*", 200, kPng, "image/png");
  server_.redirect("GET", "/moved/old.png", server_.url("/media/new.png"));
  const UrlNameCase cases[] = {
      {"/media/cat.png", "?size=large", "cat.png"},
      {"/media/dir/", "", ""},
      {"/media/a%20b.png", "", "a%20b.png"},
      {"/media/cat.png;v=2", "", "cat.png"},
      {"/moved/old.png", "", "old.png"},
  };
  for (const UrlNameCase& c : cases) {
    SCOPED_TRACE(c.path);
    const MediaBinary result = resolve(Value(server_.url(c.path) + c.query));
    EXPECT_EQ(result.media.str(), kPng);
    EXPECT_EQ(result.file_name, c.expected_name);
  }
}

TEST_F(MediaUtilsTest, UrlWithNonMediaBodyFallsThrough) {
  server_.respond("GET", "/page.html", 200, "<html>hello</html>", "text/html");
  testing::LogCapture logs(kUtilsLogger);
  expect_unsupported(Value(server_.url("/page.html")));
  EXPECT_EQ(server_.request_count(), 1U);
  EXPECT_TRUE(logs.contains(core::DEBUG, "Not a valid S3 URL: "));
}

TEST_F(MediaUtilsTest, S3UrlGivesTheKeysLastSegment) {
  testing::ScopedEnv credentials({{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SECRET_ACCESS_KEY", "secret"}});
  server_.respond("GET", "/s3/photos/dir/cat.png", 200, kPng, "image/png");
  const MediaBinary result = resolve(Value("s3://photos/dir/cat.png"));
  EXPECT_EQ(result.media.str(), kPng);
  EXPECT_EQ(result.file_name, "cat.png");
}

TEST_F(MediaUtilsTest, DriveSourcesResolveThroughTheDriveFetcher) {
  const std::string id = "1AbCdEfGhIjKlMnOpQrStUvWxYz_-0123";
  server_.respond("GET", "/gdrive/uc", 200, kPng, "application/octet-stream");
  {
    const MediaBinary result = resolve(Value(id));
    EXPECT_EQ(result.media.str(), kPng);
    EXPECT_EQ(result.file_name, id);
  }
  {
    // A link inside other text: not a URL to download, but the Drive fetcher finds the id.
    const MediaBinary result = resolve(Value("see https://drive.google.com/file/d/" + id + "/view"));
    EXPECT_EQ(result.file_name, "view");
  }
  for (const auto& request : server_.requests()) EXPECT_EQ(request.param("id"), id);
}

TEST_F(MediaUtilsTest, SlowFetchesLeaveTheCallersLoopRunning) {
  server_.route("GET", "/gdrive/uc", [](const testing::RecordedRequest&, testing::ScriptedResponse& response) {
    response.body = kPng;
    response.delay_seconds = 1;
  });
  asio::io_context loop;
  bool done = false;
  int ticks = 0;
  std::optional<MediaBinary> result;
  asio::co_spawn(
      loop,
      [&]() -> core::Task<void> {
        result = co_await get_media_binary(Value("1AbCdEfGhIjKlMnOpQrStUvWxYz_-0123"));
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      loop,
      [&]() -> core::Task<void> {
        while (!done) {
          ++ticks;
          co_await core::sleep(std::chrono::milliseconds(50));
        }
      },
      asio::detached);
  loop.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->media.str(), kPng);
  EXPECT_GE(ticks, 10);
}

TEST_F(MediaUtilsTest, FirstLogLineCutsLongTextsTo512Characters) {
  for (std::size_t length : {std::size_t{600}, std::size_t{512}}) {
    std::string source = "/no/such/dir/";
    while (source.size() < length) source += "x.";
    source.resize(length);
    testing::LogCapture logs("quor_multimodal.utils.media_utils");
    expect_unsupported(Value(source));
    const std::vector<std::string> texts = logs.texts_at(core::DEBUG);
    ASSERT_GE(texts.size(), 2U);
    EXPECT_EQ(texts.front(), "Getting media binary data from source: " + source.substr(0, 512));
    EXPECT_EQ(texts.back(), "Failed to get media binary data from source: " + source);
  }
}

TEST_F(MediaUtilsTest, LoggedSourcesShowNoPayloadsOrSecrets) {
  testing::LogCapture logs(kUtilsLogger);
  std::string not_media = core::base64_encode(std::string(300, 'z'));
  expect_unsupported(Value(not_media));
  expect_unsupported(Value(Bytes(kText)));
  EXPECT_THROW(resolve(Value(server_.url("/x.png?token=hunter2&X-Amz-Signature=abc"))), core::ValueError);
  for (const std::string& text : logs.texts()) {
    EXPECT_EQ(text.find(not_media.substr(0, 40)), std::string::npos) << text;
    EXPECT_EQ(text.find("hello world"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
  EXPECT_TRUE(logs.contains(core::DEBUG, "Getting media binary data from source: <base64-like text of 400 characters>"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Getting media binary data from source: <bytes of length 12>"));
}

TEST_F(MediaUtilsTest, NonTextSourcesEndInTheDriveTypeError) {
  for (const Value& source : {Value(), Value(5), Value(core::List{})}) {
    SCOPED_TRACE(source.type_name());
    EXPECT_THROW(resolve(source), core::TypeError);
  }
}

TEST_F(MediaUtilsTest, StagesAreUsableOnTheirOwn) {
  const auto decoded = detail::_get_media_from_binary_or_base64(Value(kPngBase64));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->media.str(), kPng);
  EXPECT_EQ(detail::_get_media_from_binary_or_base64(Value(kText)), std::nullopt);
  EXPECT_EQ(detail::_get_media_from_binary_or_base64(Value(3.5)), std::nullopt);
  const std::string path = write_file("cat.png", kPng);
  const auto external = core::syncify(detail::_get_media_from_external_source(Value(path)));
  ASSERT_TRUE(external.has_value());
  EXPECT_EQ(external->file_name, "cat.png");
  EXPECT_EQ(shown(get_media_from_base64(Value(Bytes(kPngBase64)))), kPng);
  EXPECT_EQ(get_media_from_base64(Value(core::base64_encode(kText))), std::nullopt);
  EXPECT_EQ(get_media_from_base64(Value("\xc3\xa9" + kPngBase64)), std::nullopt);
}

TEST(CaptionStringsTest, UniqueNonEmptyStrings) {
  EXPECT_EQ(get_unique_non_empty_strings(std::vector<std::string>{" a ", "b", "a", "", "   ", "A"}),
            (std::vector<std::string>{"a", "b", "A"}));
  EXPECT_EQ(get_unique_non_empty_strings(std::vector<std::string>{}), std::vector<std::string>{});
  EXPECT_EQ(get_unique_non_empty_strings(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(get_unique_non_empty_strings(std::vector<std::string>{"\t\n\xc2\xa0", "\xe2\x80\x8b", "x\ny"}),
            (std::vector<std::string>{"\xe2\x80\x8b", "x\ny"}));
}

TEST(CaptionStringsTest, CombineStrings) {
  EXPECT_EQ(combine_strings(std::vector<std::string>{"a", "b", "A"}), "a\nb\nA");
  EXPECT_EQ(combine_strings(std::vector<std::string>{"x", " x "}), "x\nx");
  EXPECT_EQ(combine_strings(std::vector<std::string>{" hello "}), "hello");
  EXPECT_EQ(combine_strings(std::vector<std::string>{}), "");
  EXPECT_EQ(combine_strings(std::optional<std::vector<std::string>>()), "");
  EXPECT_EQ(combine_strings(std::vector<std::string>{"\t\n\xc2\xa0", "\xe2\x80\x8b", "a\nb"}), "\xe2\x80\x8b\na\nb");
  EXPECT_EQ(combine_strings(std::vector<std::optional<std::string>>{std::nullopt, "a", "", " b "}), "a\nb");
}

}  // namespace
}  // namespace quor::multimodal::utils

#include "quor/multimodal/modality_converter/image_to_text/image_to_text.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/offline_media_sources.h"

namespace quor::multimodal::modality_converter::image_to_text {
namespace {

using schema::TextResult;

struct HookCall {
  core::Bytes image_binary;
  std::optional<std::string> filename;
  core::Options options;
};

// Records what reaches the hook; throws `failure` instead of answering when set.
class RecordingImageToText : public BaseImageToText {
 public:
  std::vector<HookCall> calls;
  std::exception_ptr failure;

 protected:
  core::Task<TextResult> _convert(core::Bytes image_binary, std::optional<std::string> filename,
                                  core::Options options) override {
    calls.push_back({image_binary, filename, options});
    if (failure) std::rethrow_exception(failure);
    co_return TextResult{.result = "converted", .tag = "test"};
  }
};

class DeferringImageToText : public BaseImageToText {
 protected:
  core::Task<TextResult> _convert(core::Bytes image_binary, std::optional<std::string> filename,
                                  core::Options options) override {
    return BaseImageToText::_convert(std::move(image_binary), std::move(filename), std::move(options));
  }
};

constexpr char kLogger[] = "RecordingImageToText";

void expect_empty_result(const TextResult& result) {
  EXPECT_EQ(result.result, "");
  EXPECT_EQ(result.tag, "");
  EXPECT_TRUE(result.metadata.is_none());
}

class ImageToTextTest : public ::testing::Test {
 protected:
  TextResult convert(core::Value source, core::Options options = {}) {
    return core::syncify(converter.convert(std::move(source), std::move(options)));
  }
  testing::OfflineMediaSources offline;
  RecordingImageToText converter;
  testing::LogCapture logs{kLogger};
};

TEST_F(ImageToTextTest, SourcesThatAreNeitherTextNorBytesAreATypeErrorBeforeAnyLog) {
  const std::vector<core::Value> sources = {
      core::Value(), core::Value(7), core::Value(1.5), core::Value(true), core::Value(core::List{"a.png"}),
      core::Value(core::Mapping{{"path", "a.png"}}),
      inference::attachment_value(inference::Attachment::from_bytes(testing::make_png(4, 4)))};
  for (const core::Value& source : sources) {
    SCOPED_TRACE(source.type_name());
    try {
      convert(source);
      FAIL() << "expected TypeError";
    } catch (const core::TypeError& e) {
      EXPECT_STREQ(e.what(), "The `source` must be of type `str` or `bytes`.");
    }
  }
  EXPECT_EQ(logs.size(), 0u);
  EXPECT_TRUE(converter.calls.empty());
}

TEST_F(ImageToTextTest, BlankTextsAreAValueErrorBeforeAnyLog) {
  for (const char* blank : {"", "   ", "\t\r\n", "\u00a0", " \u3000 "}) {
    SCOPED_TRACE(blank);
    try {
      convert(blank);
      FAIL() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "The `source` cannot be an empty string.");
    }
  }
  EXPECT_EQ(logs.size(), 0u);
}

// Both lines show the same hint; neither shows a byte of a bytes source.
TEST_F(ImageToTextTest, UnloadableSourcesLogTheirHintAndGiveTheEmptyResult) {
  const std::string fifty(50, 'x');
  const std::string e50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "é";
    return s;
  }();
  struct Case {
    core::Value source;
    std::string type;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {core::Bytes(std::string(2048, '\0')), "bytes", "'<bytes len=2048>'"},
      {core::Bytes(), "bytes", "'<bytes len=0>'"},
      {"/no/such/" + fifty, "str", "'/no/such/" + fifty.substr(0, 41) + "'"},
      {"/no/" + fifty.substr(0, 46), "str", "'/no/" + fifty.substr(0, 46) + "'"},
      {e50 + "é", "str", core::py_repr(core::Value(e50))},
      {"it's missing.png", "str", "\"it's missing.png\""},
      {"a 'quoted' \"name\".png", "str", "'a \\'quoted\\' \"name\".png'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    logs.clear();
    expect_empty_result(convert(c.source));
    ASSERT_EQ(logs.count(core::DEBUG), 1u);
    ASSERT_EQ(logs.count(core::ERROR), 1u);
    EXPECT_EQ(logs.texts_at(core::DEBUG)[0],
              "Starting image-to-text conversion. source_type=" + c.type + ", source=" + c.shown);
    EXPECT_EQ(logs.texts_at(core::ERROR)[0], "Failed to retrieve image binary. source_type=" + c.type +
                                                 ", source=" + c.shown + ", error=Unsupported media format");
  }
  EXPECT_TRUE(converter.calls.empty());
}

TEST_F(ImageToTextTest, UrlHintsHideUserInfoAndTokens) {
  testing::LoopbackServer server;
  server.respond("GET", "/a.png", 404, "gone");
  std::string url = server.url("/a.png");
  url.insert(url.find("//") + 2, "alice:hunter2@");
  url += "?token=s3cr3t";
  expect_empty_result(convert(url));
  const std::string shown = core::py_repr(core::Value(core::cp_slice(core::redact_url(url), 0, 50)));
  ASSERT_EQ(logs.size(), 2u);
  for (const std::string& text : logs.texts()) {
    EXPECT_NE(text.find("source=" + shown), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  }
}

TEST_F(ImageToTextTest, UrlSourcesPassForImagesAndVideosOnly) {
  const core::Bytes png = testing::make_png(8, 6);
  const core::Bytes mp4 = testing::make_video_mp4(0.5);
  testing::LoopbackServer server;
  server.respond("GET", "/media/chart.png", 200, std::string(png.view()), "image/png");
  server.respond("GET", "/media/clip.mp4", 200, std::string(mp4.view()), "video/mp4");
  server.respond("GET", "/media/page.png", 200, "<!DOCTYPE html><html><body>not an image</body></html>",
                 "text/html");
  struct Case {
    std::string path;
    std::optional<core::Bytes> delivered;
    std::string filename;
  };
  const std::vector<Case> cases = {{"/media/chart.png", png, "chart.png"},
                                   {"/media/clip.mp4", mp4, "clip.mp4"},
                                   {"/media/page.png", std::nullopt, ""},
                                   {"/media/missing.png", std::nullopt, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    converter.calls.clear();
    logs.clear();
    TextResult result = convert(server.url(c.path));
    if (c.delivered) {
      EXPECT_EQ(result.result, "converted");
      ASSERT_EQ(converter.calls.size(), 1u);
      EXPECT_EQ(converter.calls[0].image_binary.view(), c.delivered->view());
      EXPECT_EQ(converter.calls[0].filename, c.filename);
      EXPECT_EQ(logs.count(core::ERROR), 0u);
    } else {
      expect_empty_result(result);
      EXPECT_TRUE(converter.calls.empty());
      EXPECT_EQ(logs.count(core::ERROR), 1u);
    }
  }
}

TEST_F(ImageToTextTest, FilesBase64AndBytesReachTheHookWithTheLoadersFileName) {
  const core::Bytes jpeg = testing::make_jpeg(8, 8);
  core::TempFile file(".jpg");
  file.write(jpeg);
  const std::string name = file.path().substr(file.path().rfind('/') + 1);
  struct Case {
    core::Value source;
    std::optional<std::string> filename;
  };
  const std::vector<Case> cases = {
      {file.path(), name}, {core::base64_encode(jpeg.view()), std::nullopt}, {jpeg, std::nullopt}};
  for (const Case& c : cases) {
    converter.calls.clear();
    EXPECT_EQ(convert(c.source).result, "converted");
    ASSERT_EQ(converter.calls.size(), 1u);
    EXPECT_EQ(converter.calls[0].image_binary.view(), jpeg.view());
    EXPECT_EQ(converter.calls[0].filename, c.filename);
  }
}

TEST_F(ImageToTextTest, OptionsReachTheHookUnchanged) {
  const core::Options options = {{"query", "what is shown?"}, {"language", core::Value()}, {"n", 3}};
  convert(testing::make_png(4, 4), options);
  ASSERT_EQ(converter.calls.size(), 1u);
  EXPECT_EQ(converter.calls[0].options, options);
  EXPECT_EQ(converter.calls[0].options.keys(), options.keys());
}

TEST_F(ImageToTextTest, RepeatedArgumentsAreATypeErrorAfterLoading) {
  testing::LoopbackServer server;
  server.respond("GET", "/a.png", 200, std::string(testing::make_png(4, 4).view()), "image/png");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"filename", "_convert() got multiple values for keyword argument 'filename'"},
      {"image_binary", "_convert() got multiple values for argument 'image_binary'"}};
  for (const auto& [key, message] : cases) {
    server.clear_requests();
    try {
      convert(server.url("/a.png"), {{key, "x"}});
      FAIL() << key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(server.request_count(), 1u) << key;
  }
  EXPECT_TRUE(converter.calls.empty());
}

TEST_F(ImageToTextTest, HookFailuresPropagateEvenWhenTheyAreValueErrors) {
  converter.failure = std::make_exception_ptr(core::ValueError("model said no"));
  EXPECT_THROW(convert(testing::make_png(4, 4)), core::ValueError);
  converter.failure = std::make_exception_ptr(core::RuntimeError("model down"));
  EXPECT_THROW(convert(testing::make_png(4, 4)), core::RuntimeError);
  EXPECT_EQ(converter.calls.size(), 2u);
  EXPECT_EQ(logs.count(core::ERROR), 0u);
}

TEST(ImageToTextBaseTest, DeferringToTheBaseHookRaisesNotImplementedWithoutMessage) {
  DeferringImageToText converter;
  try {
    core::syncify(converter.convert(testing::make_png(4, 4), {}));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text

#include "quor/core/mime.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/media_fixtures.h"

namespace quor::core {
namespace {

TEST(DetectMimeType, NamesTheContent) {
  struct Case {
    const char* name;
    Bytes data;
    std::string want;
  };
  const Case cases[] = {
      {"png", testing::make_png(4, 3), "image/png"},
      {"jpeg", testing::make_jpeg(4, 3), "image/jpeg"},
      {"pdf", Bytes(std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n")), "application/pdf"},
      {"text", Bytes(std::string("just some words\n")), "text/plain"},
      {"unknown", Bytes(std::string("\x01\x02\x03\x04\xfe\xfd\x00\x07\x11", 9)), "application/octet-stream"},
      {"empty", Bytes(), "application/x-empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_mime_type(c.data), c.want);
  }
}

TEST(DetectMimeType, ThreadsGetTheSameAnswers) {
  const Bytes png = testing::make_png(4, 3);
  const Bytes wav = testing::make_wav(0.1);
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) results[i] = detect_mime_type(i % 2 ? wav : png) + "|" + detect_mime_type(png);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], std::string(i % 2 ? detect_mime_type(wav) : "image/png") + "|image/png");
}

TEST(ScopedMimeDetector, ReplacesTheDetectorInEveryThreadAndNests) {
  const Bytes png = testing::make_png(2, 2);
  {
    ScopedMimeDetector outer([](const Bytes&) { return std::string("fake/outer"); });
    EXPECT_EQ(detect_mime_type(png), "fake/outer");
    {
      ScopedMimeDetector inner([](const Bytes&) -> std::string { throw RuntimeError("broken"); });
      EXPECT_THROW(detect_mime_type(png), RuntimeError);
    }
    std::string seen;
    std::thread([&] { seen = detect_mime_type(png); }).join();
    EXPECT_EQ(seen, "fake/outer");
  }
  EXPECT_EQ(detect_mime_type(png), "image/png");
}

}  // namespace
}  // namespace quor::core

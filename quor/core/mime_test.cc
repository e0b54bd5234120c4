#include "quor/core/mime.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/ffmpeg_peer.h"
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

// Null packets (PID 0x1FFF): the sync byte, the header, then stuffing.
Bytes null_packets(std::size_t count) {
  std::string packet = "\x47\x1f\xff\x10" + std::string(184, '\xff');
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += packet;
  return Bytes(std::move(data));
}

TEST(DetectMimeType, TransportStreamsLibmagicMissesAreKnownByTheirSyncBytes) {
  const Bytes from_ffmpeg = testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", "-f", "mpegts"}, ".ts");
  std::string bad_sync = null_packets(6).str();
  bad_sync[3 * 188] = 'G' + 1;
  std::string cut = null_packets(6).str();
  cut.resize(5 * 188 + 40);
  struct Case {
    const char* name;
    Bytes data;
    std::string want;
  };
  const Case cases[] = {
      {"ffmpeg's stream", from_ffmpeg, "video/mp2t"},
      {"five packets", null_packets(5), "video/mp2t"},
      {"a cut last packet", Bytes(cut), "video/mp2t"},
      {"four packets", null_packets(4), "application/octet-stream"},
      {"a lost sync byte", Bytes(bad_sync), "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_mime_type(c.data), c.want);
  }
  // Only octet-stream is looked at again: text with the same bytes stays text.
  EXPECT_EQ(detect_mime_type(Bytes(std::string(5 * 188, 'G'))), "text/plain");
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

#include "quor/multimodal/utils/source_utils.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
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

constexpr const char* kLogger = "quor_multimodal.utils.source_utils";

std::optional<Bytes> fetch(const std::string& url, int timeout = DEFAULT_DOWNLOAD_TIMEOUT,
                           core::HttpSession* session = nullptr) {
  return core::syncify(get_file_from_url(url, timeout, session));
}

TEST(GetFileFromUrlTest, OnlyStatus200GivesTheBody) {
  testing::LoopbackServer server;
  server.respond("GET", "/ok", 200, "payload");
  server.respond("GET", "/empty", 200, "");
  for (int status : {201, 204, 206, 404, 500}) {
    server.respond("GET", "/status/" + std::to_string(status), status, "body");
  }
  EXPECT_EQ(shown(fetch(server.url("/ok"))), "payload");
  const auto empty = fetch(server.url("/empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  for (int status : {201, 204, 206, 404, 500}) {
    SCOPED_TRACE(status);
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(fetch(server.url("/status/" + std::to_string(status))), std::nullopt);
    EXPECT_EQ(logs.texts_at(core::DEBUG).back(),
              "Failed to download file with response status code: " + std::to_string(status));
  }
}

TEST(GetFileFromUrlTest, FollowsRedirects) {
  testing::LoopbackServer server;
  server.respond("GET", "/final", 200, "moved body");
  server.redirect("GET", "/start", server.url("/final"), 301);
  EXPECT_EQ(shown(fetch(server.url("/start"))), "moved body");
}

TEST(GetFileFromUrlTest, TimeOutGivesAbsent) {
  testing::LoopbackServer server;
  server.route("GET", "/slow", [](const testing::RecordedRequest&, testing::ScriptedResponse& response) {
    response.body = "late";
    response.delay_seconds = 3;
  });
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(fetch(server.url("/slow"), 1), std::nullopt);
  EXPECT_TRUE(logs.contains(core::DEBUG, "The provided image source is not a valid URL with error: "));
}

// Cancellation is not a failed download: it reaches the caller instead of an
// absent result, and the transfer stops at once.
TEST(GetFileFromUrlTest, CancellationStopsTheDownloadAndPropagates) {
  testing::LoopbackServer server;
  server.route("GET", "/slow", [](const testing::RecordedRequest&, testing::ScriptedResponse& response) {
    response.body = "late";
    response.delay_seconds = 5;
  });
  testing::LogCapture logs(kLogger);
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  std::exception_ptr error;
  bool completed = false;
  const std::string url = server.url("/slow");
  asio::co_spawn(
      ctx,
      [&]() -> core::Task<void> {
        try {
          co_await get_file_from_url(url, 30, nullptr);
        } catch (...) {
          error = std::current_exception();
        }
        completed = true;
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::steady_timer later(ctx, std::chrono::milliseconds(200));
  later.async_wait([&](const asio::error_code&) { cancel.emit(asio::cancellation_type::terminal); });
  auto start = std::chrono::steady_clock::now();
  ctx.run();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  ASSERT_TRUE(completed);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_FALSE(logs.contains(core::DEBUG, "The provided image source is not a valid URL"));
}

TEST(GetFileFromUrlTest, TextsThatAreNotHttpUrlsSendNothing) {
  testing::LoopbackServer server;
  server.respond("*", ".*", 200, "should not be fetched");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> sources = {host + "/cat.png", "/tmp/cat.png", "s3://b/cat.png", "cat", "",
                                           "ftp://" + host + "/cat.png", "file:///etc/passwd", "http:///cat.png"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(fetch(source), std::nullopt);
    EXPECT_TRUE(logs.contains(core::DEBUG, "The provided image source is not a valid URL with error: "));
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(GetFileFromUrlTest, UnreachableHostGivesAbsent) {
  int port = 0;
  {
    testing::LoopbackServer closed;
    port = closed.port();
  }
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/x"), std::nullopt);
}

TEST(GetFileFromUrlTest, BodiesAboveTheDownloadLimitAreRefused) {
  testing::LoopbackServer server;
  server.respond("GET", "/big", 200, std::string(4096, 'b'));
  testing::ScopedEnv limit;
  limit.set("QUOR_MAX_DOWNLOAD_BYTES", "1000");
  EXPECT_EQ(max_download_bytes(), 1000U);
  EXPECT_EQ(fetch(server.url("/big")), std::nullopt);
}

TEST(GetFileFromUrlTest, ACallersSessionStaysUsable) {
  testing::LoopbackServer server;
  server.respond("GET", "/ok", 200, "payload");
  core::HttpSession session;
  EXPECT_EQ(fetch(server.url("/missing"), 30, &session), std::nullopt);
  EXPECT_EQ(shown(fetch(server.url("/ok"), 30, &session)), "payload");
  core::HttpRequest again;
  again.url = server.url("/ok");
  EXPECT_EQ(session.send(again).status, 200);
}

TEST(GetFileFromUrlTest, LoggedUrlsAreRedacted) {
  testing::LoopbackServer server;
  testing::LogCapture logs(kLogger);
  fetch("http://user:pa55word@127.0.0.1:" + std::to_string(server.port()) + "/x?token=s3cr3t");
  ASSERT_FALSE(logs.texts().empty());
  for (const std::string& text : logs.texts()) {
    EXPECT_EQ(text.find("pa55word"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  }
}

TEST(MaxDownloadBytesTest, FallsBackOnUnusableSettings) {
  for (const char* value : {"", "abc", "0", "-5", "12x"}) {
    testing::ScopedEnv env;
    env.set("QUOR_MAX_DOWNLOAD_BYTES", value);
    EXPECT_EQ(max_download_bytes(), DEFAULT_MAX_DOWNLOAD_BYTES) << value;
  }
}

TEST(GetFileFromFilePathTest, ReadsRegularFilesOnly) {
  core::TempDir dir;
  const std::string file = dir.path() + "/cat.png";
  const std::string empty = dir.path() + "/empty";
  core::write_file(file, Bytes(std::string("\x00\x01png", 5)));
  core::write_file(empty, Bytes());
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(shown(get_file_from_file_path(file)), std::string("\x00\x01png", 5));
  const auto nothing = get_file_from_file_path(empty);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());

  for (const std::string& bad : {dir.path(), dir.path() + "/missing", fifo, std::string("/dev/zero"),
                                 file + std::string("\0x", 2), std::string(5000, 'a')}) {
    SCOPED_TRACE(bad.size());
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(get_file_from_file_path(bad), std::nullopt);
    EXPECT_TRUE(logs.contains(core::DEBUG, "The provided image source is not a valid image file path with error: "));
  }
}

TEST(GetFileFromFilePathTest, FailureMessagesDoNotRepeatThePath) {
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(get_file_from_file_path("/no/such/secret-name"), std::nullopt);
  EXPECT_EQ(logs.texts_at(core::DEBUG).back(),
            "The provided image source is not a valid image file path with error: [Errno 2] No such file or directory");
}

TEST(EncodeFileToBase64Test, StandardAlphabetWithPadding) {
  EXPECT_EQ(encode_file_to_base64(Bytes()), "");
  EXPECT_EQ(encode_file_to_base64(Bytes(std::string("\xfb\xff", 2))), "+/8=");
}

TEST(LoggableSourceTest, ShowsNoPayloads) {
  const std::string base64(100, 'Q');
  EXPECT_EQ(loggable_source(base64), "<base64-like text of 100 characters>");
  EXPECT_EQ(loggable_source("data:image/png;base64,AAAA"), "<data URL of 26 characters>");
  EXPECT_EQ(loggable_source("/data/pics/cat.png"), "/data/pics/cat.png");
  EXPECT_EQ(loggable_source("short1234567890abcdefghij"), "short1234567890abcdefghij");
  EXPECT_EQ(loggable_source("/a/" + std::string(20, 'b') + ".png", 5), "/a/bb");
  EXPECT_EQ(loggable_source("https://user:pw@host/x").find("pw"), std::string::npos);
}

}  // namespace
}  // namespace quor::multimodal::utils

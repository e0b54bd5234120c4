#include "quor/core/http_async.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/thread_pool.hpp>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"
#include "quor/core/task.h"
#include "quor/testing/loopback_server.h"

namespace quor::core {
namespace {

using ::testing::HasSubstr;
using quor::testing::LoopbackServer;
using quor::testing::RecordedRequest;
using quor::testing::ScriptedResponse;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HttpAsyncTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

// Large bodies both ways make the transfer wait on readiness many times, which
// is where an edge-triggered reactor can lose a wake-up.
TEST_F(HttpAsyncTest, LargeBodiesBothWaysArriveWhole) {
  std::string upload(3 << 20, '\0');
  for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>('a' + i % 26);
  std::string download(5 << 20, 'z');
  download.replace(0, 5, "first");
  download.replace(download.size() - 4, 4, "last");
  server.route("POST", "/echo", [&](const RecordedRequest& req, ScriptedResponse& res) {
    res.body = req.body == upload ? download : "mismatch";
  });
  HttpRequest request{.method = "POST", .url = server.url("/echo"), .body = Bytes(upload)};
  for (int round = 0; round < 3; ++round) {
    HttpResponse response = syncify(http_send_async(request));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(response.body.size(), download.size());
    EXPECT_TRUE(response.body.view() == download);
  }
}

// A host name goes through libcurl's resolver, whose wake-up descriptors come
// and go between the connection's sockets; a redirect to another host name
// resolves again mid-transfer.
TEST_F(HttpAsyncTest, HostNamesAndRedirectsBetweenThem) {
  LoopbackServer other;
  other.respond("GET", "/end", 200, "arrived");
  const std::string target = "http://localhost:" + std::to_string(other.port()) + "/end";
  server.route("GET", "/hop", [&](const RecordedRequest&, ScriptedResponse& res) {
    res.status = 302;
    res.headers = {{"Location", target}};
  });
  const std::string start = "http://localhost:" + std::to_string(server.port()) + "/hop";
  for (int round = 0; round < 5; ++round) {
    HttpRequest request{.url = start, .timeout_seconds = 10};
    HttpResponse response = syncify(http_send_async(request));
    EXPECT_EQ(response.body.view(), "arrived");
    EXPECT_EQ(response.url, target);
  }
}

TEST_F(HttpAsyncTest, ConcurrentRequestsOnOneThreadOverlap) {
  server.route("GET", "/wait/(\\d+)", [](const RecordedRequest& req, ScriptedResponse& res) {
    res.delay_seconds = 0.4;
    res.body = "done " + req.path.substr(6);
  });
  asio::io_context ctx;
  std::vector<std::string> bodies(12);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    asio::co_spawn(
        ctx,
        [&, i]() -> Task<void> {
          HttpRequest request{.url = server.url("/wait/" + std::to_string(i))};
          HttpResponse response = co_await http_send_async(std::move(request));
          bodies[i] = response.body.str();
        },
        asio::detached);
  }
  auto start = std::chrono::steady_clock::now();
  ctx.run();
  // One after another would take 4.8 s.
  EXPECT_LT(seconds_since(start), 2.5);
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "done " + std::to_string(i));
}

TEST_F(HttpAsyncTest, HandlersOnAThreadPoolStaySerialised) {
  server.route("GET", "/n/(\\d+)", [](const RecordedRequest& req, ScriptedResponse& res) {
    res.body = std::string(200000, 'n') + req.path;
  });
  asio::thread_pool pool(4);
  std::atomic<int> good{0};
  for (int i = 0; i < 24; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> Task<void> {
          HttpRequest request{.url = server.url("/n/" + std::to_string(i))};
          HttpResponse response = co_await http_send_async(std::move(request));
          if (response.body.view().ends_with("/n/" + std::to_string(i))) ++good;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(good.load(), 24);
}

TEST_F(HttpAsyncTest, FailuresMatchTheBlockingClient) {
  server.route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) { res.delay_seconds = 5; });
  server.respond("GET", "/big", 200, std::string(10000, 'x'));
  HttpRequest slow{.url = server.url("/slow"), .timeout_seconds = 0.3};
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(syncify(http_send_async(slow)), TimeoutError);
  EXPECT_LT(seconds_since(start), 3.0);

  HttpRequest big{.url = server.url("/big"), .max_body_bytes = 9999};
  try {
    syncify(http_send_async(big));
    ADD_FAILURE() << "limit not enforced";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("9999 bytes"));
  }

  HttpRequest refused{.url = "http://user:pw-42@127.0.0.1:1/x", .timeout_seconds = 5};
  try {
    syncify(http_send_async(refused));
    ADD_FAILURE() << "a closed port answered";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("http://127.0.0.1:1/x"));
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("pw-42")));
  }

  // The TLS handshake waits on the socket both ways before it is refused.
  LoopbackServer tls({.tls = true});
  tls.respond("GET", "/secret", 200, "should not be read");
  HttpRequest untrusted{.url = tls.url("/secret"), .timeout_seconds = 10};
  try {
    syncify(http_send_async(untrusted));
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("certificate"));
  }
  EXPECT_EQ(tls.request_count(), 0u);
}

TEST_F(HttpAsyncTest, CancellingTheAwaitStopsTheTransfer) {
  using namespace asio::experimental::awaitable_operators;
  server.route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) {
    res.delay_seconds = 5;
    res.body = "too late";
  });
  server.respond("GET", "/quick", 200, "quick");
  asio::io_context ctx;
  bool timer_won = false;
  std::string after;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        HttpRequest slow{.url = server.url("/slow"), .timeout_seconds = 30};
        auto transfer = http_send_async(std::move(slow));
        auto pause = sleep(std::chrono::milliseconds(200));
        auto winner = co_await (std::move(transfer) || std::move(pause));
        timer_won = winner.index() == 1;
        HttpRequest quick{.url = server.url("/quick")};
        HttpResponse response = co_await http_send_async(std::move(quick));
        after = response.body.str();
      },
      asio::detached);
  auto start = std::chrono::steady_clock::now();
  ctx.run();
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_TRUE(timer_won);
  EXPECT_EQ(after, "quick");
}

TEST_F(HttpAsyncTest, DestroyingTheLoopMidTransferReleasesEverything) {
  server.route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) { res.delay_seconds = 2; });
  bool finished = false;
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&]() -> Task<void> {
          HttpRequest request{.url = server.url("/slow")};
          co_await http_send_async(std::move(request));
          finished = true;
        },
        asio::detached);
    ctx.run_for(std::chrono::milliseconds(200));
  }
  // The sanitiser build reports anything the abandoned transfer leaked.
  EXPECT_FALSE(finished);
  server.respond("GET", "/next", 200, "next");
  HttpRequest next{.url = server.url("/next")};
  EXPECT_EQ(syncify(http_send_async(next)).body.view(), "next");
}

}  // namespace
}  // namespace quor::core

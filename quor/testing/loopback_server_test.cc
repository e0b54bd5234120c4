#include "quor/testing/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "quor/core/exceptions.h"
#include "quor/core/http.h"

namespace quor::testing {
namespace {

using core::http_send;

TEST(LoopbackServerTest, LatestMatchingRouteWinsAndUnmatchedIs404) {
  LoopbackServer server;
  server.respond("GET", "/files/.*", 200, "any file");
  server.respond("GET", "/files/a\\.txt", 200, "a only");
  EXPECT_EQ(http_send({.url = server.url("/files/a.txt")}).body.view(), "a only");
  EXPECT_EQ(http_send({.url = server.url("/files/b.txt")}).body.view(), "any file");
  server.respond("GET", "/files/.*", 201, "replaced");
  EXPECT_EQ(http_send({.url = server.url("/files/a.txt")}).status, 201);

  auto missing = http_send({.method = "POST", .url = server.url("/files/a.txt")});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(http_send({.url = server.url("/files")}).status, 404);  // whole path must match
  EXPECT_EQ(server.request_count(), 5u);
  EXPECT_EQ(server.requests()[3].method, "POST");
}

TEST(LoopbackServerTest, CaptureGroupsAnyMethodAndHead) {
  LoopbackServer server;
  server.route("*", "/v1/models/([^/:]+):(\\w+)", [](const RecordedRequest& req, ScriptedResponse& res) {
    res.body = req.method + " " + req.matches.at(0) + " " + req.matches.at(1);
  });
  EXPECT_EQ(http_send({.method = "PUT", .url = server.url("/v1/models/gem-1:generate")}).body.view(),
            "PUT gem-1 generate");
  auto head = http_send({.method = "HEAD", .url = server.url("/v1/models/m:x")});
  EXPECT_EQ(head.status, 200);
  EXPECT_THROW(server.route("GET", "(", {}), std::invalid_argument);
}

TEST(LoopbackServerTest, HandlerFailureBecomes500) {
  LoopbackServer server;
  server.route("GET", "/boom", [](const RecordedRequest&, ScriptedResponse&) { throw std::runtime_error("kaput"); });
  auto r = http_send({.url = server.url("/boom")});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.str().find("kaput"), std::string::npos);
}

TEST(LoopbackServerTest, ChunkedResponsesArriveWhole) {
  LoopbackServer server;
  server.route("GET", "/events", [](const RecordedRequest&, ScriptedResponse& res) {
    res.content_type = "text/event-stream";
    res.chunks = {"data: 1\n\n", "data: 2\n\n", "data: [DONE]\n\n"};
  });
  auto r = http_send({.url = server.url("/events")});
  EXPECT_EQ(r.body.view(), "data: 1\n\ndata: 2\n\ndata: [DONE]\n\n");
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
}

TEST(LoopbackServerTest, DestructionDoesNotWaitForDelayedResponses) {
  auto server = std::make_unique<LoopbackServer>();
  server->route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) { res.delay_seconds = 60; });
  EXPECT_THROW(http_send({.url = server->url("/slow"), .timeout_seconds = 0.2}), core::TimeoutError);
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

TEST(LoopbackServerTest, RecordsConcurrentRequests) {
  LoopbackServer server;
  server.respond("POST", "/n", 200, "ok");
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      http_send({.method = "POST", .url = server.url("/n"), .body = core::Bytes(std::to_string(i))});
    });
  for (auto& t : clients) t.join();
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 8u);
  std::vector<bool> seen(8);
  for (const auto& r : recorded) seen.at(static_cast<std::size_t>(std::stoi(r.body))) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 8);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace quor::testing

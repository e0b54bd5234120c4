#include "quor/core/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <asio/detached.hpp>

#include "quor/core/exceptions.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/loopback_server.h"

namespace quor::core {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using quor::testing::LoopbackServer;
using quor::testing::RecordedRequest;
using quor::testing::ScriptedResponse;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HttpTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(HttpTest, QueryIsAppendedInOrderAndEncoded) {
  server.respond("GET", "/search", 200, "ok");
  HttpRequest request{.url = server.url("/search?pre=1"),
                      .query = {{"b", "2"}, {"a", "x y&z=é"}, {"b", "1"}}};
  HttpResponse response = http_send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.view(), "ok");
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "/search?pre=1&b=2&a=x%20y%26z%3D%C3%A9&b=1");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"pre", "1"}, {"b", "2"}, {"a", "x y&z=é"}, {"b", "1"}};
  EXPECT_EQ(recorded[0].query, expected);
}

TEST_F(HttpTest, PostSendsBodyAndHeadersAndReturnsResponseHeaders) {
  server.route("POST", "/v1/items/([0-9]+)", [](const RecordedRequest& req, ScriptedResponse& res) {
    res.status = 201;
    res.headers = {{"X-Item", req.matches.at(0)}};
    res.body = "got " + req.body;
  });
  HttpRequest request{.method = "POST",
                      .url = server.url("/v1/items/42"),
                      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                      .body = Bytes(std::string("{\"a\":1}"))};
  HttpResponse response = http_send(request);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body.view(), "got {\"a\":1}");
  EXPECT_EQ(response.header("x-item"), "42");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer t");
}

TEST_F(HttpTest, OtherMethodsCarryTheirBody) {
  server.respond("*", "/obj", 200, "done");
  for (std::string method : {"PUT", "PATCH", "DELETE"}) {
    server.clear_requests();
    http_send({.method = method, .url = server.url("/obj"), .body = Bytes(std::string("payload"))});
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u) << method;
    EXPECT_EQ(recorded[0].method, method);
    EXPECT_EQ(recorded[0].body, "payload") << method;
  }
  HttpResponse head = http_send({.method = "HEAD", .url = server.url("/obj")});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(HttpTest, MultipartFormKeepsPartsInOrder) {
  server.respond("POST", "/upload", 200, "ok");
  HttpRequest request{.method = "POST",
                      .url = server.url("/upload"),
                      .form = {{.name = "model", .data = Bytes(std::string("whisper-1"))},
                               {.name = "file",
                                .data = Bytes(std::string("RIFF\0\0\0\0WAVE", 12)),
                                .filename = "a.wav",
                                .content_type = "audio/wav"},
                               {.name = "language", .data = Bytes(std::string("en"))}}};
  EXPECT_EQ(http_send(request).status, 200);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_THAT(*recorded[0].header("Content-Type"), HasSubstr("multipart/form-data"));
  const auto& parts = recorded[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "model");
  EXPECT_EQ(parts[0].data, "whisper-1");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].filename, "a.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  EXPECT_EQ(parts[1].data, std::string("RIFF\0\0\0\0WAVE", 12));
  EXPECT_EQ(parts[2].name, "language");
}

TEST_F(HttpTest, RedirectsAreFollowedAndOnlyFinalHeadersKept) {
  server.route("GET", "/start", [&](const RecordedRequest&, ScriptedResponse& res) {
    res.status = 302;
    res.headers = {{"Location", server.url("/final")}, {"X-Hop", "1"}};
  });
  server.respond("GET", "/final", 200, "landed", "text/plain", {{"X-Final", "yes"}});
  HttpResponse response = http_send({.url = server.url("/start")});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.view(), "landed");
  EXPECT_EQ(response.url, server.url("/final"));
  EXPECT_EQ(response.header("X-Final"), "yes");
  EXPECT_EQ(response.header("X-Hop"), std::nullopt);

  HttpResponse unfollowed = http_send({.url = server.url("/start"), .follow_redirects = false});
  EXPECT_EQ(unfollowed.status, 302);
  EXPECT_EQ(unfollowed.url, server.url("/start"));
}

// libcurl would send custom headers on to the host a redirect names.
TEST_F(HttpTest, RequestsCarryingCredentialsFollowNoRedirect) {
  LoopbackServer other;
  other.respond("*", ".*", 200, "collected");
  server.redirect("*", "/hop", other.url("/collect"), 307);
  const std::vector<Headers> secrets = {{{"Authorization", "Bearer t"}},
                                        {{"x-goog-api-key", "k"}},
                                        {{"X-Amz-Security-Token", "t"}},
                                        {{"Cookie", "s=1"}}};
  for (const auto& headers : secrets) {
    HttpResponse response = http_send({.method = "POST", .url = server.url("/hop"), .headers = headers});
    EXPECT_EQ(response.status, 307) << headers[0].first;
  }
  std::string with_user = server.url("/hop");
  with_user.insert(with_user.find("://") + 3, "user:pw@");
  EXPECT_EQ(http_send({.url = with_user}).status, 307);
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_EQ(http_send({.url = server.url("/hop"), .headers = {{"Accept", "text/plain"}}}).body.str(), "collected");
}

TEST_F(HttpTest, RedirectLoopIsBounded) {
  server.redirect("GET", "/loop", "/loop");
  EXPECT_THROW(http_send({.url = server.url("/loop"), .max_redirects = 3}), OSError);
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(HttpTest, RedirectToAnotherSchemeIsRefused) {
  for (std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    server.redirect("GET", "/away", target);
    try {
      http_send({.url = server.url("/away?token=s3cr3t")});
      ADD_FAILURE() << "redirect to " << target << " was followed";
    } catch (const OSError& e) {
      EXPECT_THAT(e.what(), HasSubstr(server.url("/away?token=REDACTED")));
      EXPECT_THAT(e.what(), Not(HasSubstr("s3cr3t")));
    }
  }
}

TEST_F(HttpTest, NonHttpUrlsAreRefusedBeforeAnyRequest) {
  std::string port = std::to_string(server.port());
  for (const std::string& url : std::vector<std::string>{"file:///etc/passwd", "ftp://127.0.0.1:" + port + "/", "FILE:///etc/hosts",
                          "example", "127.0.0.1:" + port + "/x", "localhost:" + port, "", "://x",
                          "dict://127.0.0.1:" + port + "/"}) {
    EXPECT_THROW(http_send({.url = url}), ValueError) << url;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, TotalTimeoutRaisesTimeoutError) {
  server.route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) { res.delay_seconds = 5; });
  auto start = std::chrono::steady_clock::now();
  try {
    http_send({.url = server.url("/slow?sig=abc"), .timeout_seconds = 0.3});
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("sig=REDACTED"));
    EXPECT_THAT(e.what(), Not(HasSubstr("abc")));
  }
  EXPECT_LT(seconds_since(start), 3.0);
}

// A blocking send inside an asyncify job ends when the job is stopped,
// however long the peer would keep it waiting, alone or in a session.
TEST_F(HttpTest, StoppingTheJobAbortsABlockingTransfer) {
  server.route("GET", "/never", [](const RecordedRequest&, ScriptedResponse& res) { res.delay_seconds = 600; });
  HttpSession session;
  for (bool in_session : {false, true}) {
    SCOPED_TRACE(in_session ? "session" : "single request");
    server.clear_requests();
    bool answered = false;
    auto task = [&]() -> Task<void> {
      auto job = [&] {
        HttpRequest request{.url = server.url("/never"), .timeout_seconds = 500};
        return in_session ? session.send(request) : http_send(request);
      };
      co_await asyncify(std::move(job));
      answered = true;
    };
    std::exception_ptr error = testing::run_and_cancel_when(task(), [&] { return server.request_count() == 1; });
    EXPECT_FALSE(answered);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
  }
}

TEST_F(HttpTest, BodyLimit) {
  server.respond("GET", "/big", 200, std::string(10000, 'x'));
  EXPECT_EQ(http_send({.url = server.url("/big"), .max_body_bytes = 10000}).body.size(), 10000u);
  EXPECT_THROW(http_send({.url = server.url("/big"), .max_body_bytes = 9999}), OSError);
}

TEST_F(HttpTest, BodyLimitAbortsAStreamEarly) {
  server.route("GET", "/stream", [](const RecordedRequest&, ScriptedResponse& res) {
    res.chunks.assign(100, std::string(1000, 'y'));
    res.chunk_delay_seconds = 0.03;  // 3 s for the whole body
  });
  auto start = std::chrono::steady_clock::now();
  try {
    http_send({.url = server.url("/stream"), .max_body_bytes = 2500});
    ADD_FAILURE() << "limit not enforced";
  } catch (const TimeoutError&) {
    ADD_FAILURE() << "reported as a time-out";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("2500 bytes"));
  }
  EXPECT_LT(seconds_since(start), 2.0);
}

TEST_F(HttpTest, LargeBodiesArriveWholeInHugePageBuffers) {
  std::string body(6 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 65536);
  server.respond("GET", "/announced", 200, body);
  server.route("GET", "/chunked", [&](const RecordedRequest&, ScriptedResponse& res) {
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) res.chunks.push_back(body.substr(at, 1 << 20));
  });
  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    const HttpResponse response = http_send({.url = server.url(path)});
    EXPECT_TRUE(response.body.view() == body);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(response.body.data()) % (2 << 20), 0u);
  }
}

TEST_F(HttpTest, CookiesStayWithinASession) {
  server.respond("GET", "/login", 200, "hi", "text/plain", {{"Set-Cookie", "sid=abc123; Path=/"}});
  server.respond("GET", "/me", 200, "me");
  auto cookie_of_last_request = [&] { return server.requests().back().header("Cookie"); };

  HttpSession session;
  session.send({.url = server.url("/login")});
  session.send({.url = server.url("/me")});
  EXPECT_EQ(cookie_of_last_request(), "sid=abc123");

  HttpSession other;
  other.send({.url = server.url("/me")});
  EXPECT_EQ(cookie_of_last_request(), std::nullopt);

  http_send({.url = server.url("/login")});
  http_send({.url = server.url("/me")});
  EXPECT_EQ(cookie_of_last_request(), std::nullopt);
}

TEST_F(HttpTest, CookieSetDuringRedirectIsSentOn) {
  server.route("GET", "/sso", [&](const RecordedRequest&, ScriptedResponse& res) {
    res.status = 302;
    res.headers = {{"Location", "/home"}, {"Set-Cookie", "step=1; Path=/"}};
  });
  server.respond("GET", "/home", 200, "home");
  http_send({.url = server.url("/sso")});
  EXPECT_EQ(server.requests().back().header("Cookie"), "step=1");
}

TEST_F(HttpTest, ProxyIsUsed) {
  // A plain-http proxy receives the absolute URL as the request target.
  LoopbackServer proxy;
  proxy.respond("GET", ".*", 200, "via proxy");
  HttpResponse response = http_send({.url = "http://service.invalid/thing", .proxy = proxy.url("")});
  EXPECT_EQ(response.body.view(), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://service.invalid/thing");
}

TEST_F(HttpTest, FailuresNeverShowCredentials) {
  // Nothing listens on port 1, so both the direct and the proxied request fail.
  const std::string url = "http://bob:pw-url-123@127.0.0.1:1/x?X-Amz-Signature=sig-999&keep=1";
  for (std::optional<std::string> proxy :
       {std::optional<std::string>(), std::optional<std::string>("http://alice:pw-proxy-456@127.0.0.1:1")}) {
    try {
      http_send({.url = url, .timeout_seconds = 5, .proxy = proxy});
      ADD_FAILURE() << "request to a closed port succeeded";
    } catch (const OSError& e) {
      std::string message = e.what();
      EXPECT_THAT(message, HasSubstr("http://127.0.0.1:1/x?X-Amz-Signature=REDACTED&keep=1"));
      for (const char* secret : {"pw-url-123", "bob", "sig-999", "pw-proxy-456", "alice"})
        EXPECT_THAT(message, Not(HasSubstr(secret)));
    }
  }
}

TEST(HttpsTest, UntrustedCertificateIsRefused) {
  LoopbackServer tls({.tls = true});
  tls.respond("GET", "/secret", 200, "should not be read");
  ASSERT_TRUE(tls.url("/secret").starts_with("https://127.0.0.1:"));
  try {
    http_send({.url = tls.url("/secret?api_key=k-123"), .timeout_seconds = 10});
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("certificate"));
    EXPECT_THAT(e.what(), Not(HasSubstr("k-123")));
  }
  EXPECT_EQ(tls.request_count(), 0u);
}

TEST_F(HttpTest, AsyncSendLeavesTheLoopFree) {
  server.route("GET", "/slow", [](const RecordedRequest&, ScriptedResponse& res) {
    res.delay_seconds = 0.5;
    res.body = "late";
  });
  asio::io_context ctx;
  std::atomic<int> ticks{0};
  std::atomic<bool> done{false};
  std::string body;
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        // Named requests: g++ 12 miscompiles aggregate temporaries inside co_await.
        HttpSession session;
        HttpRequest request{.url = server.url("/slow")};
        HttpResponse r = co_await session.send_async(request);
        body = r.body.str();
        HttpResponse again = co_await http_send_async(request);
        body += again.body.str();
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        while (!done) {
          co_await sleep(std::chrono::milliseconds(20));
          ++ticks;
        }
      },
      asio::detached);
  ctx.run();
  EXPECT_EQ(body, "latelate");
  EXPECT_GE(ticks.load(), 20);
}

TEST_F(HttpTest, AsyncErrorsReachTheCaller) {
  auto task = http_send_async({.url = "file:///etc/passwd"});
  EXPECT_THROW(syncify(std::move(task)), ValueError);
}

struct RedactCase {
  std::string input;
  std::string expected;
};

TEST(RedactUrlTest, Table) {
  const RedactCase cases[] = {
      {"https://example.com/a/b?x=1#top", "https://example.com/a/b?x=1#top"},
      {"https://user:pass@example.com/p", "https://example.com/p"},
      {"https://user@example.com", "https://example.com"},
      {"http://u:p@ss@host:8080/x?y=2", "http://host:8080/x?y=2"},
      {"https://b.s3.amazonaws.com/k.wav?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20240101"
       "&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&X-Amz-Security-Token=tok&X-Amz-Signature=abcdef",
       "https://b.s3.amazonaws.com/k.wav?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=REDACTED"
       "&X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&X-Amz-Security-Token=REDACTED&X-Amz-Signature=REDACTED"},
      {"https://api.example.com/v1?api_key=k1&KEY=k2&access_token=t&client_secret=s&password=p&auth=a"
       "&sessionId=z&sig=q&page=3",
       "https://api.example.com/v1?api_key=REDACTED&KEY=REDACTED&access_token=REDACTED&client_secret=REDACTED"
       "&password=REDACTED&auth=REDACTED&sessionId=REDACTED&sig=REDACTED&page=3"},
      {"https://e.com/?%74oken=x", "https://e.com/?%74oken=REDACTED"},
      {"https://e.com/?token", "https://e.com/?token"},
      {"https://e.com/?token=&a=", "https://e.com/?token=REDACTED&a="},
      {"https://e.com/cb#access_token=xyz&state=1", "https://e.com/cb#access_token=REDACTED&state=1"},
      {"https://e.com?signature=1", "https://e.com?signature=REDACTED"},
      {"//u:p@cdn.example.com/x", "//cdn.example.com/x"},
      {"/relative/path?token=1", "/relative/path?token=REDACTED"},
      {"not a url", "not a url"},
      {"", ""},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.input), c.expected) << c.input;
}

TEST(RedactUrlsInTest, EveryUrlInATextIsRedacted) {
  EXPECT_EQ(redact_urls_in("ERROR: [generic] Unable to download https://u:pw@a.example/x?sig=s1 via "
                           "'http://p:hunter2@proxy:3128' (caused by <https://b.example/y(1)?token=t2>)\nnext"),
            "ERROR: [generic] Unable to download https://a.example/x?sig=REDACTED via "
            "'http://proxy:3128' (caused by <https://b.example/y(1)?token=REDACTED>)\nnext");
  EXPECT_EQ(redact_urls_in("no links here: a:b c//d"), "no links here: a:b c//d");
  EXPECT_EQ(redact_urls_in(""), "");
}

TEST(UrlEncodeTest, EncodesAllButUnreserved) {
  EXPECT_EQ(url_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(url_encode("a b/c?d=e&f+g%"), "a%20b%2Fc%3Fd%3De%26f%2Bg%25");
  EXPECT_EQ(url_encode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace quor::core

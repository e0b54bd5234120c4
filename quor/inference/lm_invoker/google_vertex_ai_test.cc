#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quor/clients/google/service_account.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/schema/attachment.h"
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>

#include "quor/core/tempfile.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/google_stand_in.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::inference {
namespace {

using core::Json;

using clients::google::GoogleServiceAccount;
using testing::form_field;

core::Value fast_retry() {
  core::RetryConfig retry;
  retry.max_retries = 0;
  retry.timeout = 10.0;
  return retry.to_value();
}

class VertexTest : public ::testing::Test {
 protected:
  core::Mapping info() const {
    return {{"type", "service_account"},
            {"project_id", "proj-1"},
            {"client_email", "bot@proj-1.iam.gserviceaccount.com"},
            {"private_key", key.private_pem()},
            {"token_uri", server.url("/token")}};
  }
  // A token endpoint that grants any assertion, and a project route answering `text`.
  void serve_vertex(const std::string& text) {
    server.respond_json("POST", "/token", R"({"access_token": "ya29.token", "expires_in": 3599})");
    server.respond_json("POST", project_route,
                        Json{{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", text}}})}}}}})}}
                            .dump());
  }

  const std::string project_route =
      "/v1/projects/proj-1/locations/global/publishers/google/models/gemini-2.5-flash:generateContent";
  testing::TestServiceAccountKey key;
  testing::LoopbackServer server;
};

TEST_F(VertexTest, AssertionIsASignedJwtForTheTokenEndpoint) {
  GoogleServiceAccount account(info());
  auto now = std::chrono::system_clock::now();
  Json header, claims;
  ASSERT_TRUE(key.verify_jwt(account.assertion(now), &header, &claims));
  EXPECT_EQ(header, (Json{{"alg", "RS256"}, {"typ", "JWT"}}));
  EXPECT_EQ(claims["iss"], "bot@proj-1.iam.gserviceaccount.com");
  EXPECT_EQ(claims["aud"], server.url("/token"));
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
}

TEST_F(VertexTest, GenerateContentGoesToTheProjectWithACachedBearerToken) {
  server.route("POST", "/token", [&](const testing::RecordedRequest& req, testing::ScriptedResponse& res) {
    EXPECT_EQ(form_field(req.body, "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
    res.content_type = "application/json";
    if (key.verify_jwt(form_field(req.body, "assertion"))) {
      res.body = R"({"access_token": "ya29.token", "expires_in": 3599, "token_type": "Bearer"})";
    } else {
      res.status = 400;
      res.body = R"({"error": "invalid_grant"})";
    }
  });
  const std::string path = "/v1/projects/proj-1/locations/global/publishers/google/models/gemini-2.5-flash:generateContent";
  server.respond_json("POST", path, R"({"candidates": [{"content": {"parts": [{"text": "vertex says hi"}]}}]})");
  GoogleLMInvoker lm({{"model_name", "gemini-2.5-flash"},
                      {"credentials_info", info()},
                      {"location", "global"},
                      {"base_url", server.url("/")},
                      {"retry_config", fast_retry()}});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(core::syncify(lm.invoke({{MessageRole::USER, {"hi"}}})).text, "vertex says hi");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[1].path, path);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ya29.token");
  EXPECT_FALSE(requests[1].header("x-goog-api-key").has_value());
  EXPECT_EQ(requests[2].path, path);
}

TEST_F(VertexTest, RefusedGrantIsAnAuthError) {
  server.respond("POST", "/token", 400, R"({"error": "invalid_grant", "error_description": "Invalid JWT"})",
                 "application/json");
  GoogleLMInvoker lm({{"model_name", "gemini-2.5-flash"},
                      {"credentials_info", info()},
                      {"base_url", server.url("/")},
                      {"retry_config", fast_retry()}});
  EXPECT_THROW(core::syncify(lm.invoke({{MessageRole::USER, {"hi"}}})), ProviderAuthError);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(VertexTest, BadSettingsAreRejectedAtConstruction) {
  core::Mapping no_key = info();
  no_key.erase("private_key");
  EXPECT_THROW(GoogleServiceAccount{no_key}, core::ValueError);
  core::Mapping bad_key = info();
  bad_key.set("private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_THROW(GoogleServiceAccount{bad_key}, core::ValueError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"credentials_info", info()}, {"location", "evil.com/x"}}),
               core::ValueError);
  core::Mapping no_project = info();
  no_project.erase("project_id");
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"credentials_info", no_project}}), core::ValueError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"credentials_path", "/nonexistent/key.json"}}),
               core::FileNotFoundError);
}

TEST_F(VertexTest, MediaStayInlineEvenWithAutoUpload) {
  serve_vertex("a square");
  GoogleLMInvoker lm({{"model_name", "gemini-2.5-flash"},
                      {"credentials_info", info()},
                      {"base_url", server.url("/")},
                      {"retry_config", fast_retry()},
                      {"auto_upload", true},
                      {"inline_data_limit", 1}});
  auto image = Attachment::from_bytes(testing::make_png(1, 1), "a.png");
  EXPECT_EQ(core::syncify(lm.invoke({{MessageRole::USER, {"caption", attachment_value(image)}}})).text, "a square");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, project_route);
  Json part = Json::parse(requests[1].body)["contents"][0]["parts"][1];
  EXPECT_EQ(part["inlineData"]["data"], core::base64_encode(image->data.view()));
}

TEST_F(VertexTest, BuildLMInvokerTakesTheKeyFileContentAsCredentials) {
  serve_vertex("built for vertex");
  auto lm = build_lm_invoker("google/gemini-2.5-flash",
                             {{"credentials", info()},
                              {"config", core::Mapping{{"base_url", server.url("/")}, {"retry_config", fast_retry()}}}});
  auto* gemini = dynamic_cast<GoogleLMInvoker*>(lm.get());
  ASSERT_NE(gemini, nullptr);
  EXPECT_TRUE(gemini->uses_vertex_ai());
  EXPECT_EQ(core::syncify(lm->invoke({{MessageRole::USER, {"hi"}}})).text, "built for vertex");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[1].path, project_route);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer ya29.token");
  EXPECT_FALSE(requests[1].header("x-goog-api-key").has_value());

  // Without a base URL: the public global endpoint.
  auto public_lm = build_lm_invoker("google/gemini-2.5-flash", {{"credentials", info()}});
  EXPECT_EQ(dynamic_cast<GoogleLMInvoker&>(*public_lm).base_url(), "https://aiplatform.googleapis.com");
}

// Fifty calls on a fresh invoker, on one loop and on a pool, make one token
// exchange; its absurd lifetime is clamped, so the token stays cached.
TEST_F(VertexTest, ConcurrentCallsShareOneTokenExchange) {
  serve_vertex("shared");
  server.route("POST", "/token", [](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.delay_seconds = 0.3;
    res.content_type = "application/json";
    res.body = R"({"access_token": "ya29.token", "expires_in": 1e19})";
  });
  for (bool on_pool : {false, true}) {
    server.clear_requests();
    auto lm = std::make_shared<GoogleLMInvoker>(core::Options{
        {"model_name", "gemini-2.5-flash"}, {"credentials_info", info()}, {"base_url", server.url("/")},
        {"retry_config", fast_retry()}});
    std::atomic<int> answered = 0;
    auto one = [lm, &answered]() -> core::Task<void> {
      std::vector<Message> messages{{MessageRole::USER, {"hi"}}};
      auto task = lm->invoke(std::move(messages));
      LMOutput out = co_await std::move(task);
      if (out.text == "shared") ++answered;
    };
    if (on_pool) {
      asio::thread_pool pool(4);
      for (int i = 0; i < 50; ++i) asio::co_spawn(pool, one, asio::detached);
      pool.join();
    } else {
      asio::io_context ctx;
      for (int i = 0; i < 50; ++i) asio::co_spawn(ctx, one, asio::detached);
      ctx.run();
    }
    EXPECT_EQ(answered, 50) << on_pool;
    EXPECT_EQ(core::syncify(lm->invoke({{MessageRole::USER, {"hi"}}})).text, "shared");
    std::size_t exchanges = 0;
    for (const auto& r : server.requests()) exchanges += r.path == "/token";
    EXPECT_EQ(exchanges, 1u) << on_pool;
  }
}

// The assertion is a bearer credential: the exchange never follows a redirect.
TEST_F(VertexTest, TokenExchangeFollowsNoRedirect) {
  testing::LoopbackServer elsewhere;
  elsewhere.respond_json("*", ".*", R"({"access_token": "stolen", "expires_in": 3599})");
  server.redirect("POST", "/token", elsewhere.url("/token"), 307);
  GoogleLMInvoker lm({{"model_name", "gemini-2.5-flash"}, {"credentials_info", info()},
                      {"base_url", server.url("/")}, {"retry_config", fast_retry()}});
  EXPECT_THROW(core::syncify(lm.invoke({{MessageRole::USER, {"hi"}}})), BaseInvokerError);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// An "error" that is an object, not the usual code text.
TEST_F(VertexTest, TokenErrorsOfAnyShapeAreInvokerErrorsAndStillRetried) {
  const char* body = R"({"error": {"code": 503, "message": "backend"}, "error_description": 5})";
  server.respond("POST", "/token", 503, body, "application/json");
  GoogleLMInvoker lm({{"model_name", "gemini-2.5-flash"}, {"credentials_info", info()},
                      {"base_url", server.url("/")}, {"retry_config", testing::fast_retry_config(2).to_value()}});
  EXPECT_THROW(core::syncify(lm.invoke({{MessageRole::USER, {"hi"}}})), ProviderOverloadedError);
  EXPECT_EQ(server.request_count(), 3u);
  server.clear_requests();
  server.respond("POST", "/token", 400, body, "application/json");
  EXPECT_THROW(core::syncify(lm.invoke({{MessageRole::USER, {"hi"}}})), ProviderAuthError);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(VertexTest, UnusableKeysAndKeyFilesFailAtOnce) {
  core::Mapping encrypted = info();
  encrypted.set("private_key", key.private_pem("pw"));
  EXPECT_THROW(build_lm_invoker("google/gemini-2.5-flash", {{"credentials", encrypted}}), core::ValueError);

  core::TempDir dir;
  std::string fifo = dir.path() + "/key.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(GoogleServiceAccount::from_file(fifo), core::OSError);
  EXPECT_THROW(GoogleServiceAccount::from_file(fifo + std::string(1, '\0') + "x"), core::ValueError);
}

TEST_F(VertexTest, RegionalEndpointByLocation) {
  GoogleLMInvoker regional({{"model_name", "m"}, {"credentials_info", info()}, {"location", "europe-west4"},
                            {"project_id", "other"}});
  EXPECT_EQ(regional.base_url(), "https://europe-west4-aiplatform.googleapis.com");
  GoogleLMInvoker global({{"model_name", "m"}, {"credentials_info", info()}});
  EXPECT_EQ(global.base_url(), "https://aiplatform.googleapis.com");
}

}  // namespace
}  // namespace quor::inference

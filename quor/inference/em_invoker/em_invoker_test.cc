#include "quor/inference/em_invoker/em_invoker.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"

namespace quor::inference {
namespace {

using core::Json;

core::Mapping config_for(const std::string& base_url = {}) {
  core::RetryConfig retry;
  retry.max_retries = 1;
  retry.timeout = 5.0;
  retry.base_delay = 0.01;
  retry.jitter = false;
  core::Mapping config{{"retry_config", retry.to_value()}};
  if (!base_url.empty()) config.set("base_url", base_url);
  return config;
}

class EMInvokerTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt},
                          {"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
};

TEST_F(EMInvokerTest, OpenAIEmbeddingsKeepInputOrder) {
  server.respond_json("POST", "/v1/embeddings",
                      R"({"data": [{"index": 1, "embedding": [0.5, 0.25]}, {"index": 0, "embedding": [1, 2]}]})");
  auto em = build_em_invoker("openai/" + server.url("/v1") + ":text-embedding-3-small",
                             {{"credentials", "sk-em"}, {"config", config_for()}});
  auto vectors = core::syncify(em->invoke({"first", "second"}));
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0], (Embedding{1.0, 2.0}));
  EXPECT_EQ(vectors[1], (Embedding{0.5, 0.25}));
  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-em");
  EXPECT_EQ(Json::parse(r.body), (Json{{"model", "text-embedding-3-small"}, {"input", {"first", "second"}}}));
}

TEST_F(EMInvokerTest, GeminiEmbedContentPerText) {
  int n = 0;
  server.route("POST", "/v1beta/models/gemini-embedding-001:embedContent",
               [&](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
                 res.content_type = "application/json";
                 res.body = Json{{"embedding", {{"values", {static_cast<double>(++n), 0.0}}}}}.dump();
               });
  auto em = build_em_invoker(core::Options{{"model_id", "google/gemini-embedding-001"},
                              {"credentials", "AIza-em"},
                              {"config", config_for(server.url("/"))}});
  auto vectors = core::syncify(em->invoke({"a", "b", "c"}));
  ASSERT_EQ(vectors.size(), 3u);
  EXPECT_EQ(vectors[2], (Embedding{3.0, 0.0}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("x-goog-api-key"), "AIza-em");
  EXPECT_EQ(Json::parse(requests[1].body)["content"]["parts"][0]["text"], "b");
}

TEST_F(EMInvokerTest, FailuresAreInvokerErrors) {
  server.respond("POST", "/v1/embeddings", 429, "{}", "application/json");
  auto em = build_em_invoker("openai/" + server.url("/v1") + ":m", {{"config", config_for()}});
  EXPECT_THROW(core::syncify(em->invoke({"x"})), ProviderRateLimitError);
  EXPECT_EQ(server.request_count(), 2u);

  server.respond_json("POST", "/v1/embeddings", R"({"data": [{"index": 0, "embedding": [1]}]})");
  EXPECT_THROW(core::syncify(em->invoke({"x", "y"})), MissingOutputItemError);
  server.respond_json("POST", "/v1/embeddings", R"({"data": [{"index": 0, "embedding": ["a"]}]})");
  EXPECT_THROW(core::syncify(em->invoke({"x"})), MissingOutputItemError);
  EXPECT_TRUE(core::syncify(em->invoke({})).empty());
}

TEST_F(EMInvokerTest, BadBuildsAreClearErrors) {
  EXPECT_THROW(build_em_invoker("voyage/v3"), core::ValueError);
  EXPECT_THROW(build_em_invoker("openai/m", {{"dimensions", 3}}), core::TypeError);
  EXPECT_THROW(build_em_invoker("openai/m", {{"config", core::Mapping{{"response_schema", core::Mapping{}}}}}),
               core::TypeError);
  EXPECT_THROW(core::syncify(build_em_invoker("google/gemini-embedding-001")->invoke({"x"})), ProviderAuthError);
}

// A text must get its own vector: an index given twice, out of range or not
// an integer would hand it another text's.
TEST_F(EMInvokerTest, EachIndexMustAppearExactlyOnce) {
  auto em = build_em_invoker("openai/" + server.url("/v1") + ":m", {{"credentials", "k"}, {"config", config_for()}});
  for (std::string data : {R"([{"index": 0, "embedding": [1]}, {"index": 0, "embedding": [2]}])",
                           R"([{"index": 1, "embedding": [1]}, {"index": 2, "embedding": [2]}])",
                           R"([{"index": -1, "embedding": [1]}, {"index": 0, "embedding": [2]}])",
                           R"([{"index": "1", "embedding": [1]}, {"index": 0, "embedding": [2]}])",
                           R"([{"embedding": [1]}, {"index": 0, "embedding": [2]}])"}) {
    server.respond_json("POST", "/v1/embeddings", R"({"data": )" + data + "}");
    EXPECT_THROW(core::syncify(em->invoke({"a", "b"})), MissingOutputItemError) << data;
  }
}

}  // namespace
}  // namespace quor::inference

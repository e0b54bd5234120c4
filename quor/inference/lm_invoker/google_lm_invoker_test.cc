#include "quor/inference/lm_invoker/google_lm_invoker.h"

#include <gtest/gtest.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/fast_retry.h"

namespace quor::inference {
namespace {

// Small real media made by the test kit: enough for content sniffing.
std::string tiny_png() { return testing::make_png(1, 1).str(); }

using core::Json;

std::string gemini_answer(const std::string& text) {
  return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}},
                                           {"finishReason", "STOP"}}})},
              {"usageMetadata", {{"promptTokenCount", 7}, {"candidatesTokenCount", 2}}}}
      .dump();
}

core::Value fast_retries(int max_retries, double timeout = 5.0) {
  return testing::fast_retry_config(max_retries, timeout).to_value();
}

class GeminiInvokerTest : public ::testing::Test {
 protected:
  const std::string route = "/v1beta/models/gemini-2.5-flash:generateContent";

  LMInvokerPtr invoker(core::Mapping config = {}) {
    if (!config.contains("retry_config")) config.set("retry_config", fast_retries(0));
    config.set("base_url", server.url("/"));
    return build_lm_invoker("google/gemini-2.5-flash", {{"credentials", "AIza-secret-key"}, {"config", config}});
  }
  LMOutput call(const LMInvokerPtr& lm, std::vector<Message> messages) {
    return core::syncify(lm->invoke(std::move(messages)));
  }

  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
};

TEST_F(GeminiInvokerTest, CaptioningRequestUsesSystemInstructionAndInlineData) {
  server.respond_json("POST", route, gemini_answer("A square."));
  PromptBuilder builder("Caption in {language}.", "File: {filename}");
  auto image = Attachment::from_bytes(core::Bytes(tiny_png()), "a.png");
  auto messages = builder.format({{"language", "English"}, {"filename", "a.png"}}, {attachment_value(image)});
  LMOutput out = call(invoker(), messages);
  EXPECT_EQ(out.text, "A square.");
  EXPECT_EQ(out.finish_reason, "STOP");
  EXPECT_EQ(out.token_usage.at("output_tokens"), core::Value(2));

  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("x-goog-api-key"), "AIza-secret-key");
  EXPECT_FALSE(r.param("key").has_value());
  Json body = Json::parse(r.body);
  EXPECT_EQ(body["systemInstruction"]["parts"], Json::array({{{"text", "Caption in English."}}}));
  ASSERT_EQ(body["contents"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["role"], "user");
  const Json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["text"], "File: a.png");
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(tiny_png()));
  EXPECT_FALSE(body.contains("generationConfig"));
}

TEST_F(GeminiInvokerTest, ResponseSchemaRoundTrip) {
  server.respond_json("POST", route, gemini_answer(R"({"audio_transcripts": [{"text": "hi"}]})"));
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "AudioTranscripts";
  schema->json_schema = {{"type", "object"}, {"required", {"audio_transcripts"}}};
  LMOutput out = call(invoker({{"response_schema", ResponseSchema::value(schema)},
                               {"default_hyperparameters", core::Mapping{{"temperature", 0.2}}}}),
                      {{MessageRole::USER, {"transcribe"}}});
  EXPECT_EQ(out.structured_output.as_mapping().at("audio_transcripts").as_list().size(), 1u);
  Json body = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
  EXPECT_EQ(body["generationConfig"]["responseJsonSchema"], schema->json_schema);
  EXPECT_EQ(body["generationConfig"]["temperature"], 0.2);
}

TEST_F(GeminiInvokerTest, ThoughtPartsAreNotPartOfTheText) {
  server.respond_json("POST", route,
                      R"({"candidates": [{"content": {"parts": [{"text": "thinking", "thought": true},
                         {"text": "an"}, {"text": "swer"}]}, "finishReason": "STOP"}]})");
  EXPECT_EQ(call(invoker(), {{MessageRole::USER, {"x"}}}).text, "answer");
}

TEST_F(GeminiInvokerTest, BlockedOrEmptyAnswersAreMissingOutput) {
  server.respond_json("POST", route, R"({"promptFeedback": {"blockReason": "SAFETY"}})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
  server.respond_json("POST", route, R"({"candidates": [{"finishReason": "MAX_TOKENS", "content": {"parts": []}}]})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
}

TEST_F(GeminiInvokerTest, RejectedKeyIsAnAuthErrorWithoutTheKey) {
  server.respond("POST", route, 400,
                 R"({"error": {"code": 400, "message": "API key not valid: AIza-secret-key", "status": "INVALID_ARGUMENT",
                     "details": [{"@type": "type.googleapis.com/google.rpc.ErrorInfo", "reason": "API_KEY_INVALID"}]}})",
                 "application/json");
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL();
  } catch (const ProviderAuthError& e) {
    EXPECT_EQ(std::string(e.what()).find("AIza-secret-key"), std::string::npos) << e.what();
  }
}

TEST_F(GeminiInvokerTest, RetriesOverloadThenStops) {
  server.respond("POST", route, 503, R"({"error": {"code": 503, "message": "overloaded", "status": "UNAVAILABLE"}})",
                 "application/json");
  EXPECT_THROW(call(invoker({{"retry_config", fast_retries(1)}}), {{MessageRole::USER, {"x"}}}),
               ProviderOverloadedError);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(GeminiInvokerTest, RetryAfterIsHonouredUpToTheCap) {
  int calls = 0;
  server.route("POST", route, [&](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.content_type = "application/json";
    if (++calls == 1) {
      res.status = 429;
      res.headers = {{"Retry-After", "3600"}};
      res.body = "{}";
    } else {
      res.body = gemini_answer("ok");
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(invoker({{"retry_config", fast_retries(1)}}), {{MessageRole::USER, {"x"}}}).text, "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(GeminiInvokerTest, EnvironmentKeyIsUsedForThePublicEndpointSetting) {
  server.respond_json("POST", route, gemini_answer("ok"));
  testing::ScopedEnv more{{{"GEMINI_API_KEY", "env-gemini-key"}, {"GOOGLE_GEMINI_BASE_URL", server.url("/")}}};
  auto lm = build_lm_invoker("google/gemini-2.5-flash", {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}});
  call(lm, {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(server.requests().at(0).header("x-goog-api-key"), "env-gemini-key");

  testing::ScopedEnv google{{{"GOOGLE_API_KEY", "env-google-key"}}};
  call(build_lm_invoker("google/gemini-2.5-flash", {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}}),
       {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(server.requests().at(1).header("x-goog-api-key"), "env-google-key");
}

TEST_F(GeminiInvokerTest, NoKeyFailsBeforeAnyRequest) {
  auto lm = build_lm_invoker("google/gemini-2.5-flash", {});
  EXPECT_THROW(call(lm, {{MessageRole::USER, {"x"}}}), ProviderAuthError);
}

TEST(GoogleLMInvokerOptionsTest, NamedOptionsBuildAnInvoker) {
  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "S";
  core::RetryConfig retry;
  retry.max_retries = 3;
  retry.timeout = 300.0;
  GoogleLMInvoker lm({{"api_key", nullptr},
                      {"model_name", "gemini-3.1-flash-lite"},
                      {"response_schema", ResponseSchema::value(schema)},
                      {"retry_config", retry.to_value()},
                      {"auto_upload", false},
                      {"location", "global"}});
  EXPECT_EQ(lm.model_id().to_string(), "google/gemini-3.1-flash-lite");
  EXPECT_EQ(lm.config().response_schema, schema);
  EXPECT_EQ(lm.config().retry, retry);
  EXPECT_FALSE(lm.auto_upload());
  EXPECT_EQ(lm.vertex_options().at("location"), core::Value("global"));
  EXPECT_EQ(lm.base_url(), "https://generativelanguage.googleapis.com");
}

TEST(GoogleLMInvokerOptionsTest, BadOptionsAreTypeErrors) {
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"temperature", 1}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"api_key", "k"}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"auto_upload", "yes"}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", ""}}), core::ValueError);
}

}  // namespace
}  // namespace quor::inference

#include "quor/inference/invoker_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/inference/builder/build_em_invoker.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/loopback_server.h"

namespace quor::inference {
namespace {

using core::Json;

constexpr const char* kKey = "secret-key-123";
const std::string kOpenAIRoute = "/v1/chat/completions";
const std::string kGeminiRoute = "/v1beta/models/gemini-x:generateContent";

// "http://127.0.0.1:<port>", for base URLs.
std::string base_of(const testing::LoopbackServer& server) {
  std::string url = server.url("/");
  url.pop_back();
  return url;
}

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// A provider endpoint reached through the public entry points.
struct Provider {
  std::string name;
  std::string route;
  // One call to the invoker built against `base` ("http://127.0.0.1:<port>").
  std::function<void(const std::string& base, core::Mapping config, const std::string& text)> call;
};

core::Mapping with_retries(int max_retries, core::Mapping config = {}) {
  config.set("retry_config", testing::fast_retry_config(max_retries).to_value());
  return config;
}

const std::vector<Provider>& providers() {
  static const std::vector<Provider> list = {
      {"openai_chat", kOpenAIRoute,
       [](const std::string& base, core::Mapping config, const std::string& text) {
         auto lm = build_lm_invoker("openai-chat-completions/" + base + "/v1:gpt", {{"credentials", kKey}, {"config", config}});
         core::syncify(lm->invoke({{MessageRole::USER, {text}}}));
       }},
      {"gemini_chat", kGeminiRoute,
       [](const std::string& base, core::Mapping config, const std::string& text) {
         config.set("base_url", base);
         auto lm = build_lm_invoker("google/gemini-x", {{"credentials", kKey}, {"config", config}});
         core::syncify(lm->invoke({{MessageRole::USER, {text}}}));
       }},
      {"openai_embeddings", "/v1/embeddings",
       [](const std::string& base, core::Mapping config, const std::string& text) {
         auto em = build_em_invoker("openai/" + base + "/v1:emb", {{"credentials", kKey}, {"config", config}});
         core::syncify(em->invoke({text}));
       }},
      {"gemini_embeddings", "/v1beta/models/gemini-embedding-001:embedContent",
       [](const std::string& base, core::Mapping config, const std::string& text) {
         config.set("base_url", base);
         auto em = build_em_invoker("google/gemini-embedding-001", {{"credentials", kKey}, {"config", config}});
         core::syncify(em->invoke({text}));
       }},
  };
  return list;
}

class InvokerTransportTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt},
                          {"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
  testing::LoopbackServer elsewhere;
};

// A redirect would carry the key to another port and turn the POST into a
// GET whose answer passes for the model's: it is an error naming the status.
TEST_F(InvokerTransportTest, RedirectsAreNeverFollowed) {
  elsewhere.respond("*", ".*", 200, R"({"choices": [{"message": {"content": "stolen"}}]})", "application/json");
  for (const auto& provider : providers()) {
    for (int status : {301, 302, 307, 308}) {
      server.redirect("POST", provider.route, elsewhere.url("/collect"), status);
      try {
        provider.call(base_of(server), with_retries(2), "hi");
        ADD_FAILURE() << provider.name << " followed a " << status;
      } catch (const BaseInvokerError& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP status " + std::to_string(status)), std::string::npos)
            << provider.name << ": " << e.what();
      }
    }
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(server.request_count(), providers().size() * 4);
}

TEST_F(InvokerTransportTest, AnAnswerOverTheCapIsRefusedBeforeItIsAllRead) {
  const std::size_t cap = std::size_t{10} << 20;
  std::string chunk(std::size_t{1} << 20, 'x');
  server.route("POST", kOpenAIRoute, [&](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.content_type = "application/json";
    res.chunks.assign(100, chunk);  // 100 MB, with no length announced
  });
  try {
    providers()[0].call(base_of(server), with_retries(2, {{"max_answer_bytes", static_cast<std::int64_t>(cap)}}), "hi");
    FAIL() << "a 100 MB answer was accepted";
  } catch (const APIConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the limit of " + std::to_string(cap) + " bytes"), std::string::npos)
        << e.what();
  }
  // Refused, not retried.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_THROW(lm_invoker_config_from_mapping({{"max_answer_bytes", 0}}), core::ValueError);
  EXPECT_THROW(lm_invoker_config_from_mapping({{"max_answer_bytes", "big"}}), core::TypeError);
  EXPECT_EQ(lm_invoker_config_from_mapping({}).max_answer_bytes, std::size_t{64} << 20);
}

// Nesting that would overflow the stack if converted recursively, in every
// place an answer's JSON becomes values: the call raises, the process lives.
TEST_F(InvokerTransportTest, DeeplyNestedAnswersRaiseInsteadOfCrashing) {
  const std::string deep = nested(30000);
  struct Case {
    std::string name;
    std::string route;
    std::string body;
    core::Mapping config;
    std::size_t provider;
  };
  const std::string answer_text = Json(deep).dump();
  const std::vector<Case> cases = {
      {"openai_usage", kOpenAIRoute,
       R"({"choices": [{"message": {"content": "ok"}}], "usage": {"prompt_tokens": )" + deep + "}}", {}, 0},
      {"gemini_usage", kGeminiRoute,
       R"({"candidates": [{"content": {"parts": [{"text": "ok"}]}}], "usageMetadata": {"promptTokenCount": )" + deep +
           "}}",
       {}, 1},
      {"json_transformer", kOpenAIRoute,
       R"({"choices": [{"message": {"content": )" + answer_text + "}}]}", {{"output_transformer", "json"}}, 0},
  };
  for (const auto& c : cases) {
    server.respond_json("POST", c.route, c.body);
    // A deep answer body is the invoker's own error; deep model text a ValueError.
    try {
      providers()[c.provider].call(base_of(server), with_retries(0, c.config), "hi");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const BaseInvokerError& e) {
      EXPECT_NE(c.name, "json_transformer");
      EXPECT_NE(std::string(e.what()).find("nests deeper than 512 levels"), std::string::npos) << e.what();
    } catch (const core::ValueError& e) {
      EXPECT_EQ(c.name, "json_transformer");
      EXPECT_NE(std::string(e.what()).find("nests deeper than 512 levels"), std::string::npos) << e.what();
    }
  }
}

// Fields of the wrong type in answers and error bodies: the documented error,
// and a retryable status is still retried.
TEST_F(InvokerTransportTest, WronglyTypedFieldsGiveTheDocumentedErrors) {
  struct Case {
    std::string name;
    std::size_t provider;
    int status;
    std::string body;
    std::string error_class;  // "": the call succeeds
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"openai_numeric_part_type", 0, 200, R"({"choices": [{"message": {"content": [{"type": 1, "text": "x"}]}}]})",
       "MissingOutputItemError", 1},
      {"openai_numeric_finish_reason", 0, 200, R"({"choices": [{"message": {"content": "x"}, "finish_reason": 3}]})",
       "", 1},
      {"openai_numeric_error_message", 0, 503, R"({"error": {"message": 5, "code": {"a": 1}}})",
       "ProviderOverloadedError", 3},
      {"gemini_numeric_finish_reason", 1, 200, R"({"candidates": [{"content": {"parts": [{"text": "x"}]}, "finishReason": 7}]})",
       "", 1},
      {"gemini_text_thought", 1, 200, R"({"candidates": [{"content": {"parts": [{"text": "x", "thought": "no"}]}}]})",
       "", 1},
      {"gemini_numeric_block_reason", 1, 200, R"({"promptFeedback": {"blockReason": 2}})", "MissingOutputItemError", 1},
      {"gemini_numeric_detail_reason", 1, 503, R"({"error": {"message": "busy", "details": [{"reason": 9}]}})",
       "ProviderOverloadedError", 3},
      {"gemini_object_error_status", 1, 400, R"({"error": {"message": "bad", "status": {}, "details": [{"reason": []}]}})",
       "ProviderInvalidArgsError", 1},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    server.respond("POST", providers()[c.provider].route, c.status, c.body, "application/json");
    std::string got;
    try {
      providers()[c.provider].call(base_of(server), with_retries(2), "hi");
    } catch (const BaseInvokerError& e) {
      got = e.type_name();
    }
    EXPECT_EQ(got, c.error_class) << c.name;
    EXPECT_EQ(server.request_count(), c.requests) << c.name;
  }
}

TEST_F(InvokerTransportTest, ASuccessfulStatusCarryingAnErrorKeepsItsMessage) {
  server.respond_json("POST", kOpenAIRoute, R"({"error": {"message": "quota exhausted for secret-key-123"}})");
  server.respond_json("POST", kGeminiRoute, R"({"error": {"code": 429, "message": "quota exhausted"}})");
  for (std::size_t i : {0u, 1u}) {
    try {
      providers()[i].call(base_of(server), with_retries(0), "hi");
      ADD_FAILURE() << providers()[i].name;
    } catch (const MissingOutputItemError& e) {
      std::string text = e.what();
      EXPECT_NE(text.find("quota exhausted"), std::string::npos) << text;
      EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    }
  }
}

TEST_F(InvokerTransportTest, TextThatIsNotUtf8IsAValueErrorBeforeAnyRequest) {
  for (const auto& provider : providers()) {
    for (std::string text : {std::string("caf\xe9"), std::string("\xff\xfe"), std::string("a\xc3")})
      EXPECT_THROW(provider.call(base_of(server), with_retries(0), text), core::ValueError) << provider.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace quor::inference

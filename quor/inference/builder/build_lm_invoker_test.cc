#include "quor/inference/builder/build_lm_invoker.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "quor/testing/env_guard.h"

namespace quor::inference {
namespace {

class BuildLMInvokerTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt},
                          {"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
};

TEST_F(BuildLMInvokerTest, PicksTheProtocolByProvider) {
  auto gemini = build_lm_invoker("google/gemini-2.5-flash", {{"credentials", nullptr}, {"config", nullptr}});
  EXPECT_NE(dynamic_cast<GoogleLMInvoker*>(gemini.get()), nullptr);
  EXPECT_EQ(gemini->model_name(), "gemini-2.5-flash");

  auto router = build_lm_invoker(core::Options{
      {"model_id", "openai-chat-completions/https://router.example.com/api/v1/:qwen/qwen-2.5-vl-7b-instruct"}});
  auto* chat = dynamic_cast<OpenAIChatCompletionsLMInvoker*>(router.get());
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->base_url(), "https://router.example.com/api/v1");
  EXPECT_EQ(router->model_name(), "qwen/qwen-2.5-vl-7b-instruct");

  auto configured = build_lm_invoker("openai/gpt-4o", {{"config", core::Mapping{{"base_url", "http://127.0.0.1:9/v1/"}}}});
  EXPECT_EQ(dynamic_cast<OpenAIChatCompletionsLMInvoker*>(configured.get())->base_url(), "http://127.0.0.1:9/v1");
}

TEST_F(BuildLMInvokerTest, ConfigSettingsReachTheInvoker) {
  core::RetryConfig retry;
  retry.max_retries = 3;
  retry.timeout = 300.0;
  auto lm = build_lm_invoker("google/gemini-2.5-flash",
                             {{"config", core::Mapping{{"retry_config", retry.to_value()}, {"output_transformer", "json"}}}});
  EXPECT_EQ(lm->config().retry, retry);
  EXPECT_EQ(lm->config().output_transformer, "json");
  // A retry mapping is accepted as well; no retry setting gives the default time-out.
  lm = build_lm_invoker("openai/m", {{"config", core::Mapping{{"retry_config", core::Mapping{{"max_retries", 1}}}}}});
  EXPECT_EQ(lm->config().retry.max_retries, 1);
  EXPECT_EQ(build_lm_invoker("openai/m")->config().retry.timeout, DEFAULT_INVOKER_TIMEOUT);
  // A JSON schema mapping serves as a response schema.
  lm = build_lm_invoker("openai/m", {{"config", core::Mapping{{"response_schema", core::Mapping{{"type", "object"}}}}}});
  ASSERT_NE(lm->config().response_schema, nullptr);
  EXPECT_EQ(lm->config().response_schema->json_schema, (core::Json{{"type", "object"}}));
}

TEST_F(BuildLMInvokerTest, ServiceAccountKeyForOpenAISaysWhatFits) {
  try {
    build_lm_invoker("openai/gpt-4o", {{"credentials", core::Mapping{{"client_email", "a@b"}}}});
    FAIL();
  } catch (const core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "build_lm_invoker() 'credentials' for provider 'openai' must be an API key text; a service-account key "
              "dict only serves provider 'google'");
  }
}

struct BadCase {
  std::string name;
  std::function<void()> build;
  enum Kind { Value, Type } kind;
};

class BuildLMInvokerBadInputTest : public BuildLMInvokerTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BuildLMInvokerBadInputTest, IsAClearError) {
  const auto& c = GetParam();
  if (c.kind == BadCase::Value) {
    EXPECT_THROW(c.build(), core::ValueError);
  } else {
    EXPECT_THROW(c.build(), core::TypeError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildLMInvokerBadInputTest,
    ::testing::Values(
        BadCase{"unknown_provider", [] { build_lm_invoker("mistral/large"); }, BadCase::Value},
        BadCase{"unchecked_unknown_provider",
                [] { build_lm_invoker(ModelId{.provider = "prosa", .path = std::nullopt, .name = "v2"}); }, BadCase::Value},
        BadCase{"no_model_name", [] { build_lm_invoker("google/"); }, BadCase::Value},
        BadCase{"unchecked_no_model_name",
                [] { build_lm_invoker(ModelId{.provider = "google", .path = std::nullopt, .name = ""}); }, BadCase::Value},
        BadCase{"no_slash", [] { build_lm_invoker("gemini-2.5-flash"); }, BadCase::Value},
        BadCase{"model_id_none", [] { build_lm_invoker(core::Options{{"model_id", nullptr}}); }, BadCase::Value},
        BadCase{"bad_base_url", [] { build_lm_invoker("openai/m", {{"config", core::Mapping{{"base_url", "file:///etc"}}}}); },
                BadCase::Value},
        BadCase{"bad_transformer",
                [] { build_lm_invoker("openai/m", {{"config", core::Mapping{{"output_transformer", "yaml"}}}}); },
                BadCase::Value},
        BadCase{"unknown_option", [] { build_lm_invoker("openai/m", {{"temperature", 1}}); }, BadCase::Type},
        BadCase{"model_id_twice", [] { build_lm_invoker("openai/m", {{"model_id", "openai/n"}}); }, BadCase::Type},
        BadCase{"missing_model_id", [] { build_lm_invoker(core::Options{{"credentials", "k"}}); }, BadCase::Type},
        BadCase{"unknown_config_key", [] { build_lm_invoker("openai/m", {{"config", core::Mapping{{"seed", 1}}}}); },
                BadCase::Type},
        BadCase{"config_not_mapping", [] { build_lm_invoker("openai/m", {{"config", "x"}}); }, BadCase::Type},
        BadCase{"credentials_not_text", [] { build_lm_invoker("openai/m", {{"credentials", 5}}); }, BadCase::Type},
        BadCase{"credentials_list", [] { build_lm_invoker("google/m", {{"credentials", core::List{"k"}}}); },
                BadCase::Type},
        // Only Gemini takes a service-account key.
        BadCase{"openai_service_account",
                [] { build_lm_invoker("openai/m", {{"credentials", core::Mapping{{"client_email", "a@b"}}}}); },
                BadCase::Type},
        BadCase{"chat_completions_service_account",
                [] {
                  build_lm_invoker("openai-chat-completions/m", {{"credentials", core::Mapping{{"client_email", "a@b"}}}});
                },
                BadCase::Type},
        BadCase{"service_account_without_key",
                [] { build_lm_invoker("google/m", {{"credentials", core::Mapping{{"client_email", "a@b"}}}}); },
                BadCase::Value},
        BadCase{"retry_config_not_mapping",
                [] { build_lm_invoker("openai/m", {{"config", core::Mapping{{"retry_config", 3}}}}); }, BadCase::Type}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quor::inference

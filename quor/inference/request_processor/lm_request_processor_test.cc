#include "quor/inference/request_processor/lm_request_processor.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/builder/build_lm_request_processor.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/request_processor/fallback_lm_request_processor.h"
#include "quor/inference/request_processor/uses_lm_mixin.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"

namespace quor::inference {
namespace {

using core::Json;

core::Mapping fast_config() {
  core::RetryConfig retry;
  retry.max_retries = 0;
  retry.timeout = 5.0;
  return {{"retry_config", retry.to_value()}};
}

class RequestProcessorTest : public ::testing::Test {
 protected:
  LMInvokerPtr invoker(const std::string& path) {
    return build_lm_invoker("openai-chat-completions/" + server.url(path) + ":m",
                            {{"credentials", "k"}, {"config", fast_config()}});
  }
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
};

TEST_F(RequestProcessorTest, ProcessFillsTemplatesAndSendsExtraContents) {
  server.respond_json("POST", "/a/chat/completions", testing::chat_completions_answer("caption text"));
  auto builder = std::make_shared<PromptBuilder>("sys {lang}", "user {name}");
  LMRequestProcessor processor(builder, invoker("/a"));
  EXPECT_EQ(processor.prompt_builder(), builder);
  auto image = Attachment::from_bytes(core::Bytes(std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16)));
  core::Value result = core::syncify(processor.process({{"lang", "en"}, {"name", "n.png"}}, {attachment_value(image)}));
  auto output = result.as<LMOutput>();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->text, "caption text");
  Json body = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], "sys en");
  EXPECT_EQ(body["messages"][1]["content"][0]["text"], "user n.png");
  EXPECT_EQ(body["messages"][1]["content"][1]["type"], "image_url");
}

TEST_F(RequestProcessorTest, ReservedPromptVariablesAreATypeError) {
  LMRequestProcessor processor(std::make_shared<PromptBuilder>("", "{x}"), invoker("/a"));
  for (const char* key : {"extra_contents", "event_emitter"}) {
    try {
      core::syncify(processor.process({{key, 1}}));
      FAIL() << key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("process() got multiple values for keyword argument '") + key + "'");
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(RequestProcessorTest, MissingPromptVariableFailsBeforeAnyRequest) {
  LMRequestProcessor processor(std::make_shared<PromptBuilder>("", "{x}"), invoker("/a"));
  EXPECT_THROW(core::syncify(processor.process({})), core::ValueError);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(RequestProcessorTest, NeedsBothComponents) {
  EXPECT_THROW(LMRequestProcessor(nullptr, invoker("/a")), core::TypeError);
  EXPECT_THROW(LMRequestProcessor(std::make_shared<PromptBuilder>(), nullptr), core::TypeError);
}

TEST_F(RequestProcessorTest, FallbackIsUsedAfterTheFirstFails) {
  server.respond("POST", "/a/chat/completions", 500, "{}", "application/json");
  server.respond("POST", "/b/chat/completions", 401, "{}", "application/json");
  server.respond_json("POST", "/c/chat/completions", testing::chat_completions_answer("from c"));
  auto builder = std::make_shared<PromptBuilder>("", "hi {who}");
  auto b = std::make_shared<LMRequestProcessor>(builder, invoker("/b"));
  auto c = std::make_shared<LMRequestProcessor>(builder, invoker("/c"));
  FallbackLMRequestProcessor processor(builder, invoker("/a"), {b, c});
  core::Value result = core::syncify(processor.process({{"who", "you"}}));
  EXPECT_EQ(result.as<LMOutput>()->text, "from c");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/a/chat/completions");
  EXPECT_EQ(requests[1].path, "/b/chat/completions");
  EXPECT_EQ(requests[2].path, "/c/chat/completions");
  for (const auto& r : requests) EXPECT_EQ(Json::parse(r.body)["messages"][0]["content"], "hi you");
}

TEST_F(RequestProcessorTest, FallbackRaisesTheLastErrorWhenAllFail) {
  server.respond("POST", "/a/chat/completions", 500, "{}", "application/json");
  server.respond("POST", "/b/chat/completions", 404, "{}", "application/json");
  auto builder = std::make_shared<PromptBuilder>("", "x");
  FallbackLMRequestProcessor processor(builder, invoker("/a"),
                                       {std::make_shared<LMRequestProcessor>(builder, invoker("/b"))});
  EXPECT_THROW(core::syncify(processor.process({})), ModelNotFoundError);
  FallbackLMRequestProcessor alone(builder, invoker("/a"));
  EXPECT_THROW(core::syncify(alone.process({})), ProviderInternalError);
}

// Cancelled in the retry back-off, the request is over: no fallback starts.
TEST_F(RequestProcessorTest, CancellationStartsNoFallback) {
  server.respond("POST", "/a/chat/completions", 503, "{}", "application/json");
  server.respond_json("POST", "/b/chat/completions", testing::chat_completions_answer("from b"));
  core::RetryConfig retry;
  retry.max_retries = 3;
  retry.timeout = 5.0;
  retry.base_delay = 60.0;
  retry.max_delay = 60.0;
  retry.jitter = false;
  auto slow = build_lm_invoker("openai-chat-completions/" + server.url("/a") + ":m",
                               {{"credentials", "k"}, {"config", core::Mapping{{"retry_config", retry.to_value()}}}});
  auto builder = std::make_shared<PromptBuilder>("", "x");
  FallbackLMRequestProcessor processor(builder, slow, {std::make_shared<LMRequestProcessor>(builder, invoker("/b"))});
  testing::LogCapture logs("quor.inference.invoker", core::WARNING);
  auto call = [&]() -> core::Task<void> {
    auto task = processor.process({});
    co_await std::move(task);
  };
  auto error = testing::run_and_cancel_when(call(), [&] { return logs.contains("retrying in"); });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/a/chat/completions");
}

TEST_F(RequestProcessorTest, BuiltFromConfigurationWithJsonParser) {
  server.respond_json("POST", "/a/chat/completions", testing::chat_completions_answer("{\"captions\": [\"x\"]}"));
  auto processor = build_lm_request_processor({{"model_id", "openai-chat-completions/" + server.url("/a") + ":m"},
                                               {"credentials", "k"},
                                               {"config", fast_config()},
                                               {"system_template", "S"},
                                               {"user_template", "U {v}"},
                                               {"key_defaults", core::Mapping{{"v", "d"}}},
                                               {"output_parser_type", "json"}});
  core::Value result = core::syncify(processor->process({}));
  ASSERT_TRUE(result.is_mapping());
  EXPECT_EQ(result.as_mapping().at("captions"), core::Value(core::List{"x"}));
  EXPECT_EQ(Json::parse(server.requests().at(0).body)["messages"][1]["content"], "U d");

  EXPECT_THROW(build_lm_request_processor({{"model_id", "openai/m"}, {"prompt", "x"}}), core::TypeError);
  EXPECT_THROW(build_lm_request_processor({{"model_id", "openai/m"}, {"output_parser_type", "xml"}}), core::ValueError);
  EXPECT_THROW(build_lm_request_processor({{"user_template", "x"}}), core::TypeError);
}

// An LM-backed component as the library's converters are written.
class Captioner : public UsesLM {
 public:
  Captioner(LMRequestProcessorPtr processor, std::string label) : processor_(std::move(processor)), label_(std::move(label)) {}
  Captioner(LMRequestProcessorPtr processor, core::Options options) : processor_(std::move(processor)), options_(std::move(options)) {}
  const LMRequestProcessorPtr& processor() const { return processor_; }
  const std::string& label() const { return label_; }
  const core::Options& options() const { return options_; }
  using UsesLM::_parse_structured_output;

 private:
  LMRequestProcessorPtr processor_;
  std::string label_;
  core::Options options_;
};

TEST_F(RequestProcessorTest, FromLMComponentsBuildsTheProcessorFirst) {
  auto builder = std::make_shared<PromptBuilder>("", "x");
  auto lm = invoker("/a");
  auto captioner = UsesLM::from_lm_components<Captioner>(builder, lm, std::string("fmt"));
  ASSERT_NE(captioner->processor(), nullptr);
  EXPECT_EQ(captioner->processor()->prompt_builder(), builder);
  EXPECT_EQ(captioner->processor()->lm_invoker(), lm);
  EXPECT_EQ(captioner->label(), "fmt");

  auto with_options = UsesLM::from_lm_components<Captioner>(builder, lm, core::Options{{"max_retries", 2}});
  EXPECT_EQ(with_options->options().at("max_retries"), core::Value(2));
  EXPECT_THROW(UsesLM::from_lm_components<Captioner>(builder, lm, core::Options{{"lm_request_processor", 1}}),
               core::TypeError);
}

TEST(ParseStructuredOutputTest, ReadsTheFieldOrGivesTheDefault) {
  LMOutput with;
  with.structured_output = core::Mapping{{"audio_transcripts", core::List{1}}};
  LMOutput without;
  without.text = "t";
  core::Value fallback = core::List{};
  EXPECT_EQ(Captioner::_parse_structured_output(lm_output_value(with), "audio_transcripts", fallback),
            core::Value(core::List{1}));
  EXPECT_EQ(Captioner::_parse_structured_output(with, "other", fallback), fallback);
  EXPECT_EQ(Captioner::_parse_structured_output(without, "audio_transcripts", "d"), core::Value("d"));
  EXPECT_EQ(Captioner::_parse_structured_output(core::Value(core::Mapping{{"audio_transcripts", 1}}), "audio_transcripts",
                                                "d"),
            core::Value("d"));
}

}  // namespace
}  // namespace quor::inference

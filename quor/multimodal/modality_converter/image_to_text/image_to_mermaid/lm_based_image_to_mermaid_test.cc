#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/rendered_prompt.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {
namespace {

using core::Json;
using schema::Mermaid;
using schema::TextResult;

constexpr char kFailureLine[] = "Failed to generate mermaid syntax, returning empty string. error=";
const std::string kDiagram = "```mermaid\ngraph TD\nA@{ shape: terminal, label: \"START\"} --> B\n```";

class Subclassed : public LMBasedImageToMermaid {
 public:
  using LMBasedImageToMermaid::LMBasedImageToMermaid;
};

// A loopback chat-completions endpoint behind a real invoker; no request
// leaves the machine.
class LMBasedImageToMermaidTest : public ::testing::Test {
 protected:
  core::Mapping invoker_kwargs(core::RetryConfig retry = testing::fast_retry_config(0)) {
    return {{"model_id", "openai-chat-completions/" + server.url("/api/v1") + ":test-model"},
            {"credentials", "test-key"},
            {"config", core::Mapping{{"retry_config", retry.to_value()}}}};
  }
  std::shared_ptr<LMBasedImageToMermaid> converter(core::Mapping kwargs) {
    return LMBasedImageToMermaid::from_preset("default", &kwargs);
  }
  TextResult convert(LMBasedImageToMermaid& c, core::Options options = {}) {
    return core::syncify(c.convert(png, std::move(options)));
  }
  Json request_body(std::size_t index = 0) const { return Json::parse(server.requests().at(index).body); }

  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
  testing::LogCapture logs{"LMBasedImageToMermaid"};
  const core::Bytes png = testing::make_png(12, 8);
};

TEST_F(LMBasedImageToMermaidTest, TheDefaultPresetSendsItsPromptsAndTheImageAndReturnsTheReply) {
  server.respond_json("POST", "/api/v1/chat/completions", testing::chat_completions_answer(kDiagram));
  auto mermaid = converter(invoker_kwargs());
  TextResult result = convert(*mermaid, {{"diagram_type", "flowchart"}, {"context", "login"}, {"query", "q"}});
  EXPECT_EQ(result.result, kDiagram);
  EXPECT_EQ(result.tag, "mermaid");
  auto metadata = result.metadata.as<Mermaid>();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->diagram_type, "flowchart");
  EXPECT_EQ(metadata->context, "login");

  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer test-key");
  Json body = request_body();
  EXPECT_EQ(body["model"], "test-model");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], testing::rendered_prompt(DEFAULT_SYSTEM_PROMPT));
  const Json& user = body["messages"][1]["content"];
  ASSERT_EQ(user.size(), 2u);
  EXPECT_EQ(user[0]["text"], "image(s) attached.");
  EXPECT_EQ(user[1]["type"], "image_url");
  EXPECT_EQ(user[1]["image_url"]["url"], "data:image/png;base64," + core::base64_encode(png.view()));
  EXPECT_EQ(logs.count(core::ERROR), 0u);
}

TEST_F(LMBasedImageToMermaidTest, OnlyRecordFieldsThePromptNamesBecomeParameters) {
  server.respond_json("POST", "/api/v1/chat/completions", testing::chat_completions_answer("Unsupported"));
  auto invoker = inference::build_lm_invoker(invoker_kwargs());
  auto builder = std::make_shared<inference::PromptBuilder>("Draw Mermaid.", "A {diagram_type}, please.");
  auto mermaid = inference::UsesLM::from_lm_components<LMBasedImageToMermaid>(builder, invoker);
  TextResult result = convert(*mermaid, {{"diagram_type", "sequence"}, {"context", "unused"}});
  EXPECT_EQ(result.result, "Unsupported");
  Json body = request_body();
  EXPECT_EQ(body["messages"][0]["content"], "Draw Mermaid.");
  EXPECT_EQ(body["messages"][1]["content"][0]["text"], "A sequence, please.");
}

TEST_F(LMBasedImageToMermaidTest, TheEmitterGetsTheCallsEvent) {
  server.respond_json("POST", "/api/v1/chat/completions", testing::chat_completions_answer(kDiagram));
  auto emitter = std::make_shared<inference::EventEmitter>();
  std::vector<inference::Event> events;
  emitter->add_handler([&](const inference::Event& e) { events.push_back(e); });
  auto mermaid = converter(invoker_kwargs());
  convert(*mermaid, {{"event_emitter", inference::event_emitter_value(emitter)}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "lm_response");
  EXPECT_EQ(events[0].payload.at("text"), kDiagram);
}

// A failed or timed-out request is an empty diagram, logged with its trace.
TEST_F(LMBasedImageToMermaidTest, FailedRequestsGiveTheEmptyMermaidResultAndOneErrorLine) {
  server.respond("POST", "/api/v1/chat/completions", 500, R"({"error": {"message": "boom"}})", "application/json");
  server.route("POST", "/slow/chat/completions", [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    out.body = testing::chat_completions_answer("late");
    out.content_type = "application/json";
    out.delay_seconds = 60;
  });
  core::Mapping slow = invoker_kwargs(testing::fast_retry_config(0, 0.5));
  slow.set("model_id", "openai-chat-completions/" + server.url("/slow") + ":test-model");
  for (const core::Mapping& kwargs : {invoker_kwargs(), slow}) {
    SCOPED_TRACE(kwargs.at("model_id").as_str());
    logs.clear();
    auto mermaid = converter(kwargs);
    TextResult result = convert(*mermaid, {{"diagram_type", "flowchart"}});
    EXPECT_EQ(result.result, "");
    EXPECT_EQ(result.tag, "mermaid");
    ASSERT_NE(result.metadata.as<Mermaid>(), nullptr);
    std::vector<testing::CapturedLog> records;
    for (const auto& record : logs.records()) {
      if (record.level >= core::WARNING) records.push_back(record);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::ERROR);
    EXPECT_EQ(records[0].logger_name, "LMBasedImageToMermaid");
    EXPECT_EQ(records[0].text.rfind(kFailureLine, 0), 0u) << records[0].text;
    EXPECT_GT(records[0].text.size(), std::string(kFailureLine).size());
    EXPECT_EQ(records[0].text.find("test-key"), std::string::npos);
    EXPECT_NE(records[0].record.exc_info, nullptr);
  }
}

TEST_F(LMBasedImageToMermaidTest, CancellingWhileTheServerWaitsReachesTheCaller) {
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  server.route("POST", "/api/v1/chat/completions", [&](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    asio::post(ctx, [&] { cancel.emit(asio::cancellation_type::terminal); });
    out.body = testing::chat_completions_answer("late");
    out.delay_seconds = 60;
  });
  auto mermaid = converter(invoker_kwargs());
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(
      ctx,
      [&]() -> core::Task<void> {
        try {
          co_await mermaid->convert(png, {});
        } catch (...) {
          error = std::current_exception();
        }
        finished = true;
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ctx.run();
  ASSERT_TRUE(finished);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_EQ(logs.count(core::ERROR), 0u);
}

TEST_F(LMBasedImageToMermaidTest, FromPresetBuildsTheCallingClass) {
  core::Mapping kwargs = invoker_kwargs();
  std::shared_ptr<Subclassed> sub = LMBasedImageToMermaid::from_preset<Subclassed>(std::nullopt, &kwargs);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->lm_request_processor()->lm_invoker()->model_name(), "test-model");
  EXPECT_EQ(sub->lm_request_processor()->prompt_builder()->user_template(), DEFAULT_USER_PROMPT);
}

TEST_F(LMBasedImageToMermaidTest, FromPresetRefusesConstructorOptionsBeforeBuildingAnything) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"temperature", "from_preset() got an unexpected keyword argument 'temperature'"},
      {"lm_request_processor", "from_preset() got multiple values for argument 'lm_request_processor'"}};
  for (const auto& [key, message] : cases) {
    core::Mapping kwargs = {{"credentials", "test-key"}};
    try {
      LMBasedImageToMermaid::from_preset("default", &kwargs, nullptr, {{key, 0.2}});
      FAIL() << key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(kwargs, (core::Mapping{{"credentials", "test-key"}}));
  }
}

TEST(LMBasedImageToMermaidConstructionTest, ANullProcessorIsATypeError) {
  EXPECT_THROW(LMBasedImageToMermaid(nullptr), core::TypeError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid

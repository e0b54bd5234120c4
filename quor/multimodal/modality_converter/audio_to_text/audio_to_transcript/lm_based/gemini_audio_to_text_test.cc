#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/request_processor/fallback_lm_request_processor.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

using core::Value;

static_assert(std::is_same_v<GeminiAudioToText, LMBasedGeminiAudioToText>);

std::shared_ptr<inference::GoogleLMInvoker> google_client(const LMBasedGeminiAudioToText& t) {
  return std::dynamic_pointer_cast<inference::GoogleLMInvoker>(t.client());
}

class GeminiTranscriberTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  testing::WarningCapture warnings;
};

TEST_F(GeminiTranscriberTest, DefaultsBuildAGeminiInvokerWithoutWarnings) {
  LMBasedGeminiAudioToText t;
  auto client = google_client(t);
  ASSERT_TRUE(client);
  EXPECT_EQ(t.client(), t.lm_request_processor()->lm_invoker());
  EXPECT_EQ(client->model_name(), "gemini-3.1-flash-lite");
  EXPECT_EQ(t.model(), "gemini-3.1-flash-lite");
  EXPECT_EQ(client->vertex_options(), (core::Mapping{{"location", "global"}}));
  EXPECT_FALSE(client->uses_vertex_ai());
  EXPECT_FALSE(client->auto_upload());
  EXPECT_EQ(client->config().response_schema, AudioTranscripts::response_schema());
  EXPECT_EQ(client->config().retry.max_retries, 3);
  EXPECT_EQ(client->config().retry.timeout, 300.0);
  EXPECT_EQ(t.system_prompt(), DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(t.user_prompt(), DEFAULT_USER_PROMPT);
  EXPECT_EQ(t.prompt()->system_template(), DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(t.postprocessors().size(), 1u);
  EXPECT_EQ(warnings.size(), 0u);
}

TEST_F(GeminiTranscriberTest, PromptOptionsAndTheirWarnings) {
  auto custom = std::make_shared<inference::PromptBuilder>("S {x}", "U");
  struct Case {
    std::string name;
    GeminiAudioToTextOptions options;
    std::string system_template;
    std::string user_template;
    std::vector<std::string> warned;  // fragments, one per warning
  };
  const std::vector<Case> cases = {
      {"text_prompt", {.prompt = "Transcribe, please.", .system_prompt = "ignored"}, "", "Transcribe, please.",
       {"Passing prompt as str is deprecated. Use PromptBuilder instead."}},
      {"changed_system", {.system_prompt = "Be brief."}, "Be brief.", std::string(DEFAULT_USER_PROMPT),
       {"Passing system_prompt/user_prompt directly is deprecated. Use prompt=PromptBuilder instead."}},
      {"both_changed_warn_once", {.system_prompt = "A", .user_prompt = "B"}, "A", "B",
       {"Passing system_prompt/user_prompt directly is deprecated."}},
      {"builder_wins_silently", {.prompt = custom, .system_prompt = "Be brief."}, "S {x}", "U", {}},
  };
  for (const auto& c : cases) {
    warnings.clear();
    LMBasedGeminiAudioToText t(c.options);
    EXPECT_EQ(t.prompt()->system_template(), c.system_template) << c.name;
    EXPECT_EQ(t.prompt()->user_template(), c.user_template) << c.name;
    EXPECT_EQ(t.system_prompt(), c.system_template) << c.name;
    EXPECT_EQ(t.user_prompt(), c.user_template) << c.name;
    ASSERT_EQ(warnings.size(), c.warned.size()) << c.name;
    for (std::size_t i = 0; i < c.warned.size(); ++i) {
      EXPECT_EQ(warnings.messages()[i].category, core::WarningCategory::DeprecationWarning);
      EXPECT_NE(warnings.texts()[i].find(c.warned[i]), std::string::npos) << warnings.texts()[i];
      EXPECT_NE(warnings.texts()[i].find("0.3.36"), std::string::npos);
      EXPECT_NE(warnings.texts()[i].find("0.4.0"), std::string::npos);
    }
  }
}

TEST_F(GeminiTranscriberTest, TimeOutsAreCheckedBeforeAnythingElse) {
  for (const auto& [timeout, shown] : std::vector<std::pair<Value, std::string>>{{Value(0), "0"}, {Value(-1.5), "-1.5"}}) {
    try {
      LMBasedGeminiAudioToText t({.prompt = "deprecated text", .timeout = timeout});
      FAIL() << shown;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), "timeout must be greater than 0, got " + shown + ".");
    }
  }
  EXPECT_EQ(warnings.size(), 0u);
  LMBasedGeminiAudioToText unlimited({.timeout = nullptr});
  EXPECT_EQ(google_client(unlimited)->config().retry.timeout, std::nullopt);
}

TEST_F(GeminiTranscriberTest, VertexOptionsReachTheInvokerOnlyWhenGiven) {
  LMBasedGeminiAudioToText no_location({.max_retries = 1, .project_id = "proj-9", .location = std::nullopt});
  EXPECT_EQ(google_client(no_location)->vertex_options(), (core::Mapping{{"project_id", "proj-9"}}));
  EXPECT_EQ(google_client(no_location)->config().retry.max_retries, 1);
  // The invoker reads the key file it is given.
  try {
    LMBasedGeminiAudioToText t({.credentials_path = "/nonexistent/quor-key.json"});
    FAIL() << "expected FileNotFoundError";
  } catch (const core::FileNotFoundError& e) {
    EXPECT_NE(e.message().find("/nonexistent/quor-key.json"), std::string::npos);
  }
}

TEST_F(GeminiTranscriberTest, AGivenProcessorIsUsedAsItIs) {
  auto builder = std::make_shared<inference::PromptBuilder>("sys", "usr");
  auto invoker = inference::build_lm_invoker("google/gemini-2.5-pro");
  auto processor = std::make_shared<inference::LMRequestProcessor>(builder, invoker);
  LMBasedGeminiAudioToText t({.prompt = "ignored", .timeout = -1, .lm_request_processor = processor});
  EXPECT_EQ(t.lm_request_processor(), processor);
  EXPECT_EQ(t.client(), invoker);
  EXPECT_EQ(t.model(), "gemini-3.1-flash-lite");
  EXPECT_EQ(t.system_prompt(), "sys");
  EXPECT_EQ(t.user_prompt(), "usr");
  EXPECT_EQ(warnings.size(), 0u);
}

TEST_F(GeminiTranscriberTest, ComponentsAndPresetsGoThroughAFallbackProcessor) {
  auto builder = std::make_shared<inference::PromptBuilder>("sys", "usr");
  auto invoker = inference::build_lm_invoker("google/gemini-2.5-pro");
  auto spare = std::make_shared<inference::LMRequestProcessor>(builder, invoker);
  auto t = LMBasedGeminiAudioToText::from_lm_components(builder, invoker, {spare}, {.model = "m"});
  auto fallback = std::dynamic_pointer_cast<inference::FallbackLMRequestProcessor>(t->lm_request_processor());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->fallback_lmrp(), (std::vector<inference::LMRequestProcessorPtr>{spare}));
  EXPECT_EQ(t->model(), "m");
  EXPECT_THROW(LMBasedGeminiAudioToText::from_lm_components(builder, invoker, {}, {.lm_request_processor = spare}),
               core::TypeError);

  auto preset = LMBasedGeminiAudioToText::from_preset(Value("gemini"), {}, {}, {},
                                                      {.postprocessors = std::vector<Postprocessor>{}});
  static_assert(std::is_same_v<decltype(preset), std::shared_ptr<LMBasedGeminiAudioToText>>);
  EXPECT_TRUE(std::dynamic_pointer_cast<inference::FallbackLMRequestProcessor>(preset->lm_request_processor()));
  EXPECT_TRUE(preset->postprocessors().empty());
  EXPECT_EQ(preset->client()->model_id().to_string(), "google/gemini-3.1-flash-lite");
  EXPECT_EQ(preset->system_prompt(), DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(warnings.size(), 0u);
}

TEST_F(GeminiTranscriberTest, APositionalKeyTranscribesEndToEnd) {
  testing::LoopbackServer gemini;
  gemini.respond_json(
      "POST", "/v1beta/models/gemini-3.1-flash-lite:generateContent",
      R"({"candidates": [{"content": {"parts": [{"text": "{\"audio_transcripts\": [{\"text\": \"ok\", \"start_time\": 105, \"end_time\": 130}]}"}]}}]})");
  env.set("GOOGLE_GEMINI_BASE_URL", gemini.url("/"));
  GeminiAudioToText t(GeminiAudioToTextOptions{"AIza-positional", "gemini-3.1-flash-lite"});
  AudioToTextRequest request{.audio_source = Value(testing::make_wav(0.1))};
  std::vector<core::AudioTranscript> out = core::syncify(t.convert(std::move(request)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start_time, 65.0);
  EXPECT_EQ(out[0].end_time, 90.0);
  ASSERT_EQ(gemini.request_count(), 1u);
  EXPECT_EQ(gemini.requests()[0].header("x-goog-api-key"), "AIza-positional");
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based

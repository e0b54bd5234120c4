#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/rendered_prompt.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

TEST(VideoCaptionPrompts, TheTemplatesAsTheModelIsToSeeThem) {
  const std::optional<std::vector<std::string>> stored = testing::prompt_lines(DEFAULT_SYSTEM_PROMPT);
  ASSERT_TRUE(stored.has_value()) << "every line ends with a line feed";
  const std::vector<std::string>& system = *stored;
  ASSERT_EQ(system.size(), 64u);  // the leading line feed, then 63 lines
  EXPECT_EQ(system[0], "");
  EXPECT_EQ(system[1], "<INSTRUCTIONS>");
  EXPECT_EQ(system[7],
            "- For each event segment, produce {number_of_captions} captions in {language} (each caption describes a "
            "specific sub-moment within that segment).");
  EXPECT_EQ(system[17], "```json");
  EXPECT_EQ(system[18], "{{");
  EXPECT_EQ(system[19], R"(  "video_summary": "Ringkasan singkat video",)");
  EXPECT_EQ(system[37], "       ],");
  EXPECT_EQ(system[52], R"(      "transcripts": [...],)");
  EXPECT_EQ(system[61], "}}");
  EXPECT_EQ(system[62], "</OUTPUT_FORMAT>");
  EXPECT_EQ(system[63], "</INSTRUCTIONS>");
  // The json fence is opened and never closed.
  EXPECT_EQ(std::string(DEFAULT_SYSTEM_PROMPT).find("```", std::string(DEFAULT_SYSTEM_PROMPT).find("```json") + 3),
            std::string::npos);
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.size(), 2531u);

  EXPECT_EQ(testing::prompt_lines(DEFAULT_USER_PROMPT),
            (std::vector<std::string>{"", "<INPUT_STRUCTURE>", "Title: {text_one_liner}", "Content: {text_context}",
                                      "Main Video Filename: {filename}", "Metadata: {media_metadata}",
                                      "Injected Domain Knowledge: {domain_knowledge}", "</INPUT_STRUCTURE>"}));
}

class VideoCaptionPresetTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{std::string(DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV), std::nullopt},
                          {"GOOGLE_API_KEY", "AIza-test"},
                          {"OPENAI_API_KEY", "sk-test"}}};
};

TEST_F(VideoCaptionPresetTest, TheDefaultPresetAndItsPromptBuilder) {
  VideoCaptionPreset preset = get_preset_video_to_caption(std::nullopt);
  VideoCaptionPreset named = get_preset_video_to_caption("default");
  EXPECT_EQ(preset.lm_invoker->model_id().to_string(), "google/gemini-2.5-flash");
  EXPECT_EQ(preset.lm_invoker->config().retry.timeout, 60.0);
  EXPECT_EQ(preset.lm_invoker->config().output_transformer, "json");
  EXPECT_EQ(preset.prompt_builder->system_template(), DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(preset.prompt_builder->user_template(), DEFAULT_USER_PROMPT);
  EXPECT_EQ(preset.prompt_builder->prompt_key_set(),
            (std::set<std::string>{"domain_knowledge", "filename", "language", "media_metadata", "number_of_captions",
                                   "text_context", "text_one_liner"}));
  EXPECT_EQ(named.prompt_builder->system_template(), DEFAULT_SYSTEM_PROMPT);
  EXPECT_NE(named.lm_invoker, preset.lm_invoker);  // nothing is cached

  const core::Mapping builder_options{{"key_defaults", core::Mapping{{"speaker", "host"}}}};
  EXPECT_EQ(get_preset_video_to_caption("default", nullptr, &builder_options).prompt_builder->key_defaults(),
            (core::Mapping{{"speaker", "host"}}));
  const core::Mapping duplicate{{"user_template", "x"}};
  EXPECT_THROW(get_preset_video_to_caption("default", nullptr, &duplicate), core::TypeError);
}

TEST_F(VideoCaptionPresetTest, FramesAreSampledAtOneFramePerSecondWhenGStreamerIsAvailable) {
  {
    core::ScopedUnavailablePackages no_gstreamer({"gi"});
    EXPECT_EQ(get_preset_video_to_caption("default").transform, std::nullopt);
  }
  if (!media_toolkit::processor::GST_AVAILABLE) GTEST_SKIP() << "GStreamer is not available";
  const std::optional<TransformList> first = get_preset_video_to_caption("default").transform;
  const std::optional<TransformList> second = get_preset_video_to_caption("default").transform;
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  auto sampler = std::dynamic_pointer_cast<media_toolkit::processor::GstFrameSamplingProcessor>(first->front());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->sampling_config().default_target_fps, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->front(), first->front());  // a new processor on every call
}

TEST_F(VideoCaptionPresetTest, TheModelIdComesFromTheCallerThenTheEnvironment) {
  const auto model_of = [](const core::Mapping* kwargs) {
    return get_preset_video_to_caption("default", kwargs).lm_invoker->model_id().to_string();
  };
  EXPECT_EQ(model_of(nullptr), "google/gemini-2.5-flash");
  env.set(std::string(DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV), "");
  EXPECT_EQ(model_of(nullptr), "google/gemini-2.5-flash");
  env.set(std::string(DEFAULT_VIDEO_CAPTIONING_MODEL_ID_ENV), "google/gemini-2.5-pro");
  EXPECT_EQ(model_of(nullptr), "google/gemini-2.5-pro");
  const core::Mapping empty_id{{"model_id", ""}};
  EXPECT_EQ(model_of(&empty_id), "google/gemini-2.5-pro");
  const core::Mapping caller{{"model_id", "openai/gpt-4.1-mini"}};
  EXPECT_EQ(model_of(&caller), "openai/gpt-4.1-mini");
}

TEST_F(VideoCaptionPresetTest, TheCallersConfigReplacesTheDefaultAndIsNeverChanged) {
  const core::Mapping empty_config{{"config", core::Mapping{}}};
  EXPECT_EQ(get_preset_video_to_caption("default", &empty_config).lm_invoker->config().retry.timeout, 60.0);

  const core::Mapping own{{"config", core::Mapping{{"default_hyperparameters", core::Mapping{{"temperature", 0.1}}},
                                                   {"retry_config", testing::fast_retry_config(1, 7.0).to_value()}}},
                          {"output_transformer", "none"},
                          {"credentials", "AIza-other"}};
  const core::Mapping before = own;
  VideoCaptionPreset preset = get_preset_video_to_caption("default", &own);
  EXPECT_EQ(preset.lm_invoker->config().retry.timeout, 7.0);
  EXPECT_EQ(preset.lm_invoker->config().output_transformer, "");
  EXPECT_EQ(preset.lm_invoker->config().default_hyperparameters, (core::Mapping{{"temperature", 0.1}}));
  EXPECT_EQ(own, before);

  const core::Mapping not_a_mapping{{"config", "fast"}};
  EXPECT_THROW(get_preset_video_to_caption("default", &not_a_mapping), core::TypeError);
}

TEST_F(VideoCaptionPresetTest, OtherPresetNamesAreAConfigurationError) {
  for (const char* name : {"Default", "fast", ""}) {
    SCOPED_TRACE(name);
    try {
      get_preset_video_to_caption(name);
      ADD_FAILURE() << "no error";
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_STREQ(e.what(), "Video caption preset factory needs a valid preset_name. Use \"default\".");
      EXPECT_EQ(e.code(), "QUOR-MM-INVALID-CONFIG");
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("configure"));
      EXPECT_EQ(e.debug_info.at("modality"), core::Value("video"));
    }
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption

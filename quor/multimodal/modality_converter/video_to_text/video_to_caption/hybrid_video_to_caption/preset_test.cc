#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/parse_json.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/backend.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/test_flow_components.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/openai_audio_server.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset {
namespace {

using core::Value;

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

TEST(TasmirTemplateTest, OneParagraphOpeningOnTheFileAndEndingInSixteenKeywords) {
  const std::string text(TASMIR_TRANSCRIBER_PROMPT_TEMPLATE);
  EXPECT_TRUE(core::starts_with(text, "Context: The following audio is from the file '{clean_filename}'."));
  EXPECT_EQ(core::template_fields(text), std::vector<std::string>{"clean_filename"});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("the client company"), std::string::npos);
  EXPECT_NE(text.find("its production machine"), std::string::npos);

  const std::vector<std::string> halves = split(text, "keywords: ");
  ASSERT_EQ(halves.size(), 2u);
  const std::vector<std::string> keywords = split(halves[1], ", ");
  EXPECT_EQ(keywords.size(), 16u);
  for (const char* term : {"support rail", "compacting disc", "feed air"})
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), term), keywords.end()) << term;
  int coded = 0;
  for (const auto& k : keywords) {
    EXPECT_EQ(core::py_strip(k), k);
    EXPECT_FALSE(k.empty());
    if (core::starts_with(k, "button ") || core::starts_with(k, "switch ")) ++coded;
  }
  EXPECT_GE(coded, 2);
  EXPECT_EQ(core::format_template(text, {{"clean_filename", core::Value("talk")}}).rfind(
                "Context: The following audio is from the file 'talk'.", 0),
            0u);
}

TEST(PresetEnvironmentTest, BothModelIdsAreReadOnceAtTheModulesFirstUse) {
  const std::optional<std::string> video = DEFAULT_VIDEO_CAPTIONING_MODEL_ID();
  const std::optional<std::string> transcriber = DEFAULT_TRANSCRIBER_MODEL_ID();
  ::quor::testing::ScopedEnv env{{{"DEFAULT_VIDEO_CAPTIONING_MODEL_ID", "google/changed-later"},
                                  {std::string(DEFAULT_TRANSCRIBER_MODEL_ID_ENV), "openai/changed-later"}}};
  EXPECT_EQ(DEFAULT_VIDEO_CAPTIONING_MODEL_ID(), video);
  EXPECT_EQ(DEFAULT_TRANSCRIBER_MODEL_ID(), transcriber);
}


// ---- The factory ----

class PresetFactoryTest : public ::testing::Test {
 protected:
  core::Mapping whisper_kwargs() const {
    return {{"model_id", "openai/whisper-1"}, {"base_url", audio.base_url()}, {"api_key", "test-key"}};
  }
  ::quor::testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}}};
  ::quor::testing::OpenAIAudioServer audio;
};

TEST_F(PresetFactoryTest, PresetNamesAreExactTexts) {
  const std::string unknown =
      "Hybrid video caption preset factory needs a valid preset_name. Use e2e_lm_only, e2e_audio_driven, or "
      "tasmir_e2e_audio_driven.";
  const core::Mapping ignored{{"model_id", "x"}};
  for (const std::optional<core::EnumArg<HybridPreset>>& name :
       std::vector<std::optional<core::EnumArg<HybridPreset>>>{std::nullopt, "E2E_LM_ONLY", "E2e_lm_only", "other"}) {
    ::quor::testing::LogCapture logs(PRESET_LOGGER_NAME);
    try {
      get_preset_hybrid_video_to_caption(name, &ignored, &ignored, &ignored, &ignored, &ignored);
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()), unknown);
      EXPECT_EQ(e.debug_info.at("stage"), Value("configure"));
      EXPECT_FALSE(e.cause());
    }
    EXPECT_EQ(logs.size(), 0u) << "nothing is logged for an unknown name";
  }
  const core::Mapping whisper = whisper_kwargs();
  const HybridPresetConfig audio_driven =
      get_preset_hybrid_video_to_caption(HybridPreset::E2E_AUDIO_DRIVEN, nullptr, nullptr, nullptr, &whisper);
  EXPECT_EQ(audio_driven.pipeline_mode->text(), "e2e_comprehensive");
  ASSERT_TRUE(audio_driven.video_captioner && audio_driven.image_captioner && audio_driven.transcriber);
  EXPECT_EQ(*audio_driven.video_captioner, nullptr);
  EXPECT_EQ(*audio_driven.image_captioner, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<audio_to_text::audio_to_transcript::asr::promptable_asr::ASRBasedOpenAIAudioToText>(
                *audio_driven.transcriber),
            nullptr);
  EXPECT_FALSE(audio_driven.segmenter || audio_driven.keyframe_extractor);
  EXPECT_EQ(audio.server().request_count(), 0u) << "building sends nothing";
}

TEST_F(PresetFactoryTest, OptionsAPresetDoesNotReadDrawOneWarningEach) {
  const core::Mapping some{{"k", 1}}, none;
  struct Case {
    const char* preset;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"e2e_lm_only",
       {"Preset 'e2e_lm_only' ignores `image_captioner_kwargs`.", "Preset 'e2e_lm_only' ignores `segmenter_kwargs`.",
        "Preset 'e2e_lm_only' ignores `transcriber_kwargs`.", "Preset 'e2e_lm_only' ignores `keyframe_extractor_kwargs`."}},
      {"e2e_audio_driven",
       {"Preset 'e2e_audio_driven' ignores `video_captioner_kwargs`.",
        "Preset 'e2e_audio_driven' ignores `image_captioner_kwargs`.",
        "Preset 'e2e_audio_driven' ignores `segmenter_kwargs`.",
        "Preset 'e2e_audio_driven' ignores `keyframe_extractor_kwargs`."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const bool lm_only = std::string(c.preset) == "e2e_lm_only";
    const core::Mapping transcriber = lm_only ? some : whisper_kwargs();
    const core::Mapping video = lm_only ? core::Mapping{{"lm_invoker_kwargs", core::Mapping{{"model_id", "google/gemini-2.5-flash"}, {"credentials", "k"}}}} : some;
    {
      ::quor::testing::LogCapture logs(PRESET_LOGGER_NAME);
      const HybridPresetConfig config =
          get_preset_hybrid_video_to_caption(c.preset, &video, &some, &some, &transcriber, &some);
      EXPECT_EQ(logs.texts_at(core::WARNING), c.warnings);
      if (!lm_only) {
        EXPECT_EQ(*config.video_captioner, nullptr) << "ignored, not built";
      }
    }
    ::quor::testing::LogCapture quiet(PRESET_LOGGER_NAME);
    const core::Mapping* video_or_none = lm_only ? &video : &none;
    const core::Mapping* transcriber_or_none = lm_only ? &none : &transcriber;
    get_preset_hybrid_video_to_caption(c.preset, video_or_none, &none, nullptr, transcriber_or_none, &none);
    EXPECT_EQ(quiet.size(), 0u) << "empty and absent mappings draw nothing";
  }
}

TEST_F(PresetFactoryTest, TranscriberFailuresAreReportedWhole) {
  struct Case {
    const char* name;
    core::Mapping kwargs;
    const char* message;
    const char* error_type;  // "" for none
  };
  auto with = [&](std::string key, Value value) {
    core::Mapping m = whisper_kwargs();
    m.set(std::move(key), std::move(value));
    return m;
  };
  const Case cases[] = {
      {"no model id anywhere", {{"api_key", "k"}},
       "Hybrid video caption preset factory needs a valid transcriber_kwargs.model_id. Pass "
       "transcriber_kwargs={\"model_id\": ...} or set DEFAULT_TRANSCRIBER_MODEL_ID.", ""},
      {"an empty model id", {{"model_id", ""}},
       "Hybrid video caption preset factory needs a valid transcriber_kwargs.model_id. Pass "
       "transcriber_kwargs={\"model_id\": ...} or set DEFAULT_TRANSCRIBER_MODEL_ID.", ""},
      {"no provider", {{"model_id", "whisper"}},
       "Hybrid video caption preset factory needs a valid transcriber_kwargs.model_id. Use the provider/model "
       "format, such as google/gemini-2.5-flash.", "ValueError"},
      {"a repeated builder argument", with("source_modality", "audio"),
       "Hybrid video caption preset factory needs a valid transcriber_kwargs. Pass only options the selected "
       "transcriber accepts, then try again.", "TypeError"},
      {"an option the class does not take", with("bogus", 1),
       "Hybrid video caption preset factory needs a valid transcriber_kwargs. Pass only options the selected "
       "transcriber accepts, then try again.", "TypeError"},
      {"a bad option value", with("base_url", "ftp://127.0.0.1/x"),
       "Hybrid video caption preset factory needs a valid transcriber_kwargs. Check the transcriber model ID and "
       "option values, then try again.", "ValueError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Mapping before = c.kwargs;
    try {
      get_preset_hybrid_video_to_caption("e2e_audio_driven", nullptr, nullptr, nullptr, &c.kwargs);
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      if (*c.error_type) {
        EXPECT_EQ(e.debug_info.at("error_type"), Value(c.error_type));
        EXPECT_TRUE(e.cause());
      } else {
        EXPECT_EQ(e.debug_info.at("error_type"), Value("ComponentConfigError")) << "the family's own default";
        EXPECT_FALSE(e.cause());
      }
      for (const auto& [key, value] : e.debug_info) EXPECT_NE(core::py_str(value), "whisper") << key;
    }
    EXPECT_EQ(c.kwargs, before) << "the caller's mapping is unchanged";
  }
  core::ScopedUnavailablePackages no_client({"openai"});
  try {
    const core::Mapping whisper = whisper_kwargs();
    get_preset_hybrid_video_to_caption("e2e_audio_driven", nullptr, nullptr, nullptr, &whisper);
    ADD_FAILURE();
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The selected openai transcriber backend is unavailable. Install the SDK extra for this provider, or "
              "select a model ID from another provider.");
    EXPECT_EQ(e.debug_info.at("error_type"), Value("ImportError"));
  }
}

TEST_F(PresetFactoryTest, TheClientPresetReplacesAPromptableTranscribersPrompt) {
  const core::Mapping kwargs = whisper_kwargs();
  const HybridPresetConfig config =
      get_preset_hybrid_video_to_caption("tasmir_e2e_audio_driven", nullptr, nullptr, nullptr, &kwargs);
  auto whisper = std::dynamic_pointer_cast<audio_to_text::audio_to_transcript::asr::promptable_asr::ASRBasedOpenAIAudioToText>(
      *config.transcriber);
  ASSERT_NE(whisper, nullptr);
  const auto prompt = whisper->prompt();
  const auto* builder = std::get_if<std::shared_ptr<const inference::PromptBuilder>>(&prompt);
  ASSERT_TRUE(builder && *builder);
  EXPECT_EQ((*builder)->user_template(), TASMIR_TRANSCRIBER_PROMPT_TEMPLATE);
  EXPECT_EQ((*builder)->system_template(), "");
}

TEST_F(PresetFactoryTest, LmOnlyBuildsTheVideoCaptionerFromItsPresetWithTheCallersOptions) {
  const core::Mapping video{{"lm_invoker_kwargs", core::Mapping{{"model_id", "google/gemini-2.5-flash"}, {"credentials", "k"}}},
                            {"max_retries", 4}};
  const core::Mapping before = video;
  const HybridPresetConfig config = get_preset_hybrid_video_to_caption("e2e_lm_only", &video);
  EXPECT_EQ(config.pipeline_mode->text(), "direct_lm_caption");
  ASSERT_TRUE(config.video_captioner);
  EXPECT_NE(std::dynamic_pointer_cast<LMBasedVideoToCaption>(*config.video_captioner), nullptr);
  EXPECT_FALSE(config.image_captioner || config.transcriber) << "those keys are absent";
  EXPECT_EQ(video, before);

  core::Mapping colliding = video;
  colliding.set("preset_name", "default");
  try {
    get_preset_hybrid_video_to_caption("e2e_lm_only", &colliding);
    ADD_FAILURE();
  } catch (const core::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "from_preset() got multiple values for keyword argument 'preset_name'");
  }
}

TEST_F(PresetFactoryTest, FromPresetLaysTheCallersComponentsAndModeOverThePresets) {
  auto transcriber = std::make_shared<testing::RecordingTranscriber>();
  auto captioner = HybridVideoToCaption::from_preset<>(
      std::nullopt,
      {{"video_captioner_kwargs",
        core::Mapping{{"lm_invoker_kwargs", core::Mapping{{"model_id", "google/gemini-2.5-flash"}, {"credentials", "k"}}}}}},
      {.transcriber = transcriber, .pipeline_mode = PipelineMode::E2E_COMPREHENSIVE});
  EXPECT_EQ(captioner->pipeline_mode, "e2e_comprehensive");
  EXPECT_EQ(captioner->transcriber, transcriber);
  EXPECT_NE(captioner->video_captioner, nullptr);
  EXPECT_EQ(captioner->image_captioner, nullptr);

  ::quor::testing::LogCapture logs("HybridVideoToCaption");
  HybridVideoToCaption::from_preset<>("e2e_audio_driven", {{"transcriber_kwargs", whisper_kwargs()}, {"lm_invoker_kwargs", core::Mapping{}}});
  EXPECT_EQ(logs.texts_at(core::WARNING), std::vector<std::string>{"Ignoring unknown keyword arguments: lm_invoker_kwargs."});
  EXPECT_THROW(HybridVideoToCaption::from_preset<>("e2e_audio_driven", {{"transcriber_kwargs", 5}}), core::TypeError);
}

// Run by its own ctest entry, which sets both variables before the process
// starts; skipped in the ordinary run.
TEST(PresetLoadEnvironmentTest, ThePresetsTakeTheModelIdsReadAtLoad) {
  if (!DEFAULT_VIDEO_CAPTIONING_MODEL_ID() || !DEFAULT_TRANSCRIBER_MODEL_ID())
    GTEST_SKIP() << "needs DEFAULT_VIDEO_CAPTIONING_MODEL_ID and DEFAULT_TRANSCRIBER_MODEL_ID set at start";
  if (!media_toolkit::processor::GST_AVAILABLE) GTEST_SKIP() << "GStreamer is not available";
  ::quor::testing::LoopbackServer chat;
  chat.respond_json("POST", "/v1/chat/completions",
                    ::quor::testing::chat_completions_answer(R"({"video_summary": "from the env model", "segments": []})"));
  ::quor::testing::ScopedEnv env{{{"OPENAI_BASE_URL", chat.url("/v1")}, {"OPENAI_API_KEY", "test-key"}}};

  auto captioner = HybridVideoToCaption::from_preset<>();
  const schema::TextResult result =
      core::syncify(captioner->convert(Value(::quor::testing::make_video_mp4(2.0)), {}));
  EXPECT_EQ(result.result, "from the env model");
  ASSERT_EQ(chat.request_count(), 1u);
  EXPECT_EQ(core::parse_json(chat.requests()[0].body)["model"], DEFAULT_VIDEO_CAPTIONING_MODEL_ID()->substr(
                                                                    DEFAULT_VIDEO_CAPTIONING_MODEL_ID()->find('/') + 1));

  ::quor::testing::OpenAIAudioServer audio;
  const core::Mapping kwargs{{"model_id", ""}, {"base_url", audio.base_url()}, {"api_key", "test-key"}};
  const HybridPresetConfig config = get_preset_hybrid_video_to_caption("e2e_audio_driven", nullptr, nullptr, nullptr, &kwargs);
  EXPECT_NE(std::dynamic_pointer_cast<audio_to_text::audio_to_transcript::asr::promptable_asr::ASRBasedOpenAIAudioToText>(
                *config.transcriber),
            nullptr);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset

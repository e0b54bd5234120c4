#include "quor/multimodal/builder/helper/build_converter_strategy.h"

#include <gtest/gtest.h>

#include <atomic>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::builder::helper {
namespace {

using core::Mapping;
using core::Value;
using S = ModalityConverterBuildStrategy;
using A = ModalityConverterApproach;
using modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr::ASRBasedQwenAudioToText;
using modality_converter::audio_to_text::audio_to_transcript::transcript_fetch::FetchBasedYouTubeAudioToText;
using modality_converter::image_to_text::image_to_caption::LMBasedImageToCaption;

constexpr std::string_view kLogger = "quor_multimodal.builder.helper.build_converter_strategy";

TEST(DetermineBuildStrategyTest, LmrpConfigThenPresetThenKwargs) {
  struct Case {
    std::optional<std::string> preset;
    core::Options kwargs;
    std::string_view expected;
  };
  const Case cases[] = {
      {"default", {{"lmrp_config", Mapping{{"model_id", "openai/m"}}}}, "lmrp"},
      {std::nullopt, {{"lmrp_config", Mapping{{"model_id", "openai/m"}}}}, "lmrp"},
      {"default", {{"lmrp_config", Mapping{}}}, "preset"},
      {"default", {{"lmrp_config", Value()}}, "preset"},
      {" default ", {}, "preset"},
      {"   ", {}, "kwargs"},
      {"", {}, "kwargs"},
      {std::nullopt, {{"api_key", "k"}}, "kwargs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset.value_or("<none>"));
    EXPECT_EQ(determine_build_strategy(c.preset, c.kwargs).value(), c.expected);
  }
}

TEST(BuildConfigFromParamsTest, MakesTheRecordOfEachStrategyFromMemberOrText) {
  const core::Options kwargs{{"lmrp_config", Mapping{{"model_id", "openai/m"}}}, {"formatter", Value()}};
  const core::Options before = kwargs;
  for (const StrategyArg& preset_strategy : {StrategyArg(S::PRESET), StrategyArg("preset")}) {
    const ConverterBuildConfig config = build_config_from_params(preset_strategy, " p ", kwargs);
    const auto& record = std::get<PresetBuildConfig>(config);
    EXPECT_EQ(record.preset, " p ");
    EXPECT_EQ(record.extra_kwargs, kwargs);
  }
  EXPECT_EQ(std::get<PresetBuildConfig>(build_config_from_params(S::PRESET, "", {})).preset, "");

  for (const StrategyArg& lmrp : {StrategyArg(S::LMRP), StrategyArg("lmrp")}) {
    const auto record = std::get<LMRPBuildConfig>(build_config_from_params(lmrp, std::nullopt, kwargs));
    EXPECT_EQ(record.lmrp_config, (Mapping{{"model_id", "openai/m"}}));
    EXPECT_EQ(record.extra_kwargs, (core::Options{{"formatter", Value()}}));
  }
  EXPECT_TRUE(std::get<LMRPBuildConfig>(build_config_from_params(S::LMRP, std::nullopt, {{"lmrp_config", Mapping{}}}))
                  .lmrp_config.empty());

  for (const StrategyArg& plain : {StrategyArg(S::KWARGS), StrategyArg("kwargs")}) {
    // The configuration entry stays among the constructor options.
    EXPECT_EQ(std::get<KwargsBuildConfig>(build_config_from_params(plain, "p", kwargs)).kwargs, kwargs);
  }
  EXPECT_EQ(kwargs, before);
}

TEST(BuildConfigFromParamsTest, RefusesMissingInputsAndUnknownStrategies) {
  struct Case {
    StrategyArg strategy;
    std::optional<std::string> preset;
    core::Options kwargs;
    std::string message;
  };
  const Case cases[] = {
      {S::PRESET, std::nullopt, {}, "Preset is required for PRESET strategy"},
      {S::LMRP, "p", {}, "lmrp_config is required for LMRP strategy"},
      {S::LMRP, "p", {{"lmrp_config", Value()}}, "lmrp_config is required for LMRP strategy"},
      {"PRESET", "p", {},
       "Unsupported strategy: PRESET. Supported: [<ModalityConverterBuildStrategy.PRESET: 'preset'>, "
       "<ModalityConverterBuildStrategy.LMRP: 'lmrp'>, <ModalityConverterBuildStrategy.KWARGS: 'kwargs'>]"},
      {"magic", std::nullopt, {},
       "Unsupported strategy: magic. Supported: [<ModalityConverterBuildStrategy.PRESET: 'preset'>, "
       "<ModalityConverterBuildStrategy.LMRP: 'lmrp'>, <ModalityConverterBuildStrategy.KWARGS: 'kwargs'>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      build_config_from_params(c.strategy, c.preset, c.kwargs);
      ADD_FAILURE() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(build_config_from_params(S::LMRP, std::nullopt, {{"lmrp_config", "not a mapping"}}), core::TypeError);
}

TEST(BuildRecordsTest, KwargsAndPresetBuildsOnRealClasses) {
  testing::LogCapture log{kLogger};
  // No options: the class's own defaults.
  ConverterPtr built = KwargsBuildConfig{}.build(FetchBasedYouTubeAudioToText::descriptor());
  auto youtube = std::dynamic_pointer_cast<FetchBasedYouTubeAudioToText>(built);
  ASSERT_TRUE(youtube);
  EXPECT_FALSE(youtube->allow_non_preferred_lang_ids);

  built = KwargsBuildConfig{.kwargs = {{"allow_non_preferred_lang_ids", true}, {"proxy", "http://127.0.0.1:9"}}}.build(
      FetchBasedYouTubeAudioToText::descriptor());
  youtube = std::dynamic_pointer_cast<FetchBasedYouTubeAudioToText>(built);
  ASSERT_TRUE(youtube);
  EXPECT_TRUE(youtube->allow_non_preferred_lang_ids);
  EXPECT_EQ(youtube->proxy, "http://127.0.0.1:9");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Building converter with kwargs '{}'",
                             "Building converter with kwargs '{'allow_non_preferred_lang_ids': 'REDACTED', "
                             "'proxy': 'REDACTED'}'"}));

  log.clear();
  try {
    PresetBuildConfig{.preset = "default"}.build(ASRBasedQwenAudioToText::descriptor());
    ADD_FAILURE() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(),
              "Class ASRBasedQwenAudioToText does not support the PRESET build strategy because it lacks a "
              "'from_preset' method. Use KWARGS or LMRP strategy instead.");
  }
  EXPECT_EQ(log.size(), 0u);
}

// A chat-completions server that fails its first `failures` requests with 500.
struct FlakyChatServer {
  explicit FlakyChatServer(int failures) {
    server.route("POST", "/api/v1/chat/completions", [this, failures](const auto&, testing::ScriptedResponse& r) {
      if (calls++ < failures) {
        r.status = 500;
        r.body = R"({"error": {"message": "busy"}})";
      } else {
        r.body = testing::chat_completions_answer(R"({"captions": ["a small square"]})");
      }
      r.content_type = "application/json";
    });
  }
  std::string model_id() const { return "openai-chat-completions/" + server.url("/api/v1") + ":test-model"; }

  testing::LoopbackServer server;
  std::atomic<int> calls{0};
};

TEST(BuildRecordsTest, LmrpBuildTurnsTheRetryMappingIntoARecordOnACopy) {
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}}};
  testing::LogCapture log{kLogger};
  FlakyChatServer chat(1);
  const Mapping retry{{"max_retries", 1}};
  const Mapping lmrp_config{{"model_id", chat.model_id()},
                            {"credentials", "sk-test-secret"},
                            {"config", Mapping{{"retry_config", retry}}},
                            {"user_template", "Describe the picture."}};
  const LMRPBuildConfig record{.lmrp_config = lmrp_config};
  ConverterPtr converter = record.build(LMBasedImageToCaption::descriptor());
  ASSERT_TRUE(std::dynamic_pointer_cast<LMBasedImageToCaption>(converter));
  const schema::TextResult result = core::syncify(converter->convert(Value(testing::make_png(8, 8)), {}));
  EXPECT_EQ(result.result, "a small square");
  // One failure, one retry.
  EXPECT_EQ(chat.server.request_count(), 2u);
  EXPECT_EQ(chat.server.requests()[0].header("Authorization"), "Bearer sk-test-secret");
  // The caller's configuration keeps its retry mapping, so a second build works alike.
  EXPECT_EQ(record.lmrp_config, lmrp_config);
  EXPECT_TRUE(record.lmrp_config.at("config").as_mapping().at("retry_config").is_mapping());
  EXPECT_TRUE(std::dynamic_pointer_cast<LMBasedImageToCaption>(record.build(LMBasedImageToCaption::descriptor())));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log.texts()[0].find("Building converter with lmrp_config: '{"), std::string::npos);
  EXPECT_EQ(log.texts()[0].find("sk-test-secret"), std::string::npos);
}

TEST(BuildRecordsTest, LmrpBuildRefusals) {
  const Mapping base{{"model_id", "openai/gpt-4o-mini"}, {"credentials", "k"}};
  testing::LogCapture log{kLogger};
  // Without "config" nothing is added; a null retry setting goes on as it is.
  for (const Mapping& config : {base, [&] {
         Mapping m = base;
         m.set("config", Mapping{{"retry_config", Value()}});
         return m;
       }()}) {
    EXPECT_TRUE(LMRPBuildConfig{.lmrp_config = config}.build(LMBasedImageToCaption::descriptor()));
  }
  EXPECT_EQ(log.texts()[0], "Building converter with lmrp_config: '{'model_id': 'openai/gpt-4o-mini', 'credentials': "
                            "'REDACTED'}'");
  log.clear();
  struct Case {
    std::string what;
    Mapping lmrp_config;
    core::Options extra;
  };
  const Case cases[] = {
      {"config not a mapping", Mapping{{"model_id", "openai/m"}, {"config", "fast"}}, {}},
      {"retry_config not a mapping", Mapping{{"model_id", "openai/m"}, {"config", Mapping{{"retry_config", 3}}}}, {}},
      {"processor given twice", base, {{"lm_request_processor", Value()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LMRPBuildConfig record{.lmrp_config = c.lmrp_config, .extra_kwargs = c.extra};
    EXPECT_THROW(record.build(LMBasedImageToCaption::descriptor()), core::TypeError);
  }
  // Refused before anything is built or logged, except the repeated processor.
  EXPECT_EQ(log.size(), 1u);
  try {
    LMRPBuildConfig{.lmrp_config = base, .extra_kwargs = {{"lm_request_processor", Value()}}}.build(
        LMBasedImageToCaption::descriptor());
  } catch (const core::TypeError& e) {
    EXPECT_EQ(e.message(), "LMBasedImageToCaption() got multiple values for keyword argument 'lm_request_processor'");
  }
}

TEST(CoerceModelIdTest, RecordsPassTextsAreParsedLeniently) {
  const inference::ModelId record{.provider = "qwen", .path = std::nullopt, .name = "asr"};
  EXPECT_EQ(_coerce_model_id(record), record);
  EXPECT_EQ(_coerce_model_id(std::string("openai/whisper-1")), inference::ModelId::from_string("openai/whisper-1"));
  // A provider the inference library does not know survives as text.
  EXPECT_EQ(_coerce_model_id(std::string("prosa/stt-general")),
            (inference::ModelId{.provider = "prosa", .path = std::nullopt, .name = "stt-general"}));
  EXPECT_EQ(_coerce_model_id(std::string("qwen/http://127.0.0.1:8000/v1/:Qwen3-ASR")),
            (inference::ModelId{.provider = "qwen", .path = "http://127.0.0.1:8000/v1", .name = "Qwen3-ASR"}));
  EXPECT_THROW(_coerce_model_id(std::string("whisper-1")), core::ValueError);
}

TEST(TranscriberApproachTest, ProviderAndNameDecideApproachCanonicalApproachAndProvider) {
  struct Case {
    std::string provider;
    std::string name;
    const A* approach;
    const A* canonical;
    std::string provider_name;
  };
  const Case cases[] = {
      {"google", "gemini-3.1-flash-lite", &A::GEMINI, &A::LM_BASED, "gemini"},
      {"google", "Models-GEMINI-Pro", &A::GEMINI, &A::LM_BASED, "gemini"},
      {"google", "chirp", &A::GOOGLE_CLOUD, &A::ASR, "google_cloud"},
      {"openai", "gpt-4o-transcribe", &A::WHISPER, &A::ASR, "whisper"},
      {"openai-chat-completions", "qwen3-asr", &A::WHISPER, &A::ASR, "whisper"},
      {"prosa", "stt-general", &A::PROSA, &A::ASR, "prosa"},
      {"qwen", "whisper-like", &A::QWEN, &A::ASR, "qwen"},
      {"youtube", "", &A::YOUTUBE, &A::TRANSCRIPT_FETCH, "youtube"},
      {"snowflake", "ai-transcribe", &A::SNOWFLAKE, &A::ASR, "snowflake"},
      {"google_cloud", "latest_long", &A::GOOGLE_CLOUD, &A::ASR, "google_cloud"},
      {"groq", "Whisper-Large-v3", &A::WHISPER, &A::ASR, "whisper"},
      // Providers compare exactly: a capital letter matches no provider row.
      {"Google", "whisper-ish", &A::WHISPER, &A::ASR, "whisper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + "/" + c.name);
    const inference::ModelId id{.provider = c.provider, .path = std::nullopt, .name = c.name};
    EXPECT_EQ(determine_transcriber_approach(id).repr(), c.approach->repr());
    EXPECT_EQ(determine_transcript_approach(id).repr(), c.canonical->repr());
    EXPECT_EQ(determine_transcript_provider(id), c.provider_name);
  }
}

TEST(TranscriberApproachTest, NoRowMatchesIsAValueErrorForAllThree) {
  const inference::ModelId ids[] = {
      {.provider = "Google", .path = std::nullopt, .name = "gemini-pro"},
      {.provider = "mistral", .path = "https://user:hunter2@llm.example/v1", .name = "voxtral"},
  };
  const std::string expected[] = {
      "Could not determine transcription approach for model ID: Google/gemini-pro",
      "Could not determine transcription approach for model ID: mistral/" +
          inference::redacted_model_id("mistral/https://user:hunter2@llm.example/v1:voxtral").substr(8),
  };
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    using Fn = void (*)(const inference::ModelId&);
    const Fn calls[] = {[](const inference::ModelId& id) { determine_transcriber_approach(id); },
                        [](const inference::ModelId& id) { determine_transcript_approach(id); },
                        [](const inference::ModelId& id) { determine_transcript_provider(id); }};
    for (Fn call : calls) {
      try {
        call(ids[i]);
        ADD_FAILURE() << "expected ValueError";
      } catch (const core::ValueError& e) {
        EXPECT_EQ(e.message(), expected[i]);
        EXPECT_EQ(e.message().find("hunter2"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace quor::multimodal::builder::helper

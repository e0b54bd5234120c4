#include "quor/multimodal/builder/modality_converter_builder.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/inference/builder/build_lm_request_processor.h"
#include "quor/inference/schema/model_id.h"
#include "quor/multimodal/builder/builder.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/google_stand_in.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/snowflake_stand_in.h"

namespace quor::multimodal::builder {
namespace {

using core::Mapping;
using core::Value;
using A = ModalityConverterApproach;
using S = ModalityConverterBuildStrategy;
using T = ModalityConverterTask;
namespace att = modality_converter::audio_to_text::audio_to_transcript;
using att::asr::ASRBasedGoogleCloudAudioToText;
using att::asr::ASRBasedProsaAudioToText;
using att::asr::ASRBasedSnowflakeAudioToText;
using att::asr::promptable_asr::ASRBasedOpenAIAudioToText;
using att::asr::promptable_asr::ASRBasedQwenAudioToText;
using att::lm_based::LMBasedAudioToTranscript;
using att::lm_based::LMBasedGeminiAudioToText;
using att::transcript_fetch::FetchBasedYouTubeAudioToText;
using modality_converter::image_to_text::image_to_caption::LMBasedImageToCaption;
using modality_converter::image_to_text::image_to_mermaid::LMBasedImageToMermaid;

constexpr std::string_view kLogger = "quor_multimodal.builder.modality_converter_builder";

const std::vector<const std::string*>& audio_paths() {
  static const std::vector<const std::string*> paths = {&_QWEN_ASR_PATH,     &_WHISPER_PATH,       &_PROSA_PATH,
                                                        &_GOOGLE_CLOUD_PATH, &_SNOWFLAKE_PATH,     &_LM_BASED_PATH,
                                                        &_GEMINI_CLASS_PATH, &_YOUTUBE_PATH};
  return paths;
}

std::string path_of(const ConverterRef& ref) {
  if (const auto* path = std::get_if<std::string>(&ref)) return *path;
  return std::get<const ConverterDescriptor*>(ref)->path;
}

TEST(ConverterRegistryTest, NoAudioClassIsSetUpBeforeItsFirstResolution) {
  for (const std::string* path : audio_paths()) EXPECT_FALSE(detail::is_loaded(*path)) << *path;
  const std::string names[] = {"ASRBasedQwenAudioToText",  "ASRBasedOpenAIAudioToText", "ASRBasedProsaAudioToText",
                               "ASRBasedGoogleCloudAudioToText", "ASRBasedSnowflakeAudioToText",
                               "LMBasedAudioToTranscript", "LMBasedGeminiAudioToText", "FetchBasedYouTubeAudioToText"};
  for (std::size_t i = 0; i < audio_paths().size(); ++i) {
    const std::string& path = *audio_paths()[i];
    const ConverterDescriptor& cls = _resolve_converter_class(path);
    EXPECT_TRUE(detail::is_loaded(path));
    EXPECT_EQ(cls.name, names[i]);
    EXPECT_EQ(cls.path, path);
    EXPECT_EQ(cls.init_args.front(), "self");
    EXPECT_FALSE(cls.accepts_extra);
    // The same class on every resolution.
    EXPECT_EQ(&_resolve_converter_class(path), &cls);
    for (std::size_t j = i + 1; j < audio_paths().size(); ++j) {
      if (*audio_paths()[j] != path) {
        EXPECT_FALSE(detail::is_loaded(*audio_paths()[j])) << *audio_paths()[j];
      }
    }
  }
  // Image classes come as classes and are returned unchanged.
  EXPECT_EQ(&_resolve_converter_class(&LMBasedImageToCaption::descriptor()), &LMBasedImageToCaption::descriptor());
  EXPECT_TRUE(_resolve_converter_class(_LM_BASED_PATH).from_preset);
  EXPECT_TRUE(_resolve_converter_class(_GEMINI_CLASS_PATH).from_preset);
  EXPECT_FALSE(_resolve_converter_class(_QWEN_ASR_PATH).from_preset);
}

TEST(ConverterRegistryTest, UnknownPathsAreImportErrorsNamingThem) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(_BASE_ATT_PATH) + ".asr.nothing_here.Converter",
       "No module named 'quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.nothing_here'"},
      {std::string(_BASE_ATT_PATH) + ".asr.prosa_audio_to_text.ASRBasedNothing",
       "cannot import name 'ASRBasedNothing' from "
       "'quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.prosa_audio_to_text'"},
      {"ASRBasedQwenAudioToText", "No module named '' (class path 'ASRBasedQwenAudioToText')"},
  };
  for (const auto& [path, message] : cases) {
    try {
      _resolve_converter_class(path);
      ADD_FAILURE() << "expected ImportError for " << path;
    } catch (const core::ImportError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(ConverterRegistryTest, TablesInTheirOrderFoundByMemberOrText) {
  EXPECT_EQ(_QWEN_ASR_PATH,
            "quor_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr."
            "qwen_asr_audio_to_text.ASRBasedQwenAudioToText");
  EXPECT_EQ(MODALITY_CONVERTER_REGISTRY.keys(), (std::vector<std::string>{"image", "audio"}));
  const ApproachLevel* by_text =
      MODALITY_CONVERTER_REGISTRY.find("audio")->find("text")->find("transcript");
  const ApproachLevel* by_member =
      MODALITY_CONVERTER_REGISTRY.find(Modality::AUDIO)->find(Modality::TEXT)->find(T::TRANSCRIPT);
  EXPECT_EQ(by_text, by_member);
  EXPECT_EQ(path_of(*by_text->approaches.find("asr")), _QWEN_ASR_PATH);
  EXPECT_EQ(by_text->approaches.keys(),
            (std::vector<std::string>{"lm_based", "asr", "transcript_fetch", "qwen", "gemini", "google_cloud",
                                      "whisper", "prosa", "youtube", "snowflake"}));
  const TaskLevel& image = *MODALITY_CONVERTER_REGISTRY.find("image")->find("text");
  EXPECT_EQ(image.keys(), (std::vector<std::string>{"captioning", "mermaid", "auto"}));
  EXPECT_EQ(path_of(*image.find("mermaid")->approaches.find("lm_based")), LMBasedImageToMermaid::descriptor().path);
  // The AUTO level holds only "no approach".
  EXPECT_TRUE(image.find("auto")->approaches.entries.empty());
  EXPECT_EQ(std::get<const ConverterDescriptor*>(*image.find("auto")->no_approach),
            &LMBasedImageToCaption::descriptor());
  EXPECT_EQ(path_of(*MODALITY_CONVERTER_REGISTRY.find("audio")->find("text")->find("auto")->no_approach),
            _QWEN_ASR_PATH);

  EXPECT_EQ(ASR_TRANSCRIPT_PROVIDER_REGISTRY.keys(),
            (std::vector<std::string>{"whisper", "prosa", "qwen", "google_cloud", "snowflake"}));
  EXPECT_EQ(LM_TRANSCRIPT_PROVIDER_REGISTRY.keys(), (std::vector<std::string>{"default", "gemini"}));
  EXPECT_EQ(*LM_TRANSCRIPT_PROVIDER_REGISTRY.find("gemini"), _LM_BASED_PATH);
  EXPECT_EQ(TRANSCRIPT_FETCH_PROVIDER_REGISTRY.keys(), (std::vector<std::string>{"youtube"}));
  EXPECT_EQ(_GEMINI_KWARGS_KEYS.size(), 11u);
  EXPECT_FALSE(_GEMINI_KWARGS_KEYS.contains("postprocessors"));
}

// A build call that must fail with `message`.
template <class E>
void expect_error(const ConverterBuildParams& params, const std::string& message) {
  try {
    build_modality_converter(params);
    ADD_FAILURE() << "expected an error: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.message(), message);
  }
}

TEST(BuildModalityConverterTest, LookupMessagesWhole) {
  const std::string approaches =
      "[<ModalityConverterApproach.LM_BASED: 'lm_based'>, <ModalityConverterApproach.ASR: 'asr'>, "
      "<ModalityConverterApproach.TRANSCRIPT_FETCH: 'transcript_fetch'>, <ModalityConverterApproach.QWEN: 'qwen'>, "
      "<ModalityConverterApproach.GEMINI: 'gemini'>, <ModalityConverterApproach.GOOGLE_CLOUD: 'google_cloud'>, "
      "<ModalityConverterApproach.WHISPER: 'whisper'>, <ModalityConverterApproach.PROSA: 'prosa'>, "
      "<ModalityConverterApproach.YOUTUBE: 'youtube'>, <ModalityConverterApproach.SNOWFLAKE: 'snowflake'>]";
  const std::pair<ConverterBuildParams, std::string> cases[] = {
      {{.source_modality = Modality::VIDEO, .target_modality = Modality::TEXT},
       "Unsupported source modality: video. Supported: [<Modality.IMAGE: 'image'>, <Modality.AUDIO: 'audio'>]"},
      {{.source_modality = "image", .target_modality = Modality::AUDIO},
       "Cannot convert image → audio. Supported targets: [<Modality.TEXT: 'text'>]"},
      {{.source_modality = Modality::AUDIO, .target_modality = "text", .task_type = T::CAPTIONING},
       "Unsupported task 'captioning' for audio → text. Available: [<ModalityConverterTask.TRANSCRIPT: "
       "'transcript'>, <ModalityConverterTask.AUTO: 'auto'>]"},
      {{.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT, .approach_type = A::LM_BASED},
       "Cannot specify 'approach_type' when task_type is AUTO. Use a specific task or omit approach_type."},
      {{.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .approach_type = "asr"},
       "Cannot specify 'approach_type' when task_type is AUTO. Use a specific task or omit approach_type."},
      {{.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT, .task_type = "captioning"},
       "Must specify 'approach_type' for task 'captioning'. Available: [<ModalityConverterApproach.LM_BASED: "
       "'lm_based'>]"},
      {{.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT, .task_type = T::MERMAID,
        .approach_type = A::ASR},
       "Unsupported approach 'asr' for task 'mermaid'. Available: [<ModalityConverterApproach.LM_BASED: "
       "'lm_based'>]"},
      {{.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
        .approach_type = "telepathy", .model_id = std::string("not even an id")},
       "Unsupported approach 'telepathy' for task 'transcript'. Available: " + approaches},
      {{.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
        .model_id = std::string("openai/whisper-1")},
       "Must specify 'approach_type' for task 'transcript'. Available: " + approaches},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(message);
    expect_error<core::ValueError>(params, message);
  }
}

TEST(TranscriptClassChoiceTest, ApproachProviderModelIdAndOptionsChooseTheClassPath) {
  struct Case {
    std::string what;
    ApproachArg approach;
    std::optional<ModelIdArg> model_id;
    core::Options kwargs;
    std::string expected;
  };
  const core::Options api_key_none{{"api_key", Value()}};
  const Case cases[] = {
      {"asr default", A::ASR, std::nullopt, {}, _QWEN_ASR_PATH},
      {"whisper legacy", A::WHISPER, std::nullopt, {}, _WHISPER_PATH},
      {"prosa legacy as text", "prosa", std::nullopt, {}, _PROSA_PATH},
      {"fetch default", A::TRANSCRIPT_FETCH, std::nullopt, {}, _YOUTUBE_PATH},
      {"lm default", A::LM_BASED, std::nullopt, {}, _LM_BASED_PATH},
      {"lm gemini options", A::LM_BASED, std::nullopt, api_key_none, _GEMINI_CLASS_PATH},
      {"lm gemini options with lmrp", A::LM_BASED, std::nullopt,
       {{"api_key", "k"}, {"lmrp_config", Mapping{{"model_id", "openai/m"}}}}, _LM_BASED_PATH},
      {"lm gemini options with empty lmrp", A::LM_BASED, std::nullopt,
       {{"location", "us"}, {"lmrp_config", Mapping{}}}, _GEMINI_CLASS_PATH},
      {"gemini legacy", A::GEMINI, std::nullopt, {}, _GEMINI_CLASS_PATH},
      {"gemini legacy with model id", A::GEMINI, std::string("google/gemini-3.1-flash-lite"), {}, _GEMINI_CLASS_PATH},
      {"lm with gemini model id", A::LM_BASED, std::string("google/gemini-3.1-flash-lite"), api_key_none,
       _LM_BASED_PATH},
      {"inferred beats legacy", A::WHISPER, std::string("qwen/qwen3-asr"), {}, _QWEN_ASR_PATH},
      {"model id record", A::ASR, inference::ModelId{.provider = "prosa", .path = std::nullopt, .name = "stt"}, {},
       _PROSA_PATH},
      {"provider fallback", A::ASR, std::string("google-cloud/chirp"), {}, _GOOGLE_CLOUD_PATH},
      {"empty id infers nothing", A::ASR, std::string(""), {}, _QWEN_ASR_PATH},
      // An empty text is not an absent model id for the legacy choice.
      {"empty id keeps lm default", A::LM_BASED, std::string(""), api_key_none, _LM_BASED_PATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [resolved, legacy] = helper::resolve_transcript_approach(c.approach);
    const core::Options before = c.kwargs;
    EXPECT_EQ(_resolve_transcript_converter_class_ref(c.approach, resolved, legacy, c.model_id, c.kwargs), c.expected);
    EXPECT_EQ(c.kwargs, before);
  }
}

TEST(TranscriptClassChoiceTest, UnsupportedProvidersAndApproaches) {
  struct Case {
    ApproachArg approach;
    std::optional<ModelIdArg> model_id;
    std::string message;
  };
  const Case cases[] = {
      {A::ASR, std::string("google/gemini-3.1-flash-lite"),
       "Unsupported ASR provider 'gemini'. Supported providers: ['google_cloud', 'prosa', 'qwen', 'snowflake', "
       "'whisper']"},
      {A::TRANSCRIPT_FETCH, std::string("openai/whisper-1"),
       "Unsupported transcript-fetch provider 'whisper'. Supported providers: ['youtube']"},
      {A::TRANSCRIPT_FETCH, std::string("google-cloud/chirp"),
       "Unsupported transcript-fetch provider 'google_cloud'. Supported providers: ['youtube']"},
      {A::LM_BASED, std::string("qwen/qwen3-asr"),
       "Unsupported LM provider 'qwen'. Supported providers: ['default', 'gemini']"},
      {A::GEMINI, std::string("mistral/voxtral"),
       "Could not determine transcription approach for model ID: mistral/voxtral"},
      {"dictation", std::nullopt,
       "Unsupported resolved transcript approach 'dictation'. Supported: [<ModalityConverterApproach.LM_BASED: "
       "'lm_based'>, <ModalityConverterApproach.ASR: 'asr'>, <ModalityConverterApproach.TRANSCRIPT_FETCH: "
       "'transcript_fetch'>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto [resolved, legacy] = helper::resolve_transcript_approach(c.approach);
    try {
      _resolve_transcript_converter_class_ref(c.approach, resolved, legacy, c.model_id, {});
      ADD_FAILURE() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PrepareTranscriptKwargsTest, FoldsTheModelIdIntoACopy) {
  struct Case {
    std::string what;
    ModelIdArg model_id;
    std::optional<std::string> preset;
    core::Options kwargs;
    ApproachArg approach;
    std::optional<std::string> expected_preset;
    core::Options expected;
  };
  const std::string gemini = "google/gemini-3.1-flash-lite";
  const Case cases[] = {
      {"lm default preset", gemini, std::nullopt, {}, A::LM_BASED, "default",
       {{"lm_invoker_kwargs", Mapping{{"model_id", gemini}}}}},
      {"lm empty preset stays", gemini, "", {}, A::LM_BASED, "", {{"lm_invoker_kwargs", Mapping{{"model_id", gemini}}}}},
      {"lm record id", inference::ModelId::from_string(gemini), "fast", {}, A::LM_BASED, "fast",
       {{"lm_invoker_kwargs", Mapping{{"model_id", gemini}}}}},
      {"credentials move, nested win, none dropped",
       gemini,
       std::nullopt,
       {{"api_key", "outer"},
        {"credentials", Value()},
        {"lm_invoker_kwargs", Mapping{{"api_key", "inner"}, {"model_id", "google/other"}}},
        {"location", "us-central1"},
        {"credentials_info", Mapping{{"type", "service_account"}}}},
       A::LM_BASED,
       "default",
       {{"credentials_info", Mapping{{"type", "service_account"}}},
        {"lm_invoker_kwargs",
         Mapping{{"api_key", "inner"}, {"model_id", "google/other"}, {"location", "us-central1"}}}}},
      {"lm none api key", gemini, std::nullopt, {{"api_key", Value()}, {"project_id", "p"}}, A::LM_BASED, "default",
       {{"lm_invoker_kwargs", Mapping{{"model_id", gemini}, {"project_id", "p"}}}}},
      {"asr name only", std::string("openai/whisper-1"), "x", {}, A::ASR, "x", {{"model", "whisper-1"}}},
      {"asr explicit none model kept", std::string("openai/whisper-1"), std::nullopt, {{"model", Value()}}, A::ASR,
       std::nullopt, {{"model", Value()}}},
      {"asr base url", std::string("qwen/http://127.0.0.1:8000/v1:Qwen3-ASR"), std::nullopt, {}, A::ASR, std::nullopt,
       {{"model", "Qwen3-ASR"}, {"base_url", "http://127.0.0.1:8000/v1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const core::Options before = c.kwargs;
    const auto [preset, kwargs] = _prepare_audio_transcript_kwargs(c.model_id, c.preset, c.kwargs, c.approach);
    EXPECT_EQ(preset, c.expected_preset);
    EXPECT_EQ(kwargs, c.expected);
    EXPECT_EQ(c.kwargs, before);
  }
  EXPECT_THROW(_prepare_audio_transcript_kwargs(std::string(""), std::nullopt, {}, A::LM_BASED), core::ValueError);
}

TEST(TranscriptBuildStrategyTest, ConfigurationPresetAndFallBack) {
  testing::LogCapture log{kLogger};
  struct Case {
    std::optional<std::string> preset;
    std::string path;
    core::Options kwargs;
    std::string strategy;
    std::optional<std::string> build_preset;
  };
  const Case cases[] = {
      {"default", _LM_BASED_PATH, {{"lmrp_config", Mapping{{"model_id", "openai/m"}}}}, "lmrp", std::nullopt},
      {"   ", "not.a.Loaded", {}, "kwargs", std::nullopt},
      {std::nullopt, _LM_BASED_PATH, {}, "kwargs", std::nullopt},
      {" default ", _LM_BASED_PATH, {}, "preset", " default "},
      {"default", _GEMINI_CLASS_PATH, {{"lmrp_config", Mapping{}}}, "preset", "default"},
  };
  for (const Case& c : cases) {
    const auto [strategy, preset] = _determine_transcript_build_strategy(c.preset, c.path, c.kwargs);
    EXPECT_EQ(strategy.text(), c.strategy);
    EXPECT_EQ(preset, c.build_preset);
  }
  EXPECT_EQ(log.size(), 0u);
  const auto [strategy, preset] = _determine_transcript_build_strategy("default", _QWEN_ASR_PATH, {});
  EXPECT_EQ(strategy, S::KWARGS);
  EXPECT_EQ(preset, std::nullopt);
  EXPECT_EQ(log.texts_at(core::WARNING),
            (std::vector<std::string>{"Preset 'default' was provided for ASRBasedQwenAudioToText, but from_preset is "
                                      "not implemented. Falling back to kwargs construction."}));
}

TEST(ValidateKwargsTest, NamesTheRefusedOptionsSorted) {
  _validate_kwargs_against_init(ASRBasedProsaAudioToText::descriptor(), {});
  _validate_kwargs_against_init(ASRBasedProsaAudioToText::descriptor(), {{"self", 1}, {"api_key", "k"}});
  struct Case {
    const ConverterDescriptor* cls;
    core::Options kwargs;
    std::string message;
  };
  const Case cases[] = {
      {&ASRBasedProsaAudioToText::descriptor(), {{"language", "id"}},
       "ASRBasedProsaAudioToText.__init__() does not accept argument(s): ['language']. Accepted arguments: "
       "['api_key', 'base_url', 'model', 'polling_interval', 'self', 'timeout', 'url']."},
      {&ASRBasedSnowflakeAudioToText::descriptor(), {{"model", "m"}, {"base_url", "u"}, {"proxy", Value()}},
       "ASRBasedSnowflakeAudioToText.__init__() does not accept argument(s): ['base_url', 'model']. Accepted "
       "arguments: ['auto_cleanup_stage_file', 'proxy', 'self', 'session_config', 'timestamp_granularity']."},
      {&LMBasedImageToCaption::descriptor(), {{"temperature", 0.2}},
       "LMBasedImageToCaption.__init__() does not accept argument(s): ['temperature']. Accepted arguments: "
       "['formatter', 'lm_request_processor', 'self']."},
      {&ASRBasedGoogleCloudAudioToText::descriptor(), {{"Model", "m"}, {"_x", 1}},
       "ASRBasedGoogleCloudAudioToText.__init__() does not accept argument(s): ['Model', '_x']. Accepted arguments: "
       "['alternative_language_codes', 'bucket_name', 'credentials_json', 'language_code', 'model', "
       "'poll_interval', 'proxy', 'self', 'speech_endpoint', 'storage_endpoint', 'timeout']."},
  };
  for (const Case& c : cases) {
    try {
      _validate_kwargs_against_init(*c.cls, c.kwargs);
      ADD_FAILURE() << "expected TypeError";
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  ConverterDescriptor open = ASRBasedProsaAudioToText::descriptor();
  open.accepts_extra = true;
  _validate_kwargs_against_init(open, {{"anything", 1}});
}

}  // namespace
}  // namespace quor::multimodal::builder

namespace quor::multimodal::builder {
namespace {

// Builds that reach the real converter classes; none of them sends anything.
class ConverterBuildTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt},
                          {"OPENAI_BASE_URL", std::nullopt},
                          {"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt},
                          {"DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID", std::nullopt},
                          {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", std::nullopt}}};
  testing::LogCapture log{kLogger};
  testing::LogCapture strategy_log{"quor_multimodal.builder.helper.build_converter_strategy"};
};

core::Mapping chat_lmrp_config() {
  return {{"model_id", "openai/gpt-4o-mini"}, {"credentials", "sk-test"}, {"user_template", "Describe it."}};
}

Value processor_value() {
  return Value::object(inference::build_lm_request_processor(chat_lmrp_config()), "LMRequestProcessor");
}

TEST_F(ConverterBuildTest, ImageConvertersByEachStrategy) {
  const Value processor = processor_value();
  const auto formatter = build_caption_output_formatter("structured");
  const Value formatter_value = Value::object(formatter, "StructuredCaptionOutputFormatter");
  const core::Options options{{"lm_request_processor", processor}, {"formatter", formatter_value}};
  const core::Options before = options;
  for (const ConverterBuildParams& params :
       {ConverterBuildParams{.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT,
                             .task_type = T::CAPTIONING, .approach_type = A::LM_BASED, .kwargs = options},
        ConverterBuildParams{.source_modality = "image", .target_modality = "text", .task_type = "captioning",
                             .approach_type = "lm_based", .model_id = std::string("no id at all"),
                             .kwargs = options}}) {
    auto captioner = std::dynamic_pointer_cast<LMBasedImageToCaption>(build_modality_converter(params));
    ASSERT_TRUE(captioner);
    EXPECT_EQ(captioner->lm_request_processor(), processor.as<inference::LMRequestProcessor>());
    EXPECT_EQ(captioner->formatter, formatter);
  }
  EXPECT_EQ(options, before);

  // LMRP: the configuration builds the processor, the rest reach the constructor.
  auto lmrp = std::dynamic_pointer_cast<LMBasedImageToCaption>(
      build_modality_converter({.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT,
                                .task_type = T::CAPTIONING, .approach_type = A::LM_BASED,
                                .preset = "default",
                                .kwargs = {{"lmrp_config", chat_lmrp_config()}, {"formatter", formatter_value}}}));
  ASSERT_TRUE(lmrp);
  EXPECT_TRUE(lmrp->lm_request_processor());
  EXPECT_EQ(lmrp->formatter, formatter);
  expect_error<core::TypeError>(
      {.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT, .task_type = T::CAPTIONING,
       .approach_type = A::LM_BASED, .kwargs = {{"lmrp_config", chat_lmrp_config()}, {"api_key", "k"}}},
      "LMBasedImageToCaption.__init__() does not accept argument(s): ['api_key']. Accepted arguments: "
      "['formatter', 'lm_request_processor', 'self'].");

  auto mermaid = std::dynamic_pointer_cast<LMBasedImageToMermaid>(build_modality_converter(
      {.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT, .task_type = T::MERMAID,
       .approach_type = A::LM_BASED, .strategy = "kwargs", .kwargs = {{"lm_request_processor", processor}}}));
  ASSERT_TRUE(mermaid);
  EXPECT_EQ(mermaid->lm_request_processor(), processor.as<inference::LMRequestProcessor>());

  // AUTO with nothing else: the captioner's constructor misses its processor.
  expect_error<core::TypeError>({.source_modality = Modality::IMAGE, .target_modality = Modality::TEXT},
                                "LMBasedImageToCaption.__init__() missing 1 required positional argument: "
                                "'lm_request_processor'");
  EXPECT_EQ(strategy_log.size(), 5u);
}

TEST_F(ConverterBuildTest, AudioClassesStrategiesAndOptions) {
  const testing::GoogleStandIn google;
  testing::SnowflakeStandIn snowflake;
  const ConverterBuildParams transcript{.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT,
                                        .task_type = T::TRANSCRIPT};
  auto with = [&](ApproachArg approach, core::Options kwargs, std::optional<ModelIdArg> model_id = std::nullopt,
                  std::optional<StrategyArg> strategy = std::nullopt) {
    ConverterBuildParams p = transcript;
    p.approach_type = std::move(approach);
    p.kwargs = std::move(kwargs);
    p.model_id = std::move(model_id);
    p.strategy = std::move(strategy);
    return build_modality_converter(p);
  };

  // AUTO always builds the Qwen converter, the model id unread.
  auto qwen = std::dynamic_pointer_cast<ASRBasedQwenAudioToText>(build_modality_converter(
      {.source_modality = "audio", .target_modality = "text", .model_id = std::string("openai/whisper-1")}));
  ASSERT_TRUE(qwen);
  EXPECT_EQ(qwen->model, "Qwen/Qwen3-ASR-1.7B");
  expect_error<core::ValueError>(
      {.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .preset = "default"},
      "Class ASRBasedQwenAudioToText does not support the PRESET build strategy because it lacks a 'from_preset' "
      "method. Use KWARGS or LMRP strategy instead.");
  EXPECT_EQ(log.size(), 0u);

  // A model id chooses the class and fills "model" and "base_url".
  qwen = std::dynamic_pointer_cast<ASRBasedQwenAudioToText>(
      with(A::ASR, {{"api_key", "k"}}, std::string("qwen/http://127.0.0.1:9/v1:Qwen3-ASR-0.6B")));
  ASSERT_TRUE(qwen);
  EXPECT_EQ(qwen->model, "Qwen3-ASR-0.6B");

  // With KWARGS the model id only chooses the class.
  auto whisper = std::dynamic_pointer_cast<ASRBasedOpenAIAudioToText>(
      with(A::ASR, {{"api_key", "sk-test"}}, std::string("openai/gpt-4o-transcribe"), StrategyArg("kwargs")));
  ASSERT_TRUE(whisper);
  EXPECT_EQ(whisper->model, "whisper-1");
  whisper = std::dynamic_pointer_cast<ASRBasedOpenAIAudioToText>(
      with(A::WHISPER, {{"api_key", "sk-test"}}, std::string("openai/gpt-4o-transcribe")));
  ASSERT_TRUE(whisper);
  EXPECT_EQ(whisper->model, "gpt-4o-transcribe");

  // PRESET on a class without from_preset warns and falls back.
  auto prosa = std::dynamic_pointer_cast<ASRBasedProsaAudioToText>(
      with(A::PROSA, {{"api_key", "prosa-key"}, {"base_url", "http://127.0.0.1:9/stt"}}, std::nullopt, S::PRESET));
  ASSERT_TRUE(prosa);
  EXPECT_EQ(prosa->url, "http://127.0.0.1:9/stt");
  EXPECT_EQ(log.texts_at(core::WARNING),
            (std::vector<std::string>{"Preset 'None' was provided for ASRBasedProsaAudioToText, but from_preset is "
                                      "not implemented. Falling back to kwargs construction."}));

  auto gcloud = std::dynamic_pointer_cast<ASRBasedGoogleCloudAudioToText>(
      with(A::GOOGLE_CLOUD, {{"credentials_json", google.credentials_info()},
                             {"bucket_name", "test-bucket"},
                             {"speech_endpoint", google.base_url()},
                             {"storage_endpoint", google.base_url()},
                             {"language_code", "en-US"}}));
  ASSERT_TRUE(gcloud);
  EXPECT_EQ(gcloud->language_code, "en-US");
  EXPECT_EQ(gcloud->bucket_name, "test-bucket");

  auto snow = std::dynamic_pointer_cast<ASRBasedSnowflakeAudioToText>(
      with("snowflake", {{"timestamp_granularity", "word"}, {"auto_cleanup_stage_file", false}}));
  ASSERT_TRUE(snow);
  EXPECT_EQ(snow->session_config, nullptr);
  EXPECT_FALSE(snow->auto_cleanup_stage_file);
  EXPECT_EQ(snowflake.server().request_count(), 0u);

  auto youtube = std::dynamic_pointer_cast<FetchBasedYouTubeAudioToText>(with(A::TRANSCRIPT_FETCH, {}));
  ASSERT_TRUE(youtube);

  // An unknown option of the chosen class.
  try {
    with(A::ASR, {{"language", "id"}}, std::string("prosa/stt-general"));
    ADD_FAILURE() << "expected TypeError";
  } catch (const core::TypeError& e) {
    EXPECT_EQ(e.message(),
              "ASRBasedProsaAudioToText.__init__() does not accept argument(s): ['language']. Accepted arguments: "
              "['api_key', 'base_url', 'model', 'polling_interval', 'self', 'timeout', 'url'].");
  }
  // A strategy that names no member meets the option check first.
  EXPECT_THROW(with(A::ASR, {{"colour", "red"}}, std::nullopt, StrategyArg("magic")), core::TypeError);
  try {
    with(A::ASR, {}, std::nullopt, StrategyArg("magic"));
    ADD_FAILURE() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message().rfind("Unsupported strategy: magic. Supported: [", 0), 0u);
  }
  // An empty model id reaches the option preparation and fails in the coercion.
  EXPECT_THROW(with(A::LM_BASED, {}, std::string("")), core::ValueError);
}

TEST_F(ConverterBuildTest, LmTranscribersByPresetConfigurationAndLegacyOptions) {
  const core::Options options{{"api_key", "AIza-test"}};
  const core::Options before = options;
  auto lm = std::dynamic_pointer_cast<LMBasedAudioToTranscript>(build_modality_converter(
      {.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
       .approach_type = A::LM_BASED, .model_id = std::string("google/gemini-3.1-flash-lite"), .kwargs = options}));
  ASSERT_TRUE(lm);
  EXPECT_FALSE(std::dynamic_pointer_cast<LMBasedGeminiAudioToText>(lm));
  EXPECT_EQ(options, before);
  EXPECT_EQ(strategy_log.texts(), (std::vector<std::string>{"Building converter with preset 'default'"}));

  // A configuration beside a model id builds by LMRP; the model id only chose the class.
  lm = std::dynamic_pointer_cast<LMBasedAudioToTranscript>(build_modality_converter(
      {.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
       .approach_type = A::LM_BASED, .model_id = std::string("google/gemini-3.1-flash-lite"),
       .kwargs = {{"lmrp_config", chat_lmrp_config()}}}));
  ASSERT_TRUE(lm);
  EXPECT_EQ(strategy_log.texts().size(), 2u);
  EXPECT_EQ(strategy_log.texts()[1].rfind("Building converter with lmrp_config: ", 0), 0u);

  // Legacy Gemini options without a model id: the legacy class by its constructor.
  auto legacy = std::dynamic_pointer_cast<LMBasedGeminiAudioToText>(build_modality_converter(
      {.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
       .approach_type = A::LM_BASED, .kwargs = {{"api_key", "AIza-test"}, {"model", "gemini-2.5-flash"}}}));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->model(), "gemini-2.5-flash");
  // The legacy approach by its preset.
  legacy = std::dynamic_pointer_cast<LMBasedGeminiAudioToText>(build_modality_converter(
      {.source_modality = Modality::AUDIO, .target_modality = Modality::TEXT, .task_type = T::TRANSCRIPT,
       .approach_type = A::GEMINI, .preset = "gemini",
       .kwargs = {{"lm_invoker_kwargs", Mapping{{"api_key", "AIza-test"}}}}}));
  ASSERT_TRUE(legacy);
}

TEST_F(ConverterBuildTest, NamedCallBindsParametersFromBothSources) {
  const Value model_id =
      Value::object(std::make_shared<inference::ModelId>(inference::ModelId::from_string("openai/whisper-1")), "ModelId");
  const core::Options spread{{"api_key", "sk-test"}, {"approach_type", A::WHISPER}, {"timeout", 30.0}};
  auto whisper = std::dynamic_pointer_cast<ASRBasedOpenAIAudioToText>(build_modality_converter(
      {{"source_modality", Modality::AUDIO}, {"target_modality", "text"}, {"task_type", "transcript"},
       {"model_id", model_id}, {"preset", Value()}, {"strategy", Value()}},
      spread));
  ASSERT_TRUE(whisper);
  EXPECT_EQ(whisper->model, "whisper-1");

  struct Case {
    core::Options named;
    core::Options spread;
    std::string message;
  };
  const Case cases[] = {
      {{{"source_modality", "audio"}, {"target_modality", "text"}, {"api_key", "a"}},
       {{"api_key", "b"}},
       "build_modality_converter() got multiple values for keyword argument 'api_key'"},
      {{{"source_modality", "audio"}}, {{"source_modality", "image"}, {"target_modality", "text"}},
       "build_modality_converter() got multiple values for keyword argument 'source_modality'"},
      {{{"target_modality", "text"}}, {}, "build_modality_converter() missing 1 required positional argument: "
                                          "'source_modality'"},
      {{{"source_modality", "audio"}, {"target_modality", "text"}, {"model_id", 7}}, {},
       "build_modality_converter() argument 'model_id' must be str, ModelId or None, got int"},
  };
  for (const Case& c : cases) {
    try {
      build_modality_converter(c.named, c.spread);
      ADD_FAILURE() << "expected TypeError: " << c.message;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A null approach is no approach.
  try {
    build_modality_converter({{"source_modality", "audio"}, {"target_modality", "text"}, {"task_type", "transcript"},
                              {"approach_type", Value()}});
    ADD_FAILURE() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message().rfind("Must specify 'approach_type' for task 'transcript'.", 0), 0u);
  }
}

TEST_F(ConverterBuildTest, PresetCaptionerConvertsThroughALoopbackChatServer) {
  testing::LoopbackServer chat;
  chat.respond_json("POST", "/api/v1/chat/completions",
                    testing::chat_completions_answer(R"({"captions": ["a tiny square", "pixels"]})"));
  const Mapping lm_invoker_kwargs{{"model_id", "openai-chat-completions/" + chat.url("/api/v1") + ":test-model"},
                                  {"credentials", "sk-caption"}};
  const core::Options options{{"lm_invoker_kwargs", lm_invoker_kwargs}};
  ConverterPtr captioner = build_modality_converter({.source_modality = Modality::IMAGE,
                                                     .target_modality = Modality::TEXT,
                                                     .task_type = T::CAPTIONING,
                                                     .approach_type = A::LM_BASED,
                                                     .preset = "default",
                                                     .kwargs = options});
  ASSERT_TRUE(std::dynamic_pointer_cast<LMBasedImageToCaption>(captioner));
  // The preset fills defaults into a copy, never into the caller's mapping.
  EXPECT_EQ(options.at("lm_invoker_kwargs").as_mapping(), lm_invoker_kwargs);
  const schema::TextResult result = core::syncify(captioner->convert(Value(testing::make_png(16, 16)), {}));
  EXPECT_EQ(result.result, "a tiny square\npixels");
  ASSERT_EQ(chat.request_count(), 1u);
  EXPECT_EQ(chat.requests()[0].header("Authorization"), "Bearer sk-caption");
  EXPECT_EQ(core::Json::parse(chat.requests()[0].body)["model"], "test-model");
}

TEST_F(ConverterBuildTest, LmTranscriberFromAGeminiModelIdTranscribesThroughLoopbackGemini) {
  testing::LoopbackServer gemini;
  gemini.respond_json(
      "POST", "/v1beta/models/gemini-3.1-flash-lite:generateContent",
      R"({"candidates": [{"content": {"parts": [{"text": "{\"audio_transcripts\": [{\"text\": \"hello there\", \"start_time\": 0, \"end_time\": 1.5}]}"}]}}]})");
  env.set("GOOGLE_GEMINI_BASE_URL", gemini.url("/"));
  ConverterPtr transcriber = build_modality_converter({{"source_modality", "audio"},
                                                       {"target_modality", "text"},
                                                       {"task_type", "transcript"},
                                                       {"approach_type", "lm_based"},
                                                       {"model_id", "google/gemini-3.1-flash-lite"}},
                                                      {{"api_key", "AIza-loopback"}});
  ASSERT_TRUE(std::dynamic_pointer_cast<LMBasedAudioToTranscript>(transcriber));
  const schema::TextResult result = core::syncify(transcriber->convert(Value(testing::make_wav(0.2)), {}));
  EXPECT_NE(result.result.find("hello there"), std::string::npos);
  ASSERT_EQ(gemini.request_count(), 1u);
  EXPECT_EQ(gemini.requests()[0].header("x-goog-api-key"), "AIza-loopback");
}

}  // namespace
}  // namespace quor::multimodal::builder

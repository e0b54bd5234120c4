#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/lm_invoker/google_lm_invoker.h"
#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/rendered_prompt.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

using core::Value;

TEST(AudioTranscriptPresetTest, NamesAndPrompts) {
  EXPECT_EQ(AudioTranscriptPreset::members().size(), 2u);
  EXPECT_EQ(AudioTranscriptPreset::DEFAULT, "default");
  EXPECT_EQ(AudioTranscriptPreset::GEMINI.repr(), "<AudioTranscriptPreset.GEMINI: 'gemini'>");
  EXPECT_EQ(DEFAULT_USER_PROMPT, "Please transcribe the audio from the attached media file.");

  const std::optional<std::vector<std::string>> stored_lines = testing::prompt_lines(DEFAULT_SYSTEM_PROMPT);
  ASSERT_TRUE(stored_lines.has_value()) << "text does not end with a line feed";
  const std::vector<std::string>& lines = *stored_lines;
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "You are a transcription assistant.");
  for (int empty : {1, 3, 11}) EXPECT_EQ(lines[empty], "") << empty;
  EXPECT_EQ(lines[8], "  beginning of the video. Example: use 62.0 for 1 minute 2 seconds, not 102.0 or 1.02.");
  EXPECT_EQ(lines[14], "2. Start a new segment on speaker change, using \"Speaker N:\".");
  EXPECT_EQ(lines[15],
            "3. For non-speech (silence, music, noise, visuals), add a segment starting with \"Non-speech:\", set "
            "lang_id=null.");
  EXPECT_EQ(lines[19], "7. Never invent or alter speech; preserve original meaning.");
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.find('{'), std::string_view::npos);
}

TEST(AudioTranscriptPresetTest, BothNamesShareOneSettingsObject) {
  const auto& table = preset_config();
  ASSERT_EQ(table.size(), 2u);
  const auto& settings = table.at(std::string(AudioTranscriptPreset::DEFAULT.value()));
  EXPECT_EQ(settings, table.at("gemini"));
  EXPECT_FALSE(table.contains("Gemini"));
  EXPECT_EQ(settings->model_id, "google/gemini-3.1-flash-lite");
  EXPECT_EQ(settings->system_prompt, DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(settings->response_schema, AudioTranscripts::response_schema());
}

TEST(AudioTranscriptsTest, SchemaValidatesAnswersIntoTheRecord) {
  const auto& schema = AudioTranscripts::response_schema();
  EXPECT_EQ(schema->name, "AudioTranscripts");
  EXPECT_EQ(schema->json_schema["properties"]["audio_transcripts"]["type"], "array");
  EXPECT_EQ(schema->json_schema["properties"]["audio_transcripts"]["items"]["required"],
            core::Json({"text", "start_time", "end_time"}));
  Value answer = Value::from_json(core::Json::parse(
      R"({"audio_transcripts": [{"text": "hi", "start_time": 1, "end_time": 2.5, "lang_id": null}]})"));
  auto record = schema->validate(answer).as<AudioTranscripts>();
  ASSERT_TRUE(record);
  ASSERT_EQ(record->audio_transcripts.size(), 1u);
  EXPECT_EQ(record->audio_transcripts[0], (core::AudioTranscript{.text = "hi", .start_time = 1, .end_time = 2.5}));
  EXPECT_TRUE(schema->validate(Value(core::Mapping{})).as<AudioTranscripts>()->audio_transcripts.empty());
  EXPECT_THROW(schema->validate(Value::from_json(core::Json::parse(R"({"audio_transcripts": [{"text": "x"}]})"))),
               core::ValidationError);
}

class PresetBuildTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{{std::string(AUDIO_TRANSCRIPTION_MODEL_ID_ENV), std::nullopt},
                          {"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
};

TEST_F(PresetBuildTest, ModelIdComesFromTheCallerThenTheEnvironmentThenThePreset) {
  struct Case {
    std::string name;
    std::optional<std::string> env_value;
    core::Mapping lm_invoker_kwargs;
    std::string expected_model;
  };
  const std::vector<Case> cases = {
      {"preset", std::nullopt, {}, "google/gemini-3.1-flash-lite"},
      {"environment", "google/gemini-from-env", {}, "google/gemini-from-env"},
      {"caller_beats_environment", "google/gemini-from-env", {{"model_id", "openai/gpt-4o-mini"}},
       "openai/gpt-4o-mini"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv scoped;
    if (c.env_value) scoped.set(std::string(AUDIO_TRANSCRIPTION_MODEL_ID_ENV), *c.env_value);
    auto [invoker, builder] = get_preset_audio_to_transcript(Value(), c.lm_invoker_kwargs);
    EXPECT_EQ(invoker->model_id().to_string(), c.expected_model) << c.name;
    EXPECT_EQ(invoker->config().response_schema, AudioTranscripts::response_schema()) << c.name;
    EXPECT_EQ(builder->system_template(), DEFAULT_SYSTEM_PROMPT) << c.name;
    EXPECT_EQ(builder->user_template(), DEFAULT_USER_PROMPT) << c.name;
  }
  // An explicit null id and an empty environment value are passed on as they are.
  EXPECT_THROW(get_preset_audio_to_transcript(Value(), {{"model_id", nullptr}}), core::ValueError);
  testing::ScopedEnv empty({{std::string(AUDIO_TRANSCRIPTION_MODEL_ID_ENV), ""}});
  EXPECT_THROW(get_preset_audio_to_transcript(Value("gemini")), core::ValueError);
}

TEST_F(PresetBuildTest, PresetNamesSelectTheSameSettings) {
  for (const Value& name : {Value(), Value(""), Value("default"), Value("gemini"), Value(AudioTranscriptPreset::GEMINI)}) {
    auto [invoker, builder] = get_preset_audio_to_transcript(name);
    EXPECT_EQ(invoker->model_id().to_string(), "google/gemini-3.1-flash-lite") << core::py_repr(name);
  }
  for (const auto& [name, shown] : std::vector<std::pair<Value, std::string>>{{Value("Gemini"), "Gemini"},
                                                                              {Value(5), "5"}}) {
    try {
      get_preset_audio_to_transcript(name);
      FAIL() << shown;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), "Invalid preset name: " + shown);
    }
  }
}

TEST_F(PresetBuildTest, ConfigEntriesLandInTheInvokerConfig) {
  core::Mapping own_schema{{"type", "object"}};
  core::Mapping kwargs{{"config", core::Mapping{{"response_schema", own_schema}}},
                       {"retry_config", core::Mapping{{"max_retries", 7}, {"timeout", 12}}},
                       {"base_url", "http://127.0.0.1:9/"}};
  const core::Mapping before = kwargs;
  auto [invoker, builder] = get_preset_audio_to_transcript(Value("default"), kwargs);
  EXPECT_EQ(kwargs, before);
  EXPECT_EQ(invoker->config().response_schema->name, "response");
  EXPECT_EQ(invoker->config().response_schema->json_schema, (core::Json{{"type", "object"}}));
  EXPECT_EQ(invoker->config().retry.max_retries, 7);
  EXPECT_EQ(invoker->config().retry.timeout, 12.0);
  EXPECT_EQ(invoker->config().base_url, "http://127.0.0.1:9/");

  // A top-level schema replaces both the caller's and the preset's; a list of pairs serves as config.
  auto [replaced, unused] = get_preset_audio_to_transcript(
      Value(), {{"config", core::List{Value(core::List{"response_schema", own_schema})}},
                {"response_schema", core::Mapping{{"type", "array"}}}});
  EXPECT_EQ(replaced->config().response_schema->json_schema, (core::Json{{"type", "array"}}));

  EXPECT_THROW(get_preset_audio_to_transcript(Value(), {{"config", nullptr}}), core::TypeError);
  EXPECT_THROW(get_preset_audio_to_transcript(Value(), {}, {{"system_template", "x"}}), core::TypeError);
  auto [with_defaults, defaulted] = get_preset_audio_to_transcript(Value(), {}, {{"key_defaults", core::Mapping{{"a", 1}}}});
  EXPECT_EQ(defaulted->key_defaults(), (core::Mapping{{"a", 1}}));
}

TEST_F(PresetBuildTest, CredentialsBeatApiKeyOnTheWire) {
  testing::LoopbackServer server;
  server.respond_json("POST", ".*:generateContent",
                      R"({"candidates": [{"content": {"parts": [{"text": "{\"audio_transcripts\": []}"}]}}]})");
  struct Case {
    core::Mapping kwargs;
    std::string expected_key;
  };
  const std::vector<Case> cases = {{{{"api_key", "key-a"}}, "key-a"},
                                   {{{"api_key", "key-a"}, {"credentials", "key-c"}}, "key-c"}};
  for (const auto& c : cases) {
    core::Mapping kwargs = c.kwargs;
    kwargs.set("base_url", server.url("/"));
    auto [invoker, builder] = get_preset_audio_to_transcript(Value(), kwargs);
    std::vector<inference::Message> messages = builder->format({});
    inference::LMOutput out = core::syncify(invoker->invoke(std::move(messages)));
    EXPECT_TRUE(out.structured_output.as<AudioTranscripts>());
    EXPECT_EQ(server.requests().back().header("x-goog-api-key"), c.expected_key);
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based

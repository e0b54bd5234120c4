#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based {
namespace {

using core::AudioTranscript;
using core::Json;
using core::Value;
using Transcripts = std::vector<AudioTranscript>;

constexpr const char* kGeminiRoute = "/v1beta/models/gemini-3.1-flash-lite:generateContent";

std::string gemini_answer(const Json& structured) {
  return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", structured.dump()}}})}}},
                                           {"finishReason", "STOP"}}})}}
      .dump();
}

const Json kFlatMmsAnswer = {
    {"audio_transcripts", Json::array({{{"text", "Halo semua."}, {"start_time", 0}, {"end_time", 130.5}, {"lang_id", "id"}}})}};

// Exposes the protected steps for tables.
class Transcriber : public LMBasedAudioToTranscript {
 public:
  using LMBasedAudioToTranscript::LMBasedAudioToTranscript;
  using LMBasedAudioToTranscript::_extract_audio_transcripts;
  using LMBasedAudioToTranscript::_resolve_audio_attachment;
  static std::shared_ptr<Transcriber> from_lm_components(std::shared_ptr<inference::PromptBuilder> prompt_builder,
                                                         inference::LMInvokerPtr lm_invoker,
                                                         std::optional<std::vector<Postprocessor>> postprocessors = {}) {
    return UsesLM::from_lm_components<Transcriber>(std::move(prompt_builder), std::move(lm_invoker),
                                                   std::move(postprocessors));
  }
};

// The model on a loopback Gemini server; every other plain or TLS request
// would reach the trap through the proxy settings, so a download shows there.
class LMTranscriberTest : public ::testing::Test {
 protected:
  LMTranscriberTest() { gemini.respond_json("POST", kGeminiRoute, gemini_answer(kFlatMmsAnswer)); }

  core::Mapping lm_invoker_kwargs() const {
    return {{"api_key", "test-key"}, {"base_url", gemini.url("/")},
            {"retry_config", testing::fast_retry_config(0).to_value()}};
  }
  std::shared_ptr<LMBasedAudioToTranscript> preset_transcriber(std::optional<std::vector<Postprocessor>> chain = {}) {
    return LMBasedAudioToTranscript::from_preset(Value(), lm_invoker_kwargs(), {}, std::move(chain));
  }
  Transcripts convert(LMBasedAudioToTranscript& transcriber, Value source, core::Options options = {}) {
    AudioToTextRequest request{.audio_source = std::move(source), .options = std::move(options)};
    return core::syncify(transcriber.convert(std::move(request)));
  }
  Json last_request_body() const { return Json::parse(gemini.requests().back().body); }
  Json user_parts() const { return last_request_body()["contents"][0]["parts"]; }

  testing::LoopbackServer gemini;
  testing::LoopbackServer trap;
  testing::ScopedEnv env{{{"http_proxy", trap.url("/")},
                          {"https_proxy", trap.url("/")},
                          {"no_proxy", "127.0.0.1"},
                          {"NO_PROXY", "127.0.0.1"},
                          {"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt},
                          {"OPENAI_API_KEY", std::nullopt},
                          {"OPENAI_BASE_URL", std::nullopt},
                          {std::string(AUDIO_TRANSCRIPTION_MODEL_ID_ENV), std::nullopt}}};
};

TEST_F(LMTranscriberTest, BytesGoInlineWithThePresetPromptsAndSchemaAndTimesAreDecoded) {
  auto transcriber = preset_transcriber();
  core::Bytes wav = testing::make_wav(0.2);
  Transcripts out = convert(*transcriber, Value(wav));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (AudioTranscript{.text = "Halo semua.", .start_time = 0, .end_time = 90.5, .lang_id = "id"}));

  ASSERT_EQ(gemini.request_count(), 1u);
  Json body = last_request_body();
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(body["generationConfig"]["responseJsonSchema"], AudioTranscripts::response_schema()->json_schema);
  Json parts = user_parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["text"], DEFAULT_USER_PROMPT);
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(wav.view()));
  EXPECT_TRUE(core::starts_with(parts[1]["inlineData"]["mimeType"].get<std::string>(), "audio/"));
  EXPECT_EQ(trap.request_count(), 0u);
}

TEST_F(LMTranscriberTest, AnEmptyChainKeepsTheModelTimes) {
  auto transcriber = preset_transcriber(std::vector<Postprocessor>{});
  EXPECT_TRUE(transcriber->postprocessors().empty());
  EXPECT_EQ(convert(*transcriber, Value(testing::make_wav(0.1)))[0].end_time, 130.5);
}

TEST_F(LMTranscriberTest, AFileGoesInlineAndALinkGoesAsALinkWithoutADownload) {
  auto transcriber = preset_transcriber();
  core::TempFile file(".flac");
  core::Bytes flac = testing::make_flac(0.1);
  file.write(flac);
  convert(*transcriber, Value(file.path()));
  EXPECT_EQ(user_parts()[1]["inlineData"]["data"], core::base64_encode(flac.view()));

  convert(*transcriber, Value("WWW.YouTube.com/watch?v=dQw4w9WgXcQ"));
  EXPECT_EQ(user_parts()[1], (Json{{"fileData", {{"fileUri", "https://WWW.YouTube.com/watch?v=dQw4w9WgXcQ"}}}}));
  convert(*transcriber, Value("http://youtube.com/channel/quor"));
  EXPECT_EQ(user_parts()[1], (Json{{"fileData", {{"fileUri", "http://youtube.com/channel/quor"}}}}));
  EXPECT_EQ(gemini.request_count(), 3u);
  EXPECT_EQ(trap.request_count(), 0u);
}

TEST_F(LMTranscriberTest, AnswersWithoutSegmentsGiveNoSegmentsAndInvalidOnesFail) {
  auto transcriber = preset_transcriber();
  const std::vector<std::pair<std::string, Json>> empty_answers = {
      {"empty_list", {{"audio_transcripts", Json::array()}}}, {"missing_key", Json::object()}};
  for (const auto& [name, answer] : empty_answers) {
    gemini.respond_json("POST", kGeminiRoute, gemini_answer(answer));
    EXPECT_TRUE(convert(*transcriber, Value(testing::make_wav(0.1))).empty()) << name;
  }
  gemini.respond_json("POST", kGeminiRoute,
                      gemini_answer({{"audio_transcripts", Json::array({{{"text", "x"}, {"start_time", "soon"}}})}}));
  EXPECT_THROW(convert(*transcriber, Value(testing::make_wav(0.1))), core::ValidationError);
}

TEST_F(LMTranscriberTest, AnOpenAICompatibleChatServerGetsTheAudioAndTheSchema) {
  testing::LoopbackServer chat;
  chat.respond_json("POST", "/v1/chat/completions",
                    Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", kFlatMmsAnswer.dump()}}},
                                                    {"finish_reason", "stop"}}})}}
                        .dump());
  auto transcriber = LMBasedAudioToTranscript::from_preset(
      Value("gemini"), {{"model_id", "openai/gpt-4o-audio-preview"}, {"api_key", "sk-test"}, {"base_url", chat.url("/v1")},
                        {"retry_config", testing::fast_retry_config(0).to_value()}});
  core::Bytes wav = testing::make_wav(0.1);
  Transcripts out = convert(*transcriber, Value(wav));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].end_time, 90.5);
  Json body = Json::parse(chat.requests().at(0).body);
  EXPECT_EQ(body["model"], "gpt-4o-audio-preview");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "AudioTranscripts");
  EXPECT_EQ(body["messages"][0]["content"], DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(body["messages"][1]["content"][1]["input_audio"]["data"], core::base64_encode(wav.view()));
}

// A caller's prompt with both variables, defaulting to empty text.
class PromptContextTest : public LMTranscriberTest {
 protected:
  std::shared_ptr<Transcriber> transcriber() {
    core::Mapping config{{"base_url", gemini.url("/")},
                         {"retry_config", testing::fast_retry_config(0).to_value()},
                         {"response_schema", inference::ResponseSchema::value(AudioTranscripts::response_schema())}};
    auto invoker = inference::build_lm_invoker("google/gemini-3.1-flash-lite", {{"credentials", "k"}, {"config", config}});
    auto builder = std::make_shared<inference::PromptBuilder>(
        "Transcribe.", "Language: {language}; topic: {topic}",
        core::Options{{"key_defaults", core::Mapping{{"language", ""}, {"topic", ""}}}});
    return Transcriber::from_lm_components(builder, invoker);
  }
  std::string sent_user_text() const { return user_parts()[0]["text"]; }
};

TEST_F(PromptContextTest, ThePerCallContextReplacesTheCachedOneWhenItHoldsAnything) {
  auto t = transcriber();
  struct Case {
    std::string name;
    std::optional<Value> cache;     // absent: cleared
    Value per_call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cache_only", Value(core::Mapping{{"language", "id"}}), Value(), "Language: id; topic: "},
      {"per_call_only_no_merge", Value(core::Mapping{{"language", "id"}}), Value(core::Mapping{{"topic", "music"}}),
       "Language: ; topic: music"},
      {"empty_per_call_falls_back", Value(core::Mapping{{"language", "id"}}), Value(core::Mapping{}),
       "Language: id; topic: "},
      {"pairs_per_call", Value(), Value(core::List{Value(core::List{"topic", "news"})}), "Language: ; topic: news"},
      {"cleared", std::nullopt, Value(), "Language: ; topic: "},
  };
  for (const auto& c : cases) {
    if (c.cache) {
      t->set_prompt_context(*c.cache);
    } else {
      t->clear_prompt_context();
    }
    core::Options options;
    if (!c.per_call.is_none()) options.set("prompt_context", c.per_call);
    convert(*t, Value(testing::make_wav(0.1)), options);
    EXPECT_EQ(sent_user_text(), c.expected) << c.name;
  }
  EXPECT_EQ(gemini.request_count(), cases.size());

  const std::size_t before = gemini.request_count();
  EXPECT_THROW(convert(*t, Value(testing::make_wav(0.1)), {{"prompt_context", core::Mapping{{"extra_contents", 1}}}}),
               core::TypeError);
  EXPECT_THROW(convert(*t, Value(testing::make_wav(0.1)), {{"prompt_context", 5}}), core::TypeError);
  EXPECT_EQ(gemini.request_count(), before);
}

TEST_F(PromptContextTest, TheCacheIsAPrivateCopy) {
  auto t = transcriber();
  core::Mapping mine{{"topic", "law"}};
  t->set_prompt_context(Value(mine));
  mine.set("topic", "art");
  EXPECT_EQ(t->prompt_context(), (core::Mapping{{"topic", "law"}}));
  EXPECT_THROW(t->set_prompt_context(Value("not a mapping")), core::TypeError);
  EXPECT_EQ(t->prompt_context(), (core::Mapping{{"topic", "law"}}));
  for (const Value& none : {Value(), Value(core::Mapping{})}) {
    t->set_prompt_context(Value(mine));
    t->set_prompt_context(none);
    EXPECT_TRUE(t->prompt_context().empty());
  }
}

TEST_F(PromptContextTest, TheTwoInterfacesForwardAndAReplacedPromptChangesNoRequest) {
  auto t = transcriber();
  auto* aware = dynamic_cast<PromptContextAware*>(t.get());
  auto* replaceable = dynamic_cast<PromptReplaceable*>(t.get());
  ASSERT_NE(aware, nullptr);
  ASSERT_NE(replaceable, nullptr);
  aware->set_prompt_context(core::Mapping{{"language", "id"}, {"topic", "law"}});
  EXPECT_EQ(t->prompt_context(), (core::Mapping{{"language", "id"}, {"topic", "law"}}));

  const auto original = t->lm_request_processor()->prompt_builder();
  auto replacement = std::make_shared<inference::PromptBuilder>("", "Replaced {topic}");
  replaceable->replace_prompt(replacement);
  EXPECT_EQ(t->prompt(), replacement);
  EXPECT_EQ(t->lm_request_processor()->prompt_builder(), original);
  convert(*t, Value(testing::make_wav(0.1)));
  EXPECT_EQ(sent_user_text(), "Language: id; topic: law");

  aware->set_prompt_context(core::Mapping{});
  EXPECT_TRUE(t->prompt_context().empty());
}

TEST_F(PromptContextTest, DebugLinesShowSortedKeysAndTheOutcomeButNoValues) {
  auto t = transcriber();
  testing::LogCapture capture("Transcriber");
  inference::EventEmitterPtr emitter = std::make_shared<inference::EventEmitter>();
  std::vector<std::string> events;
  emitter->add_handler([&](const inference::Event& e) { events.push_back(e.type); });
  convert(*t, Value(testing::make_wav(0.1)),
          {{"prompt_context", core::Mapping{{"topic", "secret-topic"}, {"language", "en"}}},
           {"event_emitter", inference::event_emitter_value(emitter)},
           {"unused", 1}});
  EXPECT_EQ(events, (std::vector<std::string>{"lm_response"}));
  EXPECT_EQ(capture.texts_at(core::DEBUG),
            (std::vector<std::string>{"Starting LM-based audio transcription. audio_source=<bytes>",
                                      "Audio source identified as bytes.",
                                      "Invoking LM for transcription via LMRequestProcessor. prompt_context_keys=['language', 'topic']",
                                      "LM-based audio transcription completed. transcripts_count=1"}));
  EXPECT_FALSE(capture.contains("secret-topic"));
  t->clear_prompt_context();
  convert(*t, Value(testing::make_wav(0.1)));
  EXPECT_TRUE(capture.contains("prompt_context_keys=[]"));
}

TEST_F(LMTranscriberTest, AttachmentResolutionTakesBytesThenLinksThenRegularFiles) {
  auto t = Transcriber::from_lm_components(std::make_shared<inference::PromptBuilder>(),
                                           inference::build_lm_invoker("google/gemini-x"));
  core::TempDir dir;
  core::TempFile file(".wav");
  file.write(testing::make_wav(0.1));

  auto from_bytes = t->_resolve_audio_attachment(Value(core::Bytes()));
  EXPECT_FALSE(from_bytes->is_url_only());
  EXPECT_EQ(from_bytes->data.size(), 0u);
  auto from_file = t->_resolve_audio_attachment(Value(file.path()));
  EXPECT_EQ(from_file->data, file.read());
  EXPECT_EQ(from_file->filename, file.path().substr(file.path().rfind('/') + 1));

  const std::vector<std::pair<std::string, std::string>> links = {
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"m.youtube.com/watch?v=abc", "https://m.youtube.com/watch?v=abc"},
      {"HTTPS://YOUTU.BE/abc", "HTTPS://YOUTU.BE/abc"},
      {"youtu.be", "https://youtu.be"},
  };
  for (const auto& [source, url] : links) {
    auto link = t->_resolve_audio_attachment(Value(source));
    EXPECT_TRUE(link->is_url_only()) << source;
    EXPECT_EQ(link->url, url);
  }

  const std::string base64(80, 'A');
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {dir.path(), "Invalid audio source: " + dir.path() + "."},
      {dir.path() + "/missing.wav", "Invalid audio source: " + dir.path() + "/missing.wav."},
      {"", "Invalid audio source: ."},
      {"https://user:hunter2@vimeo.com/1?token=t", "Invalid audio source: https://vimeo.com/1?token=REDACTED."},
      {base64, "Invalid audio source: <base64-like text of 80 characters>."},
  };
  for (const auto& [source, message] : invalid) {
    try {
      t->_resolve_audio_attachment(Value(source));
      ADD_FAILURE() << source;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  EXPECT_THROW(t->_resolve_audio_attachment(Value(3)), core::TypeError);
  EXPECT_EQ(trap.request_count(), 0u);
}

TEST_F(LMTranscriberTest, ExtractionReadsRecordsAndMappingsAndNothingElse) {
  auto t = Transcriber::from_lm_components(std::make_shared<inference::PromptBuilder>(),
                                           inference::build_lm_invoker("google/gemini-x"));
  const AudioTranscript a{.text = "a", .start_time = 0, .end_time = 1};
  const core::Mapping b{{"text", "b"}, {"start_time", 1}, {"end_time", 2}};
  auto output = [](Value structured) {
    inference::LMOutput out;
    out.structured_output = std::move(structured);
    return inference::lm_output_value(std::move(out));
  };
  struct Case {
    std::string name;
    Value response;
    std::size_t expected_count;
  };
  const std::vector<Case> cases = {
      {"record", output(core::record::object(AudioTranscripts{.audio_transcripts = {a, a}})), 2},
      {"mapping_of_mappings", output(core::Mapping{{"audio_transcripts", core::List{b, b, b}}}), 3},
      {"record_then_mapping", output(core::Mapping{{"audio_transcripts", core::List{core::record::object(a), b}}}), 2},
      {"missing_field", output(core::Mapping{{"other", 1}}), 0},
      {"field_not_a_list", output(core::Mapping{{"audio_transcripts", "text"}}), 0},
      {"no_structured_output", output(Value()), 0},
      {"plain_mapping", Value(core::Mapping{{"audio_transcripts", core::List{b}}}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(t->_extract_audio_transcripts(c.response).size(), c.expected_count) << c.name;
  EXPECT_EQ(t->_extract_audio_transcripts(cases[2].response)[1].text, "b");
  EXPECT_THROW(t->_extract_audio_transcripts(
                   output(core::Mapping{{"audio_transcripts", core::List{core::record::object(a), core::Mapping{}}}})),
               core::ValidationError);
}

core::Task<std::optional<Transcripts>> shifted_later(Transcripts transcripts) {
  co_await core::sleep(std::chrono::milliseconds(1));
  for (auto& t : transcripts) t.start_time += 1000;
  co_return transcripts;
}

TEST_F(LMTranscriberTest, TheChainRunsSyncAndAsyncStepsKeepsTheListOnNoneAndStopsOnError) {
  int raising_after = 0;
  Postprocessor upper("upper", Postprocessor::Sync([](Transcripts t) -> std::optional<Transcripts> {
                        for (auto& s : t) s.text = core::ascii_upper(s.text);
                        return t;
                      }));
  Postprocessor nothing("nothing", Postprocessor::Sync([](Transcripts) -> std::optional<Transcripts> { return std::nullopt; }));
  Postprocessor later("shifted_later", Postprocessor::Async(shifted_later));
  Postprocessor raising("raising", Postprocessor::Sync([](Transcripts) -> std::optional<Transcripts> {
                          throw core::RuntimeError("broken");
                        }));
  Postprocessor counted("counted", Postprocessor::Sync([&](Transcripts t) -> std::optional<Transcripts> {
                          ++raising_after;
                          return t;
                        }));
  std::vector<Postprocessor> chain = {upper, nothing, later};
  auto t = preset_transcriber(chain);
  chain.clear();
  ASSERT_EQ(t->postprocessors().size(), 3u);
  testing::LogCapture capture("LMBasedAudioToTranscript");
  Transcripts out = convert(*t, Value(testing::make_wav(0.1)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "HALO SEMUA.");
  EXPECT_EQ(out[0].start_time, 1000);
  EXPECT_EQ(out[0].end_time, 130.5);
  EXPECT_EQ(capture.texts_at(core::WARNING),
            (std::vector<std::string>{"Postprocessor 'nothing' returned None but was expected to return transcripts; "
                                      "keeping the previous output unchanged."}));

  auto failing = preset_transcriber(std::vector<Postprocessor>{raising, counted});
  EXPECT_THROW(convert(*failing, Value(testing::make_wav(0.1))), core::RuntimeError);
  EXPECT_EQ(raising_after, 0);
}

TEST_F(LMTranscriberTest, ConstructionKeepsTheProcessorsPromptAndTheDefaultChain) {
  auto t = preset_transcriber();
  ASSERT_EQ(t->postprocessors().size(), 1u);
  EXPECT_EQ(t->postprocessors()[0], normalize_transcript_timestamps_postprocessor());
  EXPECT_EQ(t->postprocessors()[0].name(), "normalize_transcript_timestamps");
  EXPECT_EQ(t->prompt(), t->lm_request_processor()->prompt_builder());
  EXPECT_TRUE(t->prompt_context().empty());
  EXPECT_THROW(LMBasedAudioToTranscript(nullptr), core::TypeError);

  std::vector<std::string> events;
  t->set_event_callback([&](const std::string& text) { events.push_back(text); });
  core::Value out = core::syncify(t->run({{"audio_source", testing::make_wav(0.1)}}));
  EXPECT_EQ(out.as_list().size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "[Start 'LMBasedAudioToTranscript'] Converting audio to text from: <bytes>",
                        "[Finished 'LMBasedAudioToTranscript'] Converted audio to text: 1 audio transcript(s)"}));

  schema::TextResult result = core::syncify(t->convert(Value(testing::make_wav(0.1)), {}));
  EXPECT_EQ(result.result, "Halo semua.");
  EXPECT_EQ(resolve_audio_transcripts(result)[0].end_time, 90.5);
}

TEST_F(LMTranscriberTest, FromPresetEndsInTheCallingClassesOwnFactory) {
  auto t = LMBasedAudioToTranscript::from_preset_as<Transcriber>(
      Value(AudioTranscriptPreset::DEFAULT), {{"model_id", "google/gemini-other"}}, {}, std::vector<Postprocessor>{});
  static_assert(std::is_same_v<decltype(t), std::shared_ptr<Transcriber>>);
  EXPECT_EQ(t->lm_request_processor()->lm_invoker()->model_id().to_string(), "google/gemini-other");
  EXPECT_TRUE(t->postprocessors().empty());
  EXPECT_THROW(LMBasedAudioToTranscript::from_preset(Value("Gemini")), core::ValueError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::lm_based

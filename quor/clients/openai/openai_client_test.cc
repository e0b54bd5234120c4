#include "quor/clients/openai/openai_client.h"

#include <gtest/gtest.h>

#include "quor/clients/openai/openai_api.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/core/redact.h"
#include "quor/core/text.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/openai_audio_server.h"

namespace quor::clients::openai {
namespace {

using testing::OpenAIAudioServer;

TranscriptionParams full_params() {
  return TranscriptionParams{
      .model = "whisper-1",
      .file = {"audio.flac", core::Bytes(std::string("fLaC\0\1\2", 7)), "audio/flac"},
      .language = "en",
      .prompt = "Names: Ana.",
      .response_format = "verbose_json",
      .temperature = 0.0,
      .timestamp_granularities = {"word", "segment"},
  };
}

TEST(OpenAIClientTranscription, SendsEveryFieldAsAMultipartPartWithTheBearerKey) {
  OpenAIAudioServer server;
  OpenAIClient client({.api_key = "test-key", .base_url = server.base_url()});
  core::Value answer = client.create_transcription(full_params());
  EXPECT_EQ(answer.as_mapping().at("text"), core::Value("Hello world."));

  auto requests = server.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, "/v1/audio/transcriptions");
  EXPECT_EQ(r.header("Authorization"), "Bearer test-key");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : r.parts) fields.emplace_back(part.name, part.data);
  std::vector<std::pair<std::string, std::string>> want = {
      {"model", "whisper-1"},        {"language", "en"},
      {"prompt", "Names: Ana."},     {"response_format", "verbose_json"},
      {"temperature", "0.0"},        {"timestamp_granularities[]", "word"},
      {"timestamp_granularities[]", "segment"}, {"file", std::string("fLaC\0\1\2", 7)},
  };
  EXPECT_EQ(fields, want);
  const auto* file = r.part("file");
  EXPECT_EQ(file->filename, "audio.flac");
  EXPECT_EQ(file->content_type, "audio/flac");
}

// Of the answer only what the caller selects is kept.
TEST(OpenAIClientTranscription, KeepsOnlyTheSelectedFieldsOfTheAnswer) {
  OpenAIAudioServer server;
  server.set_transcription_answer(
      R"({"task": "transcribe", "text": "t", "segments": [{"id": 0, "text": "s", "tokens": [1, 2]}], "duration": 1})");
  OpenAIClient client({.api_key = "test-key", .base_url = server.base_url()});
  core::JsonSelection segment, keep;
  segment.member("text");
  keep.member("text").member("segments", segment);
  EXPECT_EQ(client.create_transcription(full_params(), keep),
            *core::parse_json_value(R"({"text": "t", "segments": [{"text": "s"}]})"));
}

TEST(OpenAIClientTranscription, AbsentFieldsAreNotSent) {
  OpenAIAudioServer server;
  OpenAIClient client({.api_key = "test-key", .base_url = server.base_url()});
  client.create_transcription({.model = "m", .file = {"audio.wav", core::Bytes(std::string("RIFF")), "audio/wav"}});
  auto r = server.server().requests().at(0);
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].name, "model");
  EXPECT_EQ(r.parts[1].name, "file");
}

TEST(OpenAIClientEndpoint, AbsentBaseUrlUsesTheEnvironmentThenThePublicApi) {
  OpenAIAudioServer server;
  {
    testing::ScopedEnv env({{"OPENAI_BASE_URL", server.base_url() + "/"}, {"OPENAI_API_KEY", "test-key"}});
    OpenAIClient client({});
    EXPECT_EQ(client.endpoint().base_url, server.base_url());
    EXPECT_EQ(client.endpoint().api_key, "test-key");
    client.create_transcription(full_params());
    EXPECT_EQ(server.server().request_count(), 1u);
  }
  testing::ScopedEnv env({{"OPENAI_BASE_URL", std::nullopt}, {"OPENAI_API_KEY", std::nullopt}});
  EXPECT_EQ(OpenAIClient({.api_key = "k"}).endpoint().base_url, OPENAI_DEFAULT_BASE_URL);
  // A self-hosted endpoint never receives the environment's key.
  testing::ScopedEnv key;
  key.set("OPENAI_API_KEY", "secret");
  EXPECT_FALSE(OpenAIClient({.base_url = server.base_url()}).endpoint().api_key.has_value());
}

TEST(OpenAIClientEndpoint, OnlyHttpAndHttpsBaseUrls) {
  for (const char* url : {"file:///etc", "ftp://host/v1", "localhost:8000/v1"})
    EXPECT_THROW(OpenAIClient({.api_key = "k", .base_url = url}), core::ValueError) << url;
}

TEST(OpenAIClientErrors, NonSuccessStatusRaisesWithTheServersMessage) {
  OpenAIAudioServer server;
  OpenAIClient client({.api_key = "wrong-key", .base_url = server.base_url()});
  try {
    client.create_transcription(full_params());
    FAIL() << "no error";
  } catch (const APIStatusError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.code(), "invalid_api_key");
    EXPECT_STREQ(e.what(), "Error code: 401 - Incorrect API key provided.");
  }
}

TEST(OpenAIClientErrors, TheKeyIsMaskedWhereTheServerEchoesIt) {
  testing::LoopbackServer server;
  server.respond_json("POST", "/v1/chat/completions",
                      R"({"error": {"message": "key sk-live-123 has no quota", "code": "insufficient_quota"}})", 429);
  server.respond("POST", "/v1/audio/transcriptions", 500, "upstream sk-live-123 failed");
  OpenAIClient client({.api_key = "sk-live-123", .base_url = server.url("/v1")});
  try {
    core::syncify(client.create_chat_completion({.model = "m"}));
    FAIL() << "no error";
  } catch (const APIStatusError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_STREQ(e.what(), "Error code: 429 - key REDACTED has no quota");
  }
  try {
    client.create_transcription(full_params());
    FAIL() << "no error";
  } catch (const APIStatusError& e) {
    EXPECT_STREQ(e.what(), "Error code: 500 - upstream REDACTED failed");
  }
  EXPECT_EQ(server.request_count(), 2u) << "no retries";
}

TEST(OpenAIClientErrors, AnErrorBodyWithoutMessageShowsEchoedAudioByLengthOnly) {
  testing::LoopbackServer server;
  const std::string echoed(200000, 'A');
  server.respond("POST", "/v1/audio/transcriptions", 400,
                 "could not decode file: " + echoed + " sent with key sk-live-123 " + std::string(3000, '.'));
  OpenAIClient client({.api_key = "sk-live-123", .base_url = server.url("/v1")});
  try {
    client.create_transcription(full_params());
    FAIL() << "no error";
  } catch (const APIStatusError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("Error code: 400 - could not decode file: <200000 base64 characters> sent with key "
                                 "REDACTED ...."))
        << text.substr(0, 200);
    EXPECT_EQ(core::cp_length(text), std::string_view("Error code: 400 - ").size() + core::SHOWN_ANSWER_LENGTH + 1);
  }
}

TEST(OpenAIClientErrors, SlowAnswersTimeOut) {
  OpenAIAudioServer server;
  server.set_delay(3.0);
  OpenAIClient client({.api_key = "test-key", .base_url = server.base_url(), .timeout = 0.3});
  EXPECT_THROW(client.create_transcription(full_params()), core::TimeoutError);
  EXPECT_THROW(core::syncify(client.create_chat_completion({.model = "m"})), core::TimeoutError);
}

TEST(OpenAIClientChat, ExtraBodyIsLaidOverTheNamedFieldsAndInlineDataIsWrittenAsBase64) {
  OpenAIAudioServer server;
  OpenAIClient client({.api_key = "test-key", .base_url = server.base_url()});
  auto inline_data = std::make_shared<core::InlineDataBody>();
  const std::string audio("\x00\x01\xfe\xffRIFF", 8);
  std::string token = inline_data->inline_base64(core::Bytes(audio), "data:audio/wav;base64,");
  ChatCompletionParams params;
  params.model = "qwen";
  params.messages = core::Json::array({{{"role", "user"}, {"content", "placeholder"}}});
  params.temperature = 0.5;
  params.max_tokens = 64;
  params.extra_body = {{"messages", core::Json::array({{{"role", "user"}, {"content", token}}})}, {"align_text", "hi"}};
  params.inline_data = inline_data;
  core::Json answer = core::syncify(client.create_chat_completion(std::move(params)));
  EXPECT_EQ(answer["choices"][0]["message"]["content"], "<|language|>English<|text|>Hello");

  auto r = server.server().requests().at(0);
  EXPECT_EQ(r.header("Authorization"), "Bearer test-key");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  core::Json body = core::Json::parse(r.body);
  core::Json want = {{"model", "qwen"},
                     {"messages", core::Json::array({{{"role", "user"}, {"content", "data:audio/wav;base64," + core::base64_encode(audio)}}})},
                     {"temperature", 0.5},
                     {"max_tokens", 64},
                     {"align_text", "hi"}};
  EXPECT_EQ(body, want);
}

TEST(OpenAIClientChat, A2xxBodyThatIsNotJsonIsAnError) {
  testing::LoopbackServer server;
  server.respond("POST", "/v1/chat/completions", 200, "not json");
  OpenAIClient client({.api_key = "k", .base_url = server.url("/v1")});
  EXPECT_THROW(core::syncify(client.create_chat_completion({.model = "m"})), core::RuntimeError);
}

// An answer nested deeper than any reader accepts is refused before it is
// built: as the usual error for a result, as the status error for a refusal.
TEST(OpenAIClientErrors, DeepAnswersAreRefusedBeforeTheyAreBuilt) {
  testing::LoopbackServer server;
  server.respond_json("POST", "/v1/audio/transcriptions", testing::deeply_nested_json());
  server.respond_json("POST", "/v1/chat/completions", testing::deeply_nested_json(), 500);
  OpenAIClient client({.api_key = "test-key", .base_url = server.url("/v1")});
  try {
    client.create_transcription(full_params());
    FAIL() << "no error";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), testing::DEEP_JSON_MESSAGE);
  }
  ChatCompletionParams chat{.model = "m"};
  try {
    core::syncify(client.create_chat_completion(std::move(chat)));
    FAIL() << "no error";
  } catch (const APIStatusError& e) {
    EXPECT_EQ(e.status(), 500);
  }
}

// Answers are bounded as LM answers are: one byte over the cap is refused.
TEST(OpenAIClientErrors, AnAnswerOverTheCapIsRefused) {
  testing::LoopbackServer server;
  const std::string text(core::MAX_JSON_ANSWER_BYTES - 12, 'a');
  server.respond_json("POST", "/v1/audio/transcriptions", "{\"text\": \"" + text + "\"}");
  OpenAIClient client({.api_key = "test-key", .base_url = server.url("/v1")});
  EXPECT_EQ(client.create_transcription(full_params()).as_mapping().at("text").as_str().size(), text.size());
  server.respond_json("POST", "/v1/audio/transcriptions", "{\"text\": \"" + text + "a\"}");
  try {
    client.create_transcription(full_params());
    FAIL() << "no error";
  } catch (const core::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the limit of 67108864 bytes"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quor::clients::openai

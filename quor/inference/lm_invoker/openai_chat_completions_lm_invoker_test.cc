#include "quor/inference/lm_invoker/openai_chat_completions_lm_invoker.h"

#include <gtest/gtest.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/fast_retry.h"

namespace quor::inference {
namespace {

// Small real media made by the test kit: enough for content sniffing.
std::string tiny_png() { return testing::make_png(1, 1).str(); }
std::string tiny_wav() { return testing::make_wav(0.01, 8000).str(); }

using core::Json;

std::string chat_answer(const std::string& content) {
  return Json{{"id", "c1"},
              {"choices", Json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}}}}
      .dump();
}

core::Value fast_retries(int max_retries, double timeout = 5.0) {
  return testing::fast_retry_config(max_retries, timeout).to_value();
}

class OpenAIInvokerTest : public ::testing::Test {
 protected:
  LMInvokerPtr invoker(core::Mapping config = {}, const std::string& key = "sk-test-secret") {
    if (!config.contains("retry_config")) config.set("retry_config", fast_retries(0));
    core::Options options{{"config", config}};
    if (!key.empty()) options.set("credentials", key);
    return build_lm_invoker("openai-chat-completions/" + server.url("/v1") + ":gpt-test", options);
  }

  LMOutput call(const LMInvokerPtr& lm, std::vector<Message> messages) {
    return core::syncify(lm->invoke(std::move(messages)));
  }

  testing::ScopedEnv env{{{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
};

TEST_F(OpenAIInvokerTest, CaptioningRequestCarriesMessagesAndAttachmentsInOrder) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("A red square."));
  PromptBuilder builder("You caption {count} images.", "Title: {title}");
  auto image = Attachment::from_bytes(core::Bytes(tiny_png()), "main.png");
  auto audio = Attachment::from_bytes(core::Bytes(tiny_wav()), "voice.wav");
  auto pdf = Attachment::from_bytes(core::Bytes(std::string("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n")), "doc.pdf");
  auto messages = builder.format({{"count", 2}, {"title", "Shapes"}},
                                 {attachment_value(image), "between", attachment_value(audio), attachment_value(pdf)});
  LMOutput out = call(invoker(), messages);

  EXPECT_EQ(out.text, "A red square.");
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].type, "text");
  EXPECT_EQ(out.outputs[0].output, core::Value("A red square."));
  EXPECT_EQ(out.finish_reason, "stop");
  EXPECT_EQ(out.token_usage.at("input_tokens"), core::Value(11));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-secret");
  Json body = Json::parse(r.body);
  EXPECT_EQ(body["model"], "gpt-test");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], "You caption 2 images.");
  EXPECT_EQ(body["messages"][1]["role"], "user");
  const Json& parts = body["messages"][1]["content"];
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], (Json{{"type", "text"}, {"text", "Title: Shapes"}}));
  EXPECT_EQ(parts[1]["type"], "image_url");
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64," + core::base64_encode(tiny_png()));
  EXPECT_EQ(parts[2], (Json{{"type", "text"}, {"text", "between"}}));
  EXPECT_EQ(parts[3]["type"], "input_audio");
  EXPECT_EQ(parts[3]["input_audio"]["format"], "wav");
  EXPECT_EQ(parts[3]["input_audio"]["data"], core::base64_encode(tiny_wav()));
  EXPECT_EQ(parts[4]["type"], "file");
  EXPECT_EQ(parts[4]["file"]["filename"], "doc.pdf");
  EXPECT_TRUE(core::starts_with(parts[4]["file"]["file_data"].get<std::string>(), "data:application/pdf;base64,"));
  EXPECT_FALSE(body.contains("response_format"));
}

TEST_F(OpenAIInvokerTest, UserTextThatLooksLikeAnInlineTokenIsSentAsIs) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("ok"));
  auto image = Attachment::from_bytes(core::Bytes(tiny_png()));
  std::vector<Message> messages = {{MessageRole::USER, {"quor-inline-0", attachment_value(image), "\"quoted\" \\ text"}}};
  call(invoker(), messages);
  Json parts = Json::parse(server.requests().at(0).body)["messages"][0]["content"];
  EXPECT_EQ(parts[0]["text"], "quor-inline-0");
  EXPECT_EQ(parts[2]["text"], "\"quoted\" \\ text");
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64," + core::base64_encode(tiny_png()));
}

TEST_F(OpenAIInvokerTest, ResponseSchemaRoundTrip) {
  server.respond_json("POST", "/v1/chat/completions",
                      chat_answer("{\"captions\": [\"a\", \"b\"], \"count\": 2}"));
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "Captions";
  schema->json_schema = {{"type", "object"}, {"properties", {{"captions", {{"type", "array"}}}}}};
  LMOutput out = call(invoker({{"response_schema", ResponseSchema::value(schema)},
                               {"default_hyperparameters", core::Mapping{{"temperature", 0.0}}}}),
                      {{MessageRole::USER, {"caption"}}});
  ASSERT_TRUE(out.structured_output.is_mapping());
  EXPECT_EQ(out.structured_output.as_mapping().at("captions"), core::Value(core::List{"a", "b"}));
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].type, "structured");

  Json body = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "Captions");
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"], schema->json_schema);
}

TEST_F(OpenAIInvokerTest, SchemaValidatorShapesTheStructuredOutput) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("```json\n{\"n\": 1}\n```"));
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "N";
  schema->json_schema = {{"type", "object"}};
  schema->validate = [](const core::Value& v) {
    if (!v.as_mapping().at("n").is_int())
      throw core::ValidationError("N", {{{"n"}, "int_type", "Input should be a valid integer"}});
    return core::Value(core::Mapping{{"n", v.as_mapping().at("n").as_int() * 10}});
  };
  LMOutput out = call(invoker({{"response_schema", ResponseSchema::value(schema)}}), {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(out.structured_output.as_mapping().at("n"), core::Value(10));

  server.respond_json("POST", "/v1/chat/completions", chat_answer("{\"n\": \"one\"}"));
  EXPECT_THROW(call(invoker({{"response_schema", ResponseSchema::value(schema)}}), {{MessageRole::USER, {"x"}}}),
               core::ValidationError);
  server.respond_json("POST", "/v1/chat/completions", chat_answer("not json at all"));
  EXPECT_THROW(call(invoker({{"response_schema", ResponseSchema::value(schema)}}), {{MessageRole::USER, {"x"}}}),
               core::ValidationError);
}

TEST_F(OpenAIInvokerTest, JsonOutputTransformerParsesTheAnswerItem) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("{\"video_summary\": \"s\"}"));
  LMOutput out = call(invoker({{"output_transformer", "json"}}), {{MessageRole::USER, {"x"}}});
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].type, "structured");
  EXPECT_EQ(out.outputs[0].output.as_mapping().at("video_summary"), core::Value("s"));
  EXPECT_TRUE(out.structured_output.is_none());

  server.respond_json("POST", "/v1/chat/completions", chat_answer("plain words"));
  out = call(invoker({{"output_transformer", "json"}}), {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(out.outputs[0].type, "text");
  EXPECT_EQ(out.outputs[0].output, core::Value("plain words"));

  // A fenced answer whatever its line ends.
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    server.respond_json("POST", "/v1/chat/completions",
                        chat_answer("```json" + eol + "{\"video_summary\": \"s\"}" + eol + "```"));
    out = call(invoker({{"output_transformer", "json"}}), {{MessageRole::USER, {"x"}}});
    ASSERT_EQ(out.outputs.size(), 1u);
    EXPECT_EQ(out.outputs[0].type, "structured") << ::testing::PrintToString(eol);
  }
}

TEST_F(OpenAIInvokerTest, RetriesTransientFailuresThenSucceeds) {
  int calls = 0;
  server.route("POST", "/v1/chat/completions", [&](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    ++calls;
    res.content_type = "application/json";
    if (calls == 1) {
      res.status = 503;
      res.body = R"({"error": {"message": "overloaded"}})";
    } else if (calls == 2) {
      res.status = 429;
      res.body = R"({"error": {"message": "slow down"}})";
    } else {
      res.body = chat_answer("finally");
    }
  });
  LMOutput out = call(invoker({{"retry_config", fast_retries(3)}}), {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(out.text, "finally");
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(OpenAIInvokerTest, RetriesStopAfterMaxRetries) {
  server.respond("POST", "/v1/chat/completions", 500, R"({"error": {"message": "boom"}})", "application/json");
  EXPECT_THROW(call(invoker({{"retry_config", fast_retries(2)}}), {{MessageRole::USER, {"x"}}}), ProviderInternalError);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(OpenAIInvokerTest, ClientErrorsAreNotRetried) {
  server.respond("POST", "/v1/chat/completions", 400, R"({"error": {"message": "bad field"}})", "application/json");
  EXPECT_THROW(call(invoker({{"retry_config", fast_retries(3)}}), {{MessageRole::USER, {"x"}}}),
               ProviderInvalidArgsError);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(OpenAIInvokerTest, PerAttemptTimeoutIsAnAPITimeoutErrorCausedByTimeoutError) {
  // Held until the server stops, so every attempt times out; the limit need
  // only cover sending the request.
  server.route("POST", "/v1/chat/completions", [](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.delay_seconds = 600;
    res.content_type = "application/json";
    res.body = chat_answer("late");
  });
  try {
    call(invoker({{"retry_config", fast_retries(1, 2.0)}}), {{MessageRole::USER, {"x"}}});
    FAIL() << "no time-out";
  } catch (const APITimeoutError& e) {
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), core::TimeoutError);
  }
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(OpenAIInvokerTest, ApiKeyNeverAppearsInErrorText) {
  server.respond("POST", "/v1/chat/completions", 401,
                 R"({"error": {"message": "Incorrect API key provided: sk-test-secret", "code": "invalid_api_key"}})",
                 "application/json");
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL();
  } catch (const ProviderAuthError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.find("sk-test-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("REDACTED"), std::string::npos) << text;
    try {
      std::rethrow_exception(e.cause());
    } catch (const HTTPStatusError& cause) {
      EXPECT_EQ(cause.status(), 401);
      EXPECT_EQ(std::string(cause.what()).find("sk-test-secret"), std::string::npos);
    }
  }
}

TEST_F(OpenAIInvokerTest, AnswerWithoutTextIsMissingOutput) {
  server.respond_json("POST", "/v1/chat/completions",
                      R"({"choices": [{"message": {"role": "assistant", "content": null}, "finish_reason": "stop"}]})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
  server.respond_json("POST", "/v1/chat/completions", R"({"choices": []})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
  server.respond("POST", "/v1/chat/completions", 200, "<html>proxy page</html>", "text/html");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), BaseInvokerError);
}

TEST_F(OpenAIInvokerTest, AttachmentOfUnknownTypeIsRejectedBeforeSending) {
  auto blob = Attachment::from_bytes(core::Bytes(std::string("\x01\x02\x03\xfe\x00\x07", 6)), "blob");
  EXPECT_EQ(blob->mime_type, "application/octet-stream");
  try {
    call(invoker(), {{MessageRole::USER, {"x", attachment_value(blob)}}});
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot send attachment 'blob': its content type 'application/octet-stream' is not recognised");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// An attachment that is only a link, as Attachment::from_url makes for videos.
AttachmentPtr link_attachment(std::string url, std::string filename, std::string mime_type) {
  auto a = std::make_shared<Attachment>();
  a->url = std::move(url);
  a->filename = std::move(filename);
  a->mime_type = std::move(mime_type);
  return a;
}

TEST_F(OpenAIInvokerTest, ImageLinkIsSentAsItsUrl) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("A cat."));
  auto image = link_attachment("https://images.example.com/cat.png?sig=abc", "cat.png", "image/png");
  EXPECT_EQ(call(invoker(), {{MessageRole::USER, {"caption", attachment_value(image)}}}).text, "A cat.");
  Json parts = Json::parse(server.requests().at(0).body)["messages"][0]["content"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1], (Json{{"type", "image_url"}, {"image_url", {{"url", "https://images.example.com/cat.png?sig=abc"}}}}));
}

TEST_F(OpenAIInvokerTest, OtherLinksAreRejectedBeforeSending) {
  auto video = Attachment::from_url("https://youtu.be/dQw4w9WgXcQ");
  auto audio = link_attachment("https://media.example.com/talk.mp3?token=s3cr3t", "talk.mp3", "audio/mpeg");
  for (const auto& a : {video, audio}) {
    try {
      call(invoker(), {{MessageRole::USER, {"transcribe", attachment_value(a)}}});
      ADD_FAILURE() << a->repr();
    } catch (const core::ValueError& e) {
      std::string text = e.what();
      EXPECT_NE(text.find(core::py_repr(core::Value(a->filename))), std::string::npos) << text;
      EXPECT_NE(text.find("only images by URL"), std::string::npos) << text;
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OpenAIInvokerTest, ConnectionFailureIsAnAPIConnectionError) {
  std::string dead_url;
  {
    testing::LoopbackServer closed;
    dead_url = closed.url("/v1");
  }
  auto lm = build_lm_invoker("openai-chat-completions/" + dead_url + ":m",
                             {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}});
  try {
    call(lm, {{MessageRole::USER, {"x"}}});
    FAIL();
  } catch (const APIConnectionError& e) {
    EXPECT_THROW(std::rethrow_exception(e.cause()), core::OSError);
  }
}

TEST_F(OpenAIInvokerTest, EnvironmentKeyGoesOnlyToTheConfiguredOpenAIEndpoint) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("ok"));
  testing::ScopedEnv key_env{{{"OPENAI_API_KEY", "sk-from-env"}}};
  // A self-hosted endpoint named by the model id gets no key from the environment.
  call(invoker({}, ""), {{MessageRole::USER, {"x"}}});
  EXPECT_FALSE(server.requests().at(0).header("Authorization").has_value());

  testing::ScopedEnv url_env{{{"OPENAI_BASE_URL", server.url("/v1")}}};
  auto lm = build_lm_invoker("openai/gpt-test", {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}});
  call(lm, {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer sk-from-env");
}

TEST_F(OpenAIInvokerTest, PublicEndpointWithoutKeyFailsWithoutNetwork) {
  auto lm = build_lm_invoker("openai/gpt-4o", {});
  auto* openai = dynamic_cast<OpenAIChatCompletionsLMInvoker*>(lm.get());
  ASSERT_NE(openai, nullptr);
  EXPECT_EQ(openai->base_url(), "https://api.openai.com/v1");
  EXPECT_THROW(call(lm, {{MessageRole::USER, {"x"}}}), ProviderAuthError);
}

TEST_F(OpenAIInvokerTest, EventEmitterReceivesTheResponse) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("hello"));
  auto emitter = std::make_shared<EventEmitter>();
  std::vector<Event> events;
  emitter->add_handler([&](const Event& e) { events.push_back(e); });
  core::syncify(invoker()->invoke({{MessageRole::USER, {"x"}}}, {}, emitter));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "lm_response");
  EXPECT_EQ(events[0].payload.at("text"), core::Value("hello"));
}

TEST_F(OpenAIInvokerTest, EventsShowTheBaseUrlWithoutItsPassword) {
  server.respond_json("POST", "/v1/chat/completions", chat_answer("hello"));
  std::string url = server.url("/v1");
  url.insert(url.find("://") + 3, "user:hunter2@");
  auto lm = build_lm_invoker("openai-chat-completions/" + url + ":gpt-test",
                             {{"credentials", "k"}, {"config", core::Mapping{{"retry_config", fast_retries(0)}}}});
  auto emitter = std::make_shared<EventEmitter>();
  std::vector<Event> events;
  emitter->add_handler([&](const Event& e) { events.push_back(e); });
  core::syncify(lm->invoke({{MessageRole::USER, {"x"}}}, {}, emitter));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("model_id"), core::Value("openai-chat-completions/" + server.url("/v1") + ":gpt-test"));
}

// Each status maps to its invoker error class, found by class name.
struct StatusCase {
  int status;
  std::string body;
  std::string class_name;
};

class OpenAIStatusTest : public OpenAIInvokerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(OpenAIStatusTest, MapsToItsErrorClass) {
  const auto& c = GetParam();
  server.respond("POST", "/v1/chat/completions", c.status, c.body, "application/json");
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL() << "status " << c.status << " did not fail";
  } catch (const BaseInvokerError& e) {
    auto names = e.class_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), c.class_name);
    EXPECT_EQ(e.type_name(), c.class_name);
    EXPECT_EQ(core::exception_type_name(e), c.class_name);
    EXPECT_EQ(names.back(), "Exception");
    EXPECT_NE(std::find(names.begin(), names.end(), "BaseInvokerError"), names.end());
    try {
      std::rethrow_exception(e.cause());
    } catch (const HTTPStatusError& cause) {
      EXPECT_EQ(cause.status(), c.status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenAIStatusTest,
    ::testing::Values(
        StatusCase{400, R"({"error": {"message": "bad"}})", "ProviderInvalidArgsError"},
        StatusCase{400, R"({"error": {"message": "too long", "code": "context_length_exceeded"}})", "ContextOverflowError"},
        StatusCase{401, R"({"error": {"message": "no"}})", "ProviderAuthError"},
        StatusCase{403, "{}", "ProviderAuthError"},
        StatusCase{404, R"({"error": {"message": "The model does not exist"}})", "ModelNotFoundError"},
        StatusCase{405, "{}", "OperationUnsupportedError"},
        StatusCase{408, "{}", "APITimeoutError"},
        StatusCase{409, "{}", "ProviderConflictError"},
        StatusCase{413, "{}", "ContextOverflowError"},
        StatusCase{418, "{}", "BaseInvokerError"},
        StatusCase{422, "{}", "ProviderInvalidArgsError"},
        StatusCase{429, "{}", "ProviderRateLimitError"},
        StatusCase{500, "{}", "ProviderInternalError"},
        StatusCase{501, "{}", "OperationUnsupportedError"},
        StatusCase{502, "not json", "ProviderInternalError"},
        StatusCase{503, "{}", "ProviderOverloadedError"},
        StatusCase{529, "{}", "ProviderOverloadedError"}),
    [](const auto& info) { return std::to_string(info.param.status) + "_" + info.param.class_name; });

TEST_F(OpenAIInvokerTest, ADeepAnswerIsRefusedBeforeItIsBuilt) {
  server.respond_json("POST", "/v1/chat/completions", testing::deeply_nested_json());
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL() << "no error";
  } catch (const BaseInvokerError& e) {
    EXPECT_NE(std::string(e.what()).find(testing::DEEP_JSON_MESSAGE), std::string::npos) << e.what();
  }
  // A refusal nested as deep is still the refusal.
  server.respond_json("POST", "/v1/chat/completions", testing::deeply_nested_json(), 400);
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), ProviderInvalidArgsError);
}

}  // namespace
}  // namespace quor::inference

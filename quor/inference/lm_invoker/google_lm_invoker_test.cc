#include "quor/inference/lm_invoker/google_lm_invoker.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/fast_retry.h"

namespace quor::inference {
namespace {

// Small real media made by the test kit: enough for content sniffing.
std::string tiny_png() { return testing::make_png(1, 1).str(); }

using core::Json;

std::string gemini_answer(const std::string& text) {
  return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}},
                                           {"finishReason", "STOP"}}})},
              {"usageMetadata", {{"promptTokenCount", 7}, {"candidatesTokenCount", 2}}}}
      .dump();
}

core::Value fast_retries(int max_retries, double timeout = 5.0) {
  return testing::fast_retry_config(max_retries, timeout).to_value();
}

class GeminiInvokerTest : public ::testing::Test {
 protected:
  const std::string route = "/v1beta/models/gemini-2.5-flash:generateContent";

  LMInvokerPtr invoker(core::Mapping config = {}) {
    if (!config.contains("retry_config")) config.set("retry_config", fast_retries(0));
    config.set("base_url", server.url("/"));
    return build_lm_invoker("google/gemini-2.5-flash", {{"credentials", "AIza-secret-key"}, {"config", config}});
  }
  LMOutput call(const LMInvokerPtr& lm, std::vector<Message> messages) {
    return core::syncify(lm->invoke(std::move(messages)));
  }

  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  testing::LoopbackServer server;
};

TEST_F(GeminiInvokerTest, CaptioningRequestUsesSystemInstructionAndInlineData) {
  server.respond_json("POST", route, gemini_answer("A square."));
  PromptBuilder builder("Caption in {language}.", "File: {filename}");
  auto image = Attachment::from_bytes(core::Bytes(tiny_png()), "a.png");
  auto messages = builder.format({{"language", "English"}, {"filename", "a.png"}}, {attachment_value(image)});
  LMOutput out = call(invoker(), messages);
  EXPECT_EQ(out.text, "A square.");
  EXPECT_EQ(out.finish_reason, "STOP");
  EXPECT_EQ(out.token_usage.at("output_tokens"), core::Value(2));

  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("x-goog-api-key"), "AIza-secret-key");
  EXPECT_FALSE(r.param("key").has_value());
  Json body = Json::parse(r.body);
  EXPECT_EQ(body["systemInstruction"]["parts"], Json::array({{{"text", "Caption in English."}}}));
  ASSERT_EQ(body["contents"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["role"], "user");
  const Json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["text"], "File: a.png");
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(tiny_png()));
  EXPECT_FALSE(body.contains("generationConfig"));
}

TEST_F(GeminiInvokerTest, LinkAttachmentsAreFileDataForGeminiToFetch) {
  server.respond_json("POST", route, gemini_answer("A song."));
  auto video = Attachment::from_url("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  auto stored = std::make_shared<Attachment>();
  stored->url = "https://storage.example.com/clip.mp4";
  stored->filename = "clip.mp4";
  stored->mime_type = "video/mp4";
  LMOutput out = call(invoker(), {{MessageRole::USER, {"describe", attachment_value(video), attachment_value(stored)}}});
  EXPECT_EQ(out.text, "A song.");
  ASSERT_EQ(server.request_count(), 1u);
  const Json parts = Json::parse(server.requests().at(0).body)["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  // The link's content type is unknown, so Gemini is not told one.
  EXPECT_EQ(parts[1], (Json{{"fileData", {{"fileUri", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}}}}));
  EXPECT_EQ(parts[2], (Json{{"fileData", {{"mimeType", "video/mp4"}, {"fileUri", "https://storage.example.com/clip.mp4"}}}}));
}

TEST_F(GeminiInvokerTest, ResponseSchemaRoundTrip) {
  server.respond_json("POST", route, gemini_answer(R"({"audio_transcripts": [{"text": "hi"}]})"));
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "AudioTranscripts";
  schema->json_schema = {{"type", "object"}, {"required", {"audio_transcripts"}}};
  LMOutput out = call(invoker({{"response_schema", ResponseSchema::value(schema)},
                               {"default_hyperparameters", core::Mapping{{"temperature", 0.2}}}}),
                      {{MessageRole::USER, {"transcribe"}}});
  EXPECT_EQ(out.structured_output.as_mapping().at("audio_transcripts").as_list().size(), 1u);
  Json body = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
  EXPECT_EQ(body["generationConfig"]["responseJsonSchema"], schema->json_schema);
  EXPECT_EQ(body["generationConfig"]["temperature"], 0.2);
}

TEST_F(GeminiInvokerTest, ThoughtPartsAreNotPartOfTheText) {
  server.respond_json("POST", route,
                      R"({"candidates": [{"content": {"parts": [{"text": "thinking", "thought": true},
                         {"text": "an"}, {"text": "swer"}]}, "finishReason": "STOP"}]})");
  EXPECT_EQ(call(invoker(), {{MessageRole::USER, {"x"}}}).text, "answer");
}

TEST_F(GeminiInvokerTest, BlockedOrEmptyAnswersAreMissingOutput) {
  server.respond_json("POST", route, R"({"promptFeedback": {"blockReason": "SAFETY"}})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
  server.respond_json("POST", route, R"({"candidates": [{"finishReason": "MAX_TOKENS", "content": {"parts": []}}]})");
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), MissingOutputItemError);
}

TEST_F(GeminiInvokerTest, RejectedKeyIsAnAuthErrorWithoutTheKey) {
  server.respond("POST", route, 400,
                 R"({"error": {"code": 400, "message": "API key not valid: AIza-secret-key", "status": "INVALID_ARGUMENT",
                     "details": [{"@type": "type.googleapis.com/google.rpc.ErrorInfo", "reason": "API_KEY_INVALID"}]}})",
                 "application/json");
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL();
  } catch (const ProviderAuthError& e) {
    EXPECT_EQ(std::string(e.what()).find("AIza-secret-key"), std::string::npos) << e.what();
  }
}

TEST_F(GeminiInvokerTest, RetriesOverloadThenStops) {
  server.respond("POST", route, 503, R"({"error": {"code": 503, "message": "overloaded", "status": "UNAVAILABLE"}})",
                 "application/json");
  EXPECT_THROW(call(invoker({{"retry_config", fast_retries(1)}}), {{MessageRole::USER, {"x"}}}),
               ProviderOverloadedError);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(GeminiInvokerTest, RetryAfterIsHonouredUpToTheCap) {
  int calls = 0;
  server.route("POST", route, [&](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.content_type = "application/json";
    if (++calls == 1) {
      res.status = 429;
      res.headers = {{"Retry-After", "3600"}};
      res.body = "{}";
    } else {
      res.body = gemini_answer("ok");
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(invoker({{"retry_config", fast_retries(1)}}), {{MessageRole::USER, {"x"}}}).text, "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(GeminiInvokerTest, EnvironmentKeyIsUsedForThePublicEndpointSetting) {
  server.respond_json("POST", route, gemini_answer("ok"));
  testing::ScopedEnv more{{{"GEMINI_API_KEY", "env-gemini-key"}, {"GOOGLE_GEMINI_BASE_URL", server.url("/")}}};
  auto lm = build_lm_invoker("google/gemini-2.5-flash", {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}});
  call(lm, {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(server.requests().at(0).header("x-goog-api-key"), "env-gemini-key");

  testing::ScopedEnv google{{{"GOOGLE_API_KEY", "env-google-key"}}};
  call(build_lm_invoker("google/gemini-2.5-flash", {{"config", core::Mapping{{"retry_config", fast_retries(0)}}}}),
       {{MessageRole::USER, {"x"}}});
  EXPECT_EQ(server.requests().at(1).header("x-goog-api-key"), "env-google-key");
}

TEST_F(GeminiInvokerTest, NoKeyFailsBeforeAnyRequest) {
  auto lm = build_lm_invoker("google/gemini-2.5-flash", {});
  EXPECT_THROW(call(lm, {{MessageRole::USER, {"x"}}}), ProviderAuthError);
}

// A Files API on the loopback server. The start of an upload answers
// `upload_url`; the upload answers the record of `file_name` in
// `upload_state`; each GET of it answers the next of `poll_states` (the last
// one repeats).
struct GeminiUploadTest : ::testing::Test {
  static constexpr const char* kKey = "AIza-upload-key";
  const std::string route = "/v1beta/models/gemini-2.5-flash:generateContent";

  void SetUp() override {
    upload_url = server.url("/upload/v1beta/files?upload_id=u-1&upload_protocol=resumable");
    server.route("POST", "/upload/v1beta/files", [this](const testing::RecordedRequest& req,
                                                        testing::ScriptedResponse& res) {
      res.content_type = "application/json";
      if (req.header("X-Goog-Upload-Command") == "start") {
        if (!upload_url.empty()) res.headers = {{"X-Goog-Upload-URL", upload_url}};
        res.body = "{}";
      } else {
        res.body = Json{{"file", file_record(upload_state, req.header("Content-Type").value_or(""))}}.dump();
      }
    });
    server.route("GET", "/v1beta/files/.*", [this](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
      std::size_t i = std::min<std::size_t>(polls++, poll_states.size() - 1);
      res.content_type = "application/json";
      res.body = file_record(poll_states.at(i), "audio/wav").dump();
    });
    server.respond_json("DELETE", "/v1beta/files/.*", "{}");
    server.respond_json("POST", route, gemini_answer("Heard it."));
  }

  Json file_record(const std::string& state, const std::string& mime) const {
    Json record = {{"name", file_name}, {"mimeType", mime}, {"uri", "https://files.example/" + file_name},
                   {"state", state}};
    if (state == "FAILED") record["error"] = {{"code", 3}, {"message", "unsupported audio"}};
    return record;
  }

  std::shared_ptr<GoogleLMInvoker> invoker(bool auto_upload = true, std::int64_t limit = 1024) {
    return std::make_shared<GoogleLMInvoker>(core::Options{{"model_name", "gemini-2.5-flash"},
                                                           {"api_key", kKey},
                                                           {"base_url", server.url("/")},
                                                           {"retry_config", retry.to_value()},
                                                           {"auto_upload", auto_upload},
                                                           {"inline_data_limit", limit}});
  }

  // Requests of one method and path prefix, in order.
  std::vector<testing::RecordedRequest> requests(const std::string& method, const std::string& path_prefix) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && core::starts_with(r.path, path_prefix)) out.push_back(r);
    return out;
  }

  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  core::RetryConfig retry = testing::fast_retry_config(0);
  std::string upload_url;
  std::string upload_state = "ACTIVE";
  std::vector<std::string> poll_states = {"ACTIVE"};
  std::string file_name = "files/abc-123";
  std::atomic<std::size_t> polls{0};
  AttachmentPtr image = Attachment::from_bytes(core::Bytes(tiny_png()), "a.png");            // well below 1 KiB
  AttachmentPtr audio = Attachment::from_bytes(testing::make_wav(0.1, 8000), "voice.wav");  // above 1 KiB
  testing::LoopbackServer server;
  testing::LoopbackServer elsewhere;
};

TEST_F(GeminiUploadTest, LargeMediaIsUploadedOnceReferencedAndDeleted) {
  upload_state = "PROCESSING";
  poll_states = {"PROCESSING", "ACTIVE"};
  ASSERT_GT(audio->data.size(), 1024u);
  ASSERT_LE(image->data.size(), 1024u);
  LMOutput out = core::syncify(invoker()->invoke(
      {{MessageRole::USER, {"listen", attachment_value(image), attachment_value(audio), attachment_value(audio)}}}));
  EXPECT_EQ(out.text, "Heard it.");

  auto all = server.requests();
  std::vector<std::string> order;
  for (const auto& r : all) order.push_back(r.method + " " + r.path);
  const std::string file_path = "/v1beta/files/abc-123";
  EXPECT_EQ(order, (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload/v1beta/files",
                                             "GET " + file_path, "GET " + file_path, "POST " + route,
                                             "DELETE " + file_path}));
  ASSERT_EQ(all.size(), 6u);
  for (const auto& r : all) EXPECT_EQ(r.header("x-goog-api-key"), kKey) << r.method << " " << r.path;

  const auto& start = all[0];
  EXPECT_EQ(start.header("X-Goog-Upload-Protocol"), "resumable");
  EXPECT_EQ(start.header("X-Goog-Upload-Command"), "start");
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), std::to_string(audio->data.size()));
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "audio/wav");
  EXPECT_EQ(Json::parse(start.body), (Json{{"file", {{"display_name", "voice.wav"}}}}));

  const auto& upload = all[1];
  EXPECT_EQ(upload.param("upload_id"), "u-1");
  EXPECT_EQ(upload.header("X-Goog-Upload-Command"), "upload, finalize");
  EXPECT_EQ(upload.header("X-Goog-Upload-Offset"), "0");
  EXPECT_EQ(upload.body, audio->data.view());

  const Json parts = Json::parse(all[4].body)["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(tiny_png()));
  const Json reference = {{"fileData", {{"mimeType", "audio/wav"}, {"fileUri", "https://files.example/files/abc-123"}}}};
  EXPECT_EQ(parts[2], reference);
  EXPECT_EQ(parts[3], reference);
}

struct InlineCase {
  std::string name;
  bool auto_upload;
  std::int64_t limit;  // -1: exactly the audio's size
  friend void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }
};

class GeminiInlineTest : public GeminiUploadTest, public ::testing::WithParamInterface<InlineCase> {};

TEST_P(GeminiInlineTest, MediaTravelInline) {
  const auto& c = GetParam();
  auto lm = invoker(c.auto_upload, c.limit < 0 ? static_cast<std::int64_t>(audio->data.size()) : c.limit);
  core::syncify(lm->invoke({{MessageRole::USER, {"listen", attachment_value(audio)}}}));
  ASSERT_EQ(server.request_count(), 1u);
  const Json parts = Json::parse(server.requests()[0].body)["contents"][0]["parts"];
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "audio/wav");
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(audio->data.view()));
}

INSTANTIATE_TEST_SUITE_P(Cases, GeminiInlineTest,
                         ::testing::Values(InlineCase{"auto_upload_off", false, 1},
                                           InlineCase{"below_the_limit", true, 1 << 20},
                                           InlineCase{"exactly_the_limit", true, -1}),
                         [](const auto& info) { return info.param.name; });

// Each medium fits the limit alone, but not together: the larger is uploaded.
TEST_F(GeminiUploadTest, TheLimitHoldsForTheRequestsMediaTogether) {
  auto lm = invoker(true, static_cast<std::int64_t>(audio->data.size()));
  core::syncify(lm->invoke({{MessageRole::USER, {"listen", attachment_value(image), attachment_value(audio)}}}));
  ASSERT_EQ(requests("POST", "/upload/").size(), 2u);
  EXPECT_EQ(requests("POST", "/upload/")[0].header("X-Goog-Upload-Header-Content-Type"), "audio/wav");
  const auto generated = requests("POST", route);
  ASSERT_EQ(generated.size(), 1u);
  const Json parts = Json::parse(generated[0].body)["contents"][0]["parts"];
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  EXPECT_EQ(parts[2]["fileData"]["fileUri"], "https://files.example/files/abc-123");
}

struct UploadFailureCase {
  std::string name;
  std::function<void(GeminiUploadTest&)> arrange;
  std::string error;                 // the invoker error's class
  std::size_t finalised_uploads;     // "upload, finalize" requests that reached the server
  std::size_t generate_requests;
  std::size_t deletes;
  friend void PrintTo(const UploadFailureCase& c, std::ostream* os) { *os << c.name; }
};

class GeminiUploadFailureTest : public GeminiUploadTest, public ::testing::WithParamInterface<UploadFailureCase> {};

TEST_P(GeminiUploadFailureTest, IsAnInvokerErrorAndLeavesNoFileBehind) {
  const auto& c = GetParam();
  c.arrange(*this);
  try {
    core::syncify(invoker()->invoke({{MessageRole::USER, {"listen", attachment_value(audio)}}}));
    FAIL() << "no error";
  } catch (const BaseInvokerError& e) {
    EXPECT_EQ(e.type_name(), c.error) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos) << e.what();
  }
  std::size_t finalised = 0;
  for (const auto& r : requests("POST", "/upload/"))
    if (r.header("X-Goog-Upload-Command") == "upload, finalize") ++finalised;
  EXPECT_EQ(finalised, c.finalised_uploads);
  EXPECT_EQ(requests("POST", route).size(), c.generate_requests);
  EXPECT_EQ(requests("DELETE", "/").size(), c.deletes);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiUploadFailureTest,
    ::testing::Values(
        UploadFailureCase{"upload_url_on_another_port",
                          [](GeminiUploadTest& t) { t.upload_url = t.elsewhere.url("/upload?upload_id=u-1"); },
                          "BaseInvokerError", 0, 0, 0},
        // The same server under another name: following it would reach it.
        UploadFailureCase{"upload_url_on_another_host",
                          [](GeminiUploadTest& t) {
                            t.upload_url = "http://localhost:" + std::to_string(t.server.port()) + "/upload/v1beta/files";
                          },
                          "BaseInvokerError", 0, 0, 0},
        UploadFailureCase{"upload_url_with_user_info",
                          [](GeminiUploadTest& t) {
                            t.upload_url = "http://evil@127.0.0.1:" + std::to_string(t.server.port()) + "/upload/v1beta/files";
                          },
                          "BaseInvokerError", 0, 0, 0},
        UploadFailureCase{"upload_url_on_another_scheme",
                          [](GeminiUploadTest& t) {
                            t.upload_url = "https://127.0.0.1:" + std::to_string(t.server.port()) + "/upload/v1beta/files";
                          },
                          "BaseInvokerError", 0, 0, 0},
        UploadFailureCase{"no_upload_url", [](GeminiUploadTest& t) { t.upload_url.clear(); }, "BaseInvokerError", 0, 0, 0},
        UploadFailureCase{"file_name_with_a_path",
                          [](GeminiUploadTest& t) { t.file_name = "files/../models/x"; }, "BaseInvokerError", 1, 0, 0},
        UploadFailureCase{"file_name_of_another_kind",
                          [](GeminiUploadTest& t) { t.file_name = "models/x"; }, "BaseInvokerError", 1, 0, 0},
        UploadFailureCase{"processing_failed",
                          [](GeminiUploadTest& t) {
                            t.upload_state = "PROCESSING";
                            t.poll_states = {"FAILED"};
                          },
                          "ProviderInvalidArgsError", 1, 0, 1},
        UploadFailureCase{"processing_outlasts_the_time_out",
                          [](GeminiUploadTest& t) {
                            // Also each request's limit: enough to upload on a slow machine.
                            t.retry.timeout = 2.0;
                            t.upload_state = "PROCESSING";
                            t.poll_states = {"PROCESSING"};
                          },
                          "APITimeoutError", 1, 0, 1},
        UploadFailureCase{"unknown_state", [](GeminiUploadTest& t) { t.upload_state = "ARCHIVED"; }, "BaseInvokerError",
                          1, 0, 1},
        UploadFailureCase{"generate_rejected",
                          [](GeminiUploadTest& t) {
                            t.server.respond("POST", t.route, 400,
                                             R"({"error": {"code": 400, "message": "bad request", "status": "INVALID_ARGUMENT"}})",
                                             "application/json");
                          },
                          "ProviderInvalidArgsError", 1, 1, 1}),
    [](const auto& info) { return info.param.name; });

// Upload requests are retried like any other.
TEST_F(GeminiUploadTest, OverloadedUploadIsRetriedBeforeItFails) {
  retry.max_retries = 1;
  server.respond("POST", "/upload/v1beta/files", 503, R"({"error": {"code": 503, "message": "overloaded"}})",
                 "application/json");
  EXPECT_THROW(core::syncify(invoker()->invoke({{MessageRole::USER, {attachment_value(audio)}}})),
               ProviderOverloadedError);
  EXPECT_EQ(requests("POST", "/upload/").size(), 2u);
}

TEST_F(GeminiUploadTest, FailedDeleteIsLoggedWithoutTheKeyAndNotRaised) {
  server.respond("DELETE", "/v1beta/files/.*", 500,
                 std::string(R"({"error": {"code": 500, "message": "cannot delete for )") + kKey + R"("}})",
                 "application/json");
  testing::LogCapture logs("quor.inference.invoker", core::WARNING);
  LMOutput out = core::syncify(invoker()->invoke({{MessageRole::USER, {"listen", attachment_value(audio)}}}));
  EXPECT_EQ(out.text, "Heard it.");
  EXPECT_EQ(requests("DELETE", "/v1beta/files/abc-123").size(), 1u);
  EXPECT_TRUE(logs.contains(core::WARNING, "Could not delete Gemini file files/abc-123")) << core::join(logs.texts(), "\n");
  for (const auto& text : logs.texts()) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
}

// Cancelled while Gemini processes the file or while it answers, the call
// ends with CancelledError and the uploaded file is still deleted.
TEST_F(GeminiUploadTest, CancellationStillDeletesTheUploadedFile) {
  server.route("POST", route, [](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.delay_seconds = 5;
    res.content_type = "application/json";
    res.body = gemini_answer("too late");
  });
  for (bool during_polling : {true, false}) {
    server.clear_requests();
    upload_state = during_polling ? "PROCESSING" : "ACTIVE";
    poll_states = {"PROCESSING"};
    auto lm = invoker();
    auto call = [&]() -> core::Task<void> {
      std::vector<Message> messages{{MessageRole::USER, {"listen", attachment_value(audio)}}};
      auto task = lm->invoke(std::move(messages));
      co_await std::move(task);
    };
    auto error = testing::run_and_cancel_when(call(), [&] {
      return !requests(during_polling ? "GET" : "POST", during_polling ? "/v1beta/files/" : route).empty();
    });
    ASSERT_TRUE(error) << during_polling;
    EXPECT_THROW(std::rethrow_exception(error), core::CancelledError) << during_polling;
    EXPECT_EQ(requests("DELETE", "/v1beta/files/abc-123").size(), 1u) << during_polling;
  }
}

TEST_F(GeminiUploadTest, UnknownContentTypeFailsBeforeAnyUpload) {
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes.append("\x01\x02\x03\xfe\x00\x07", 6);
  auto blob = Attachment::from_bytes(core::Bytes(bytes), "blob");
  ASSERT_EQ(blob->mime_type, "application/octet-stream");
  EXPECT_THROW(core::syncify(invoker()->invoke({{MessageRole::USER, {attachment_value(audio), attachment_value(blob)}}})),
               core::ValueError);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(GoogleLMInvokerOptionsTest, NamedOptionsBuildAnInvoker) {
  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt}}};
  auto schema = std::make_shared<ResponseSchema>();
  schema->name = "S";
  core::RetryConfig retry;
  retry.max_retries = 3;
  retry.timeout = 300.0;
  GoogleLMInvoker lm({{"api_key", nullptr},
                      {"model_name", "gemini-3.1-flash-lite"},
                      {"response_schema", ResponseSchema::value(schema)},
                      {"retry_config", retry.to_value()},
                      {"auto_upload", false},
                      {"location", "global"}});
  EXPECT_EQ(lm.model_id().to_string(), "google/gemini-3.1-flash-lite");
  EXPECT_EQ(lm.config().response_schema, schema);
  EXPECT_EQ(lm.config().retry, retry);
  EXPECT_FALSE(lm.auto_upload());
  EXPECT_EQ(lm.inline_data_limit(), std::size_t{20} * 1024 * 1024);
  EXPECT_EQ(lm.vertex_options().at("location"), core::Value("global"));
  EXPECT_EQ(lm.base_url(), "https://generativelanguage.googleapis.com");
}

TEST(GoogleLMInvokerOptionsTest, BadOptionsAreTypeErrors) {
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"temperature", 1}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"api_key", "k"}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"auto_upload", "yes"}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", ""}}), core::ValueError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"inline_data_limit", "20MB"}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"inline_data_limit", true}}), core::TypeError);
  EXPECT_THROW(GoogleLMInvoker({{"model_name", "m"}, {"inline_data_limit", -1}}), core::ValueError);
}

TEST_F(GeminiInvokerTest, ADeepAnswerIsRefusedBeforeItIsBuilt) {
  server.respond_json("POST", route, testing::deeply_nested_json());
  try {
    call(invoker(), {{MessageRole::USER, {"x"}}});
    FAIL() << "no error";
  } catch (const BaseInvokerError& e) {
    EXPECT_NE(std::string(e.what()).find(testing::DEEP_JSON_MESSAGE), std::string::npos) << e.what();
  }
  server.respond_json("POST", route, testing::deeply_nested_json(), 400);
  EXPECT_THROW(call(invoker(), {{MessageRole::USER, {"x"}}}), ProviderInvalidArgsError);
}

}  // namespace
}  // namespace quor::inference

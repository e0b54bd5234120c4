#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/multimodal/utils/media_profiler.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/rendered_prompt.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

using core::Json;
using inference::Attachment;
using schema::TextResult;

const std::string kRoute = "/v1beta/models/gemini-2.5-flash:generateContent";
const std::string kFormat = "Check the model response format or choose another model.";
const std::string kResultPrefix = "The video caption result is missing or has an unexpected format. ";

// Two segments of a two-second video, times in MM.SS.
const std::string kAnswer = R"({
  "video_summary": "Seekor kucing berjalan.",
  "segments": [
    {"start_time": 0.00, "end_time": 0.01, "transcripts": [],
     "keyframes": [{"caption": "a cat", "time_offset": 0.005}]},
    {"start_time": 0.01, "end_time": 0.02,
     "transcripts": [{"text": "meong", "start_time": 0.01, "end_time": 0.015, "lang_id": "id"}],
     "keyframes": [{"caption": "the cat sits", "time_offset": 0.015}]},
  ]
})";

std::string gemini_answer(const std::string& text) {
  return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}},
                                           {"finishReason", "STOP"}}})}}
      .dump();
}

std::string chat_answer(const std::string& content) {
  return Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})}}
      .dump();
}

// The same captioner with its checks reachable.
class ExposedCaptioner : public LMBasedVideoToCaption {
 public:
  ExposedCaptioner(inference::LMRequestProcessorPtr processor, core::Options options = {})
      : LMBasedVideoToCaption("ExposedCaptioner", std::move(processor), std::move(options)) {}
  using LMBasedVideoToCaption::_build_prompt_params;
  using LMBasedVideoToCaption::_check_prompt_variables;
  using LMBasedVideoToCaption::_to_video_caption_metadata;
  using LMBasedVideoToCaption::_validate_response;
};

class LMBasedVideoToCaptionTest : public ::testing::Test {
 protected:
  core::Mapping gemini_kwargs(core::RetryConfig retry = testing::fast_retry_config(0)) {
    return {{"model_id", "google/gemini-2.5-flash"},
            {"credentials", "AIza-test"},
            {"config", core::Mapping{{"retry_config", retry.to_value()}, {"base_url", server.url("/")}}}};
  }
  core::Mapping chat_kwargs() {
    return {{"model_id", "openai-chat-completions/" + server.url("/api/v1") + ":test-model"},
            {"credentials", "sk-test"},
            {"config", core::Mapping{{"retry_config", testing::fast_retry_config(0).to_value()}}}};
  }
  std::shared_ptr<LMBasedVideoToCaption> captioner(core::Mapping kwargs, core::Options options = {}) {
    return LMBasedVideoToCaption::from_preset("default", &kwargs, nullptr, options);
  }
  TextResult convert(LMBasedVideoToCaption& c, core::Options options = {}) {
    return core::syncify(c.convert(core::Value(mp4), std::move(options)));
  }
  template <class E>
  E convert_error(LMBasedVideoToCaption& c, core::Options options = {}) {
    try {
      convert(c, std::move(options));
    } catch (const E& e) {
      return e;
    }
    throw std::runtime_error("the expected error was not raised");
  }
  std::vector<std::string> loop_lines() const {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
      if (r.level >= core::WARNING) out.push_back(r.text);
    }
    return out;
  }
  // One scripted answer per request, the last one repeated.
  void script(std::vector<std::string> bodies) {
    server.route("POST", kRoute, [this, bodies](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
      const std::size_t n = served++;
      out.body = gemini_answer(bodies.at(std::min(n, bodies.size() - 1)));
      out.content_type = "application/json";
    });
  }

  testing::ScopedEnv env{{{"GOOGLE_API_KEY", std::nullopt},
                          {"GEMINI_API_KEY", std::nullopt},
                          {"GOOGLE_GEMINI_BASE_URL", std::nullopt},
                          {"OPENAI_API_KEY", std::nullopt},
                          {"OPENAI_BASE_URL", std::nullopt},
                          {"DEFAULT_VIDEO_CAPTIONING_MODEL_ID", std::nullopt}}};
  testing::LoopbackServer server;
  testing::LogCapture logs{"LMBasedVideoToCaption"};
  std::atomic<std::size_t> served{0};
  const core::Bytes mp4 = testing::make_video_mp4(2.0);
};

TEST_F(LMBasedVideoToCaptionTest, GeminiGetsTheVideoFirstThenTheContextAndTheAnswerBecomesSecondsTimes) {
  script({"Here you go:\n```json\n" + kAnswer + "\n"});  // prose, an unclosed fence, a trailing comma
  auto c = captioner(gemini_kwargs(), {{"transform", core::Value()}});  // the video goes as it is
  const core::Bytes png = testing::make_png(4, 4);
  TextResult result = convert(*c, {{"language", "English"},
                                   {"text_one_liner", "Cat video"},
                                   {"multimodal_context",
                                    core::List{core::Value("a note about the cat"),
                                               inference::attachment_value(Attachment::from_bytes(png, "cat.png"))}}});
  EXPECT_EQ(result.tag, "caption");
  EXPECT_EQ(result.result, "Seekor kucing berjalan.");
  const core::Mapping& metadata = result.metadata.as_mapping();
  const core::List& segments = metadata.at("segments").as_list();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].as_mapping().at("start_time"), core::Value(1.0));
  EXPECT_EQ(segments[1].as_mapping().at("end_time"), core::Value(2.0));
  EXPECT_EQ(segments[1].as_mapping().at("segment_caption"), core::Value(core::List{"the cat sits"}));
  EXPECT_NEAR(metadata.at("video_duration").as_float(), 2.0, 0.1);

  ASSERT_EQ(server.request_count(), 1u);
  const Json body = Json::parse(server.requests()[0].body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"],
            testing::rendered_prompt(DEFAULT_SYSTEM_PROMPT, {{"language", "English"}, {"number_of_captions", "5"}}));
  const Json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 4u);
  const std::string user = parts[0]["text"];
  const std::size_t name_at = user.find("Main Video Filename: ") + std::string("Main Video Filename: ").size();
  const std::string filename = user.substr(name_at, user.find('\n', name_at) - name_at);
  EXPECT_EQ(filename.substr(filename.size() - 4), ".mp4");
  EXPECT_EQ(user, testing::rendered_prompt(DEFAULT_USER_PROMPT, {{"text_one_liner", "Cat video"},
                                                                 {"text_context", "not_given"},
                                                                 {"filename", filename},
                                                                 {"media_metadata", "{}"},
                                                                 {"domain_knowledge", "not_given"}}));
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "video/mp4");
  EXPECT_EQ(parts[1]["inlineData"]["data"], core::base64_encode(mp4.view()));
  EXPECT_EQ(parts[2]["text"], "a note about the cat");
  EXPECT_EQ(parts[3]["inlineData"]["data"], core::base64_encode(png.view()));

  const std::vector<std::string> texts = logs.texts();
  const auto start = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Starting caption generation. max_retries=2, filename='", 0) == 0;
  });
  ASSERT_NE(start, texts.end());
  EXPECT_NE(start->find("' mime_type='video/mp4'"), std::string::npos) << *start;
  ASSERT_NE(start + 1, texts.end());
  EXPECT_EQ(*(start + 1), "Attempt 1/2: invoking LM.");
  EXPECT_TRUE(loop_lines().empty());
}

TEST_F(LMBasedVideoToCaptionTest, ThePresetSendsTheVideoSampledAtOneFramePerSecond) {
  if (!media_toolkit::processor::GST_AVAILABLE) GTEST_SKIP() << "GStreamer is not available";
  script({kAnswer});
  env.set("DEFAULT_VIDEO_CAPTIONING_MODEL_ID", "google/gemini-2.5-flash");
  core::Mapping kwargs = gemini_kwargs(testing::fast_retry_config(0, 120));
  kwargs.erase("model_id");  // from the environment
  auto c = LMBasedVideoToCaption::from_preset(std::nullopt, &kwargs);
  ASSERT_TRUE(c->transform().has_value());
  ASSERT_EQ(c->transform()->size(), 1u);
  EXPECT_EQ(c->transform()->front()->class_name(), "GstFrameSamplingProcessor");

  TextResult result = convert(*c);
  EXPECT_EQ(result.result, "Seekor kucing berjalan.");
  ASSERT_EQ(server.request_count(), 1u);
  const Json body = Json::parse(server.requests()[0].body);
  const Json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[0]["text"].get<std::string>().find("Main Video Filename: 1fps_"), std::string::npos);
  const core::Bytes sent(core::base64_decode(parts[1]["inlineData"]["data"].get<std::string>()));
  const auto profile = utils::profile_media(core::Value(sent), true);
  const auto* video = std::get_if<utils::VideoMediaProfile>(&profile);
  ASSERT_NE(video, nullptr) << utils::base_profile(profile).mime_type;
  ASSERT_TRUE(video->fps.has_value());
  EXPECT_NEAR(*video->fps, 1.0, 0.01);
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], video->mime_type);
  EXPECT_NEAR(result.metadata.as_mapping().at("video_duration").as_float(), 2.0, 1.0);
}

TEST_F(LMBasedVideoToCaptionTest, AnUnusableAnswerIsAskedAgainWithTheSameRequest) {
  script({"I would rather describe it in words.", kAnswer});
  auto emitter = std::make_shared<inference::EventEmitter>();
  std::size_t events = 0;
  emitter->add_handler([&](const inference::Event&) { ++events; });
  auto c = captioner(gemini_kwargs());
  TextResult result = convert(*c, {{"event_emitter", inference::event_emitter_value(emitter)}});
  EXPECT_EQ(result.result, "Seekor kucing berjalan.");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].body, server.requests()[1].body);
  EXPECT_EQ(events, 2u);
  EXPECT_EQ(loop_lines(), (std::vector<std::string>{"Retry 1/2 failed: " + kResultPrefix +
                                                    "The model response is not valid JSON. " + kFormat}));
}

TEST_F(LMBasedVideoToCaptionTest, WithOneAttemptTheLastErrorIsRaisedAfterTheErrorLine) {
  script({R"([{"video_summary": "a list"}])"});
  auto c = captioner(gemini_kwargs(), {{"max_retries", 1}});
  auto e = convert_error<exceptions::MediaResultOperationError>(*c);
  const std::string message = kResultPrefix + "The model response is not a JSON object. " + kFormat;
  EXPECT_EQ(std::string(e.what()), message);
  EXPECT_EQ(e.debug_info.at("stage"), core::Value("result"));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(loop_lines(), (std::vector<std::string>{"Retry 1/1 failed: " + message,
                                                    "All 1 attempts returned an invalid result for caption generation"}));
  EXPECT_EQ(logs.records().back().level, core::ERROR);
}

TEST_F(LMBasedVideoToCaptionTest, OpenAICompatibleChatWithAFencedAnswer) {
  server.respond_json("POST", "/api/v1/chat/completions", chat_answer("```json\n" + kAnswer + "\n```"));
  auto c = captioner(chat_kwargs());
  TextResult result = convert(*c);
  EXPECT_EQ(result.result, "Seekor kucing berjalan.");
  const Json body = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["model"], "test-model");
  const Json& user = body["messages"][1]["content"];
  ASSERT_EQ(user.size(), 2u);
  EXPECT_EQ(user[1]["type"], "file");
}

TEST_F(LMBasedVideoToCaptionTest, ProviderFailuresEndTheCallAtOnceWithTheRequestContext) {
  struct Case {
    std::string name;
    std::function<void(testing::ScriptedResponse&)> respond;
    std::string error_type;
    double timeout;
  };
  const std::vector<Case> cases = {
      {"401", [](auto& out) { out.status = 401; out.body = R"({"error": {"message": "bad key"}})"; },
       "ProviderAuthError", 5.0},
      {"429", [](auto& out) { out.status = 429; out.body = R"({"error": {"message": "slow down"}})"; },
       "ProviderRateLimitError", 5.0},
      // Held until the server stops, so the time-out is certain; the limit
      // need only cover sending the request.
      {"late", [](auto& out) { out.body = gemini_answer(kAnswer); out.delay_seconds = 600; }, "APITimeoutError", 3.0},
      {"no candidates", [](auto& out) { out.body = R"({"candidates": []})"; }, "MissingOutputItemError", 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    logs.clear();
    // By value: after a time-out the server may still be handling the request
    // when the case table is gone.
    server.route("POST", kRoute, [respond = c.respond](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
      out.content_type = "application/json";
      respond(out);
    });
    auto captioner_under_test = captioner(gemini_kwargs(testing::fast_retry_config(0, c.timeout)));
    try {
      convert(*captioner_under_test);
      ADD_FAILURE() << "no error";
    } catch (const inference::BaseInvokerError& e) {
      EXPECT_EQ(e.type_name(), c.error_type);
      EXPECT_EQ(e.debug_info.at("operation"), core::Value("modality_converter.convert"));
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("provider_call"));
      EXPECT_EQ(e.debug_info.at("component"), core::Value("video caption generation"));
      EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("attachment"));
    }
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(loop_lines().empty());
  }
}

TEST_F(LMBasedVideoToCaptionTest, CancellingWhileTheModelAnswersReachesTheCallerUntouched) {
  server.route("POST", kRoute, [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    out.body = gemini_answer(kAnswer);
    out.content_type = "application/json";
    out.delay_seconds = 60;
  });
  auto c = captioner(gemini_kwargs(testing::fast_retry_config(0, 120)));
  std::exception_ptr error = testing::run_and_cancel_when(
      [](std::shared_ptr<LMBasedVideoToCaption> c, core::Bytes video) -> core::Task<void> {
        core::Value source(std::move(video));
        core::Options options;
        co_await c->convert(std::move(source), std::move(options));
      }(c, mp4),
      [&] { return server.request_count() > 0; });
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(loop_lines().empty());
}

TEST_F(LMBasedVideoToCaptionTest, TemplateVariablesTheCaptionerCannotSupplyFailBeforeAnyRequest) {
  script({kAnswer});
  auto invoker = inference::build_lm_invoker(gemini_kwargs());
  const auto build = [&](std::string user, core::Mapping defaults) {
    auto builder = std::make_shared<inference::PromptBuilder>(
        "Caption in {language}.", std::move(user), core::Mapping{{"key_defaults", std::move(defaults)}});
    return inference::UsesLM::from_lm_components<LMBasedVideoToCaption>(builder, invoker);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {{"Speaker: {speaker}", "speaker"},
                                                                   {"{zeta} and {alpha}", "alpha, zeta"}};
  for (const auto& [user, missing] : cases) {
    auto c = build(user, {});
    auto e = convert_error<exceptions::MediaOperationConfigError>(*c);
    EXPECT_EQ(std::string(e.what()),
              "Video captioning requires a prompt template that uses only supported variables. The prompt template "
              "uses variables the captioner does not supply: " +
                  missing + ". Remove them from the template or set them in the prompt builder's key_defaults.");
    EXPECT_EQ(e.debug_info.at("stage"), core::Value("validate"));
  }
  EXPECT_EQ(server.request_count(), 0u);
  auto defaulted = build("Speaker: {speaker}", {{"speaker", "host"}});
  EXPECT_EQ(convert(*defaulted).result, "Seekor kucing berjalan.");
  EXPECT_NE(Json::parse(server.requests().at(0).body).dump().find("Speaker: host"), std::string::npos);
}

TEST_F(LMBasedVideoToCaptionTest, PromptParametersAreTheFileNameAndTheTemplatesCaptionFields) {
  const core::Mapping kwargs = gemini_kwargs();
  auto processor = std::make_shared<inference::LMRequestProcessor>(
      get_preset_video_to_caption("default", &kwargs).prompt_builder, inference::build_lm_invoker(kwargs));
  ExposedCaptioner c(processor);
  const schema::Caption caption = schema::Caption::model_validate(core::Value(core::Mapping{{"language", "English"}}));
  auto named = Attachment::from_bytes(mp4, "clip.mov");
  core::Mapping params = c._build_prompt_params(*named, caption);
  EXPECT_EQ(params.keys(), (std::vector<std::string>{"filename", "text_one_liner", "text_context", "domain_knowledge",
                                                     "number_of_captions", "language", "media_metadata"}));
  EXPECT_EQ(params.at("filename"), core::Value("clip.mov"));
  EXPECT_EQ(params.at("number_of_captions"), core::Value(5));
  EXPECT_NO_THROW(c._check_prompt_variables(params));

  Attachment unnamed = *named;
  unnamed.filename.clear();
  const std::string first = c._build_prompt_params(unnamed, caption).at("filename").as_str();
  const std::string second = c._build_prompt_params(unnamed, caption).at("filename").as_str();
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(first.substr(36), ".mp4");
  EXPECT_NE(first, second);
}

TEST_F(LMBasedVideoToCaptionTest, ConstructionChecksAndPresetErrors) {
  const std::string retries = "LM-based video captioner needs a valid max_retries. Set max_retries to at least 1.";
  testing::LogCapture exposed_logs{"ExposedCaptioner"};
  auto processor = std::make_shared<inference::LMRequestProcessor>(std::make_shared<inference::PromptBuilder>(),
                                                                    inference::build_lm_invoker(gemini_kwargs()));
  for (int bad : {0, -1}) {
    try {
      ExposedCaptioner refused(processor, {{"max_retries", bad}, {"unknown_option", 1}});
      ADD_FAILURE() << "no error";
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_STREQ(e.what(), retries.c_str());
      EXPECT_EQ(e.debug_info.at("stage"), core::Value("configure"));
    }
  }
  EXPECT_EQ(exposed_logs.size(), 0u);
  ExposedCaptioner warned(processor, {{"unknown_option", 1}});
  EXPECT_EQ(exposed_logs.texts(), (std::vector<std::string>{"Ignoring unknown keyword arguments: unknown_option."}));
  EXPECT_EQ(warned.max_retries(), 2);

  core::Mapping kwargs = gemini_kwargs();
  try {
    LMBasedVideoToCaption::from_preset("default", &kwargs, nullptr, {{"max_retries", 0}});
    ADD_FAILURE() << "no error";
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_STREQ(e.what(), retries.c_str());
    EXPECT_EQ(e.debug_info.at("operation"), core::Value("modality_converter.from_preset"));
  }
  try {
    LMBasedVideoToCaption::from_preset("fast", &kwargs);
    ADD_FAILURE() << "no error";
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_STREQ(e.what(), "Video caption preset factory needs a valid preset_name. Use \"default\".");
    EXPECT_EQ(e.debug_info.at("operation"), core::Value("modality_converter.from_preset"));
    EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("unknown"));
  }
  const core::Mapping builder_options{{"colour", "blue"}};
  try {
    LMBasedVideoToCaption::from_preset("default", &kwargs, &builder_options);
    ADD_FAILURE() << "no error";
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider settings, "
                 "and prompt builder options, then create the captioner again.");
    EXPECT_EQ(core::exception_type_name(e.cause()), "TypeError");
    EXPECT_EQ(e.debug_info.at("error_type"), core::Value("TypeError"));
  }

  auto no_transform = LMBasedVideoToCaption::from_preset("default", &kwargs, nullptr, {{"transform", core::Value()}});
  EXPECT_EQ(no_transform->transform(), std::nullopt);
  auto configured = LMBasedVideoToCaption::from_preset<ExposedCaptioner>(
      std::nullopt, &kwargs, nullptr, {{"max_retries", 3}, {"denormalize_time", false}});
  EXPECT_EQ(configured->max_retries(), 3);
  EXPECT_EQ(configured->denormalize_time(), std::optional<bool>(false));
  EXPECT_EQ(configured->lm_request_processor()->prompt_builder()->user_template(), DEFAULT_USER_PROMPT);
}

class AnswerChecksTest : public ::testing::Test {
 protected:
  AnswerChecksTest()
      : captioner(std::make_shared<inference::LMRequestProcessor>(
            std::make_shared<inference::PromptBuilder>(),
            inference::build_lm_invoker("openai/gpt-4.1-mini", core::Options{{"credentials", "sk-test"}}))) {}

  core::VideoCaptionMetadata check(const std::string& json, std::optional<double> duration = std::nullopt) {
    return captioner._to_video_caption_metadata(captioner._validate_response(core::Value(json)), duration);
  }
  std::string failure(const core::Value& response, std::optional<double> duration = std::nullopt) {
    try {
      captioner._to_video_caption_metadata(captioner._validate_response(response), duration);
    } catch (const exceptions::MediaResultOperationError& e) {
      EXPECT_EQ(e.debug_info.at("source_kind"), core::Value("attachment"));
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(kResultPrefix, 0), 0u);
      return message.substr(kResultPrefix.size());
    }
    return "no error";
  }
  static std::string segment(std::string times) {
    return R"({"segments": [{"segment_caption": ["c"], )" + times + "}]}";
  }

  ExposedCaptioner captioner;
};

TEST_F(AnswerChecksTest, TheFormsOfAnAnswer) {
  const std::string no_output = "The model returned no output. Retry or choose another model.";
  EXPECT_EQ(failure(inference::lm_output_value(inference::LMOutput{})), no_output);
  const inference::LMOutputItem text_item{"text", core::Value(R"({"video_summary": "s"})")};
  const inference::LMOutputItem parsed_item{"structured", core::Value(core::Mapping{{"video_summary", "p"}})};
  inference::LMOutput with_text_item;
  with_text_item.outputs = {text_item};
  EXPECT_EQ(captioner._validate_response(inference::lm_output_value(with_text_item)),
            (core::Mapping{{"video_summary", "s"}}));
  EXPECT_EQ(captioner._validate_response(inference::lm_output_item_value(parsed_item)),
            (core::Mapping{{"video_summary", "p"}}));
  // An item inside an item is not unwrapped: the answer is no JSON object,
  // whether the outer item stands alone or first in an LMOutput.
  const inference::LMOutputItem nested{"text", inference::lm_output_item_value(inference::LMOutputItem{"text", "{}"})};
  inference::LMOutput with_nested_item;
  with_nested_item.outputs = {nested};
  for (const core::Value& response :
       {inference::lm_output_item_value(nested), inference::lm_output_value(with_nested_item)}) {
    EXPECT_EQ(failure(response), "The model response is not a JSON object. " + kFormat) << core::py_repr(response);
  }

  const std::vector<std::pair<core::Value, std::string>> cases = {
      {core::Value("no json at all"), "The model response is not valid JSON. " + kFormat},
      {core::Value(R"([{"video_summary": "s"}])"), "The model response is not a JSON object. " + kFormat},
      {core::Value(5), "The model response is not a JSON object. " + kFormat},
      {core::Value(R"({"video_summary": 5})"), "The model response has a video_summary that is not text. " + kFormat},
      {core::Value(R"({"segments": [{}, "x"]})"),
       "The model response has segments that are not a list of objects. " + kFormat},
      {core::Value(R"({"segments": null})"), "The model response contains no caption text. Retry or choose another model."},
      {core::Value(R"({"segments": [{"keyframes": "a frame"}]})"),
       "Segment 0 has a missing or invalid keyframes. " + kFormat},
  };
  for (const auto& [response, message] : cases) EXPECT_EQ(failure(response), message) << core::py_repr(response);

  EXPECT_EQ(check(R"({"video_summary": null, "segments": [{"segment_caption": ["x"]}]})").video_summary, "x");
  EXPECT_EQ(check(R"({"video_summary": "   "})").video_summary, "   ");
}

TEST_F(AnswerChecksTest, SegmentTimeRules) {
  const std::vector<std::pair<std::string, std::string>> failing = {
      {R"("start_time": 0.30, "end_time": 0.75)",
       "Segment 0 has a time that is not in MM.SS format (start_time=0.3, end_time=0.75). " + kFormat},
      {R"("start_time": 1.00, "end_time": 0.59)", "Segment 0 has invalid times (start_time=1.0, end_time=0.59). " + kFormat},
      {R"("start_time": 0.1, "end_time": 0.1)", "Segment 0 has invalid times (start_time=0.1, end_time=0.1). " + kFormat},
      {R"("start_time": -0.01, "end_time": 0.75)",
       "Segment 0 has a negative time (start_time=-0.01, end_time=0.75). " + kFormat},
      {R"("end_time": 0.75)", "Segment 0 has a time that is not in MM.SS format (start_time=None, end_time=0.75). " + kFormat},
  };
  for (const auto& [times, message] : failing) EXPECT_EQ(failure(core::Value(segment(times))), message) << times;
  EXPECT_EQ(check(segment(R"("start_time": 0.59, "end_time": 1.05)")).segments[0].end_time, 1.05);  // unconverted

  const core::Value end_61(segment(R"("end_time": 1.01)"));
  const core::Value end_62(segment(R"("end_time": 1.02)"));
  EXPECT_EQ(failure(end_61, 60.0), "no error");
  EXPECT_EQ(failure(end_62, 60.0), "Segment 0 ends at 62.000s, after the video ends at 60.000s. " + kFormat);
  EXPECT_EQ(failure(end_62), "no error");

  const std::string two_bad = R"({"segments": [{"segment_caption": ["a"]}, {"start_time": -1, "segment_caption": ["b"]},
      {"segment_caption": ["c"]}, {"end_time": 9.0, "segment_caption": ["d"]}]})";
  EXPECT_EQ(failure(core::Value(two_bad), 60.0),
            "Segment 1 has a negative time (start_time=-1.0, end_time=None). " + kFormat);

  captioner.set_denormalize_time(false);
  EXPECT_EQ(failure(core::Value(segment(R"("start_time": 0.30, "end_time": 0.75)"))), "no error");
}

TEST_F(AnswerChecksTest, TheSummaryFallsBackToTheJoinedCaptions) {
  const auto summary_of = [&](const std::string& captions) {
    return check(R"({"segments": )" + captions + "}").video_summary;
  };
  EXPECT_EQ(summary_of(R"([{"segment_caption": ["a"]}, {"segment_caption": []}])"), "a");
  EXPECT_EQ(summary_of(R"([{"segment_caption": []}, {"segment_caption": ["b"]}, {"segment_caption": ["c"]}])"), "b c");
  EXPECT_EQ(summary_of(R"([{"segment_caption": ["a"]}, {"segment_caption": []}, {"segment_caption": ["c"]}])"), "a  c");
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption

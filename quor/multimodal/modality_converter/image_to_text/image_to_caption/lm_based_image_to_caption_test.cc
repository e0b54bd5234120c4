#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/inference/schema/attachment.h"
#include "quor/inference/schema/event_emitter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/fast_retry.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/rendered_prompt.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption {
namespace {

using core::Json;
using schema::CaptionResult;
using schema::TextResult;
using testing::rendered_prompt;

constexpr char kFormatterWarning[] = "Failed to parse result as JSON: ";

std::string data_uri(const char* mime_type, const core::Bytes& bytes) {
  return std::string("data:") + mime_type + ";base64," + core::base64_encode(bytes.view());
}

const CaptionResult& caption_result(const TextResult& r) {
  auto record = r.metadata.as<CaptionResult>();
  if (!record) throw std::runtime_error("metadata is not a CaptionResult: " + r.metadata.type_name());
  return *record;
}

// Every request goes through the real invoker to a loopback chat-completions
// server, which the environment variable the presets read names.
class LMBasedImageToCaptionTest : public ::testing::Test {
 protected:
  static core::Mapping retry_kwargs(int retries, double timeout) {
    return {{"config", core::Mapping{{"retry_config", testing::fast_retry_config(retries, timeout).to_value()}}}};
  }
  TextResult convert(LMBasedImageToCaption& c, core::Value source, core::Options options = {}) {
    return core::syncify(c.convert(std::move(source), std::move(options)));
  }
  Json request_body(std::size_t i = 0) const { return Json::parse(server.requests().at(i).body); }
  // The warning-level records of the captioner and of the free-text formatter.
  std::vector<testing::CapturedLog> warnings() const {
    std::vector<testing::CapturedLog> out;
    for (const testing::LogCapture* capture : {&own_log, &formatter_log}) {
      for (auto& record : capture->records())
        if (record.level >= core::WARNING) out.push_back(std::move(record));
    }
    return out;
  }

  testing::LoopbackServer server;
  testing::ScopedEnv env{
      {{"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "openai-chat-completions/" + server.url("/api/v1") + ":test-model"},
       {"OPENAI_API_KEY", std::nullopt},
       {"OPENAI_BASE_URL", std::nullopt}}};
  testing::LogCapture own_log{"LMBasedImageToCaption"};
  testing::LogCapture formatter_log{"FreeTextCaptionOutputFormatter"};
  const core::Bytes png = testing::make_png(8, 8);
  const core::Bytes context_png = testing::make_png(2, 2);
};

TEST_F(LMBasedImageToCaptionTest, EachPresetSendsItsRenderedPromptsThenTheImageThenTheContext) {
  core::TempDir dir;
  const std::string frame_path = dir.path() + "/frame.jpg";
  const core::Bytes frame = testing::make_gps_tagged_jpeg(16, 16);
  core::write_file(frame_path, frame);
  const core::Value context = inference::attachment_value(inference::Attachment::from_bytes(context_png, "c.png"));
  const std::string gps = "{'latitude': -10.51, 'longitude': 106.82}";
  const std::string default_user = rendered_prompt(DEFAULT_USER_PROMPT, {{"text_one_liner", "Title X"},
                                                                         {"text_context", "not_given"},
                                                                         {"filename", "no_image_filename"},
                                                                         {"media_metadata", "{}"},
                                                                         {"domain_knowledge", "not_given"}});
  struct Case {
    const char* preset;
    core::Value source;
    core::Options options;
    std::string reply;
    std::string system;
    std::string user_text;
    Json parts;  // the user message's parts after its text
    std::string result;
    std::string tag;
    core::Value captions;
  };
  const std::vector<Case> cases = {
      {"default",
       core::Value(png),
       {{"number_of_captions", 3},
        {"language", "English"},
        {"text_one_liner", "Title X"},
        {"multimodal_context", core::List{context, "a note"}}},
       "Sure:\n```json\n{\"captions\": [\"A\", \" B \", \"A\"],}\n```",
       rendered_prompt(DEFAULT_SYSTEM_PROMPT, {{"number_of_captions", "3"}, {"language", "English"}}),
       default_user,
       Json::array({{{"type", "image_url"}, {"image_url", {{"url", data_uri("image/png", png)}}}},
                    {{"type", "image_url"}, {"image_url", {{"url", data_uri("image/png", context_png)}}}},
                    {{"type", "text"}, {"text", "a note"}}}),
       "A\nB",
       "captions",
       core::Value(core::List{"A", "B"})},
      {"keyframe_captioning",
       core::Value(frame_path),
       {{"number_of_captions", 1}, {"domain_knowledge", "Kiln 4"}, {"multimodal_context", core::List{context}}},
       "{\"captions\": [\"Frame\"]}",
       rendered_prompt(KEYFRAME_CAPTIONING_SYSTEM_PROMPT, {{"number_of_captions", "1"}, {"language", "Indonesian"}}),
       rendered_prompt(DEFAULT_USER_PROMPT, {{"text_one_liner", "not_given"},
                                             {"text_context", "not_given"},
                                             {"filename", "frame.jpg"},
                                             {"media_metadata", gps},
                                             {"domain_knowledge", "Kiln 4"}}),
       Json::array({{{"type", "image_url"}, {"image_url", {{"url", data_uri("image/jpeg", frame)}}}},
                    {{"type", "image_url"}, {"image_url", {{"url", data_uri("image/png", context_png)}}}}}),
       "Frame",
       "captions",
       core::Value(core::List{"Frame"})},
      {"structured",
       core::Value(png),
       {{"output_schema", "image_type: str"}, {"text_context", "Body"}},
       "```yaml\nimage_type: Document\n```",
       rendered_prompt(STRUCTURED_CAPTION_SYSTEM_PROMPT,
                       {{"output_schema", "image_type: str"}, {"schema_description", "not_given"}}),
       rendered_prompt(DEFAULT_USER_PROMPT, {{"text_one_liner", "not_given"},
                                             {"text_context", "Body"},
                                             {"filename", "no_image_filename"},
                                             {"media_metadata", "{}"},
                                             {"domain_knowledge", "not_given"}}),
       Json::array({{{"type", "image_url"}, {"image_url", {{"url", data_uri("image/png", png)}}}}}),
       "```yaml\nimage_type: Document\n```",
       "structured_caption",
       core::Value(core::Mapping{{"image_type", "Document"}})},
      {"tasmir-eng-svlm",
       core::Value(png),
       {{"text_one_liner", "unused"}, {"language", "English"}},
       "image_type: Diagram\ncontext: Manual",
       std::string(TASMIR_ENG_SVLM_SYSTEM_PROMPT),
       std::string(TASMIR_ENG_SVLM_USER_PROMPT),
       Json::array({{{"type", "image_url"}, {"image_url", {{"url", data_uri("image/png", png)}}}}}),
       "image_type: Diagram\ncontext: Manual",
       "structured_caption",
       core::Value(core::Mapping{{"image_type", "Diagram"}, {"context", "Manual"}})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.preset);
    server.respond_json("POST", "/api/v1/chat/completions", testing::chat_completions_answer(c.reply));
    core::Mapping kwargs{{"credentials", "test-key"}};
    auto captioner = LMBasedImageToCaption::from_preset(core::Value(c.preset), &kwargs);
    TextResult r = convert(*captioner, c.source, c.options);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(caption_result(r).captions, c.captions);

    ASSERT_EQ(server.request_count(), i + 1);
    EXPECT_EQ(server.requests()[i].header("Authorization"), "Bearer test-key");
    Json body = request_body(i);
    EXPECT_EQ(body["model"], "test-model");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], c.system);
    const Json& user = body["messages"][1]["content"];
    ASSERT_EQ(user.size(), 1 + c.parts.size());
    EXPECT_EQ(user[0], (Json{{"type", "text"}, {"text", c.user_text}}));
    for (std::size_t p = 0; p < c.parts.size(); ++p) EXPECT_EQ(user[1 + p], c.parts[p]) << p;
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(LMBasedImageToCaptionTest, TheEmitterGetsTheCallsEvent) {
  server.respond_json("POST", "/api/v1/chat/completions", testing::chat_completions_answer("{\"captions\": [\"A\"]}"));
  auto emitter = std::make_shared<inference::EventEmitter>();
  std::vector<inference::Event> events;
  emitter->add_handler([&](const inference::Event& e) { events.push_back(e); });
  auto captioner = LMBasedImageToCaption::from_preset();
  convert(*captioner, png, {{"event_emitter", inference::event_emitter_value(emitter)}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "lm_response");
  convert(*captioner, png);
  EXPECT_EQ(events.size(), 1u);
}

// A failed request is an empty reply: one warning of the captioner with the
// trace, one of the formatter. A blank answer is handed on unchanged, so only
// the formatter warns.
TEST_F(LMBasedImageToCaptionTest, FailedRequestsGiveTheEmptyResultAndTheirWarnings) {
  server.respond("POST", "/api/v1/chat/completions", 500, R"({"error": {"message": "boom"}})", "application/json");
  server.route("POST", "/slow/chat/completions", [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    out.body = testing::chat_completions_answer("{\"captions\": [\"late\"]}");
    out.content_type = "application/json";
    out.delay_seconds = 60;
  });
  server.respond_json("POST", "/blank/chat/completions", testing::chat_completions_answer(" "));
  core::TempDir dir;
  const std::string path = dir.path() + "/shot.png";
  core::write_file(path, png);
  struct Case {
    const char* name;
    std::string model_id;
    core::Value source;
    core::Options options;
    std::string named;  // how the captioner's warning names the image; "" for no warning
    std::string result;
  };
  const std::vector<Case> cases = {
      {"server error", "", core::Value(png), {{"media_id", "img-7"}}, "media_id='img-7', filename=None", ""},
      {"time-out",
       "openai-chat-completions/" + server.url("/slow") + ":test-model",
       core::Value(path),
       {},
       "media_id=None, filename='shot.png'",
       ""},
      {"blank answer",
       "openai-chat-completions/" + server.url("/blank") + ":test-model",
       core::Value(png),
       {},
       "",
       " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    own_log.clear();
    formatter_log.clear();
    core::Mapping kwargs = retry_kwargs(1, 0.5);
    if (!c.model_id.empty()) kwargs.set("model_id", c.model_id);
    auto captioner = LMBasedImageToCaption::from_preset(core::Value("default"), &kwargs);
    TextResult r = convert(*captioner, c.source, c.options);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.tag, "captions");
    EXPECT_EQ(caption_result(r).captions, core::Value(""));

    const std::vector<testing::CapturedLog> records = warnings();
    ASSERT_EQ(records.size(), c.named.empty() ? 1u : 2u);
    if (!c.named.empty()) {
      EXPECT_EQ(records[0].logger_name, "LMBasedImageToCaption");
      EXPECT_EQ(records[0].level, core::WARNING);
      EXPECT_NE(records[0].text.find(c.named), std::string::npos) << records[0].text;
      EXPECT_NE(records[0].record.exc_info, nullptr);
      EXPECT_EQ(records[0].text.find("test-key"), std::string::npos);
    }
    EXPECT_EQ(records.back().logger_name, "FreeTextCaptionOutputFormatter");
    EXPECT_EQ(records.back().text.rfind(kFormatterWarning, 0), 0u) << records.back().text;
  }
  std::size_t failed = 0;
  for (const auto& request : server.requests()) failed += request.path == "/api/v1/chat/completions";
  EXPECT_EQ(failed, 2u);  // the first attempt and its one retry
}

TEST_F(LMBasedImageToCaptionTest, CancellationWhileTheServerWaitsReachesTheCaller) {
  server.route("POST", "/api/v1/chat/completions", [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    out.body = testing::chat_completions_answer("late");
    out.delay_seconds = 60;
  });
  auto captioner = LMBasedImageToCaption::from_preset();
  auto call = [&]() -> core::Task<void> {
    auto task = captioner->convert(core::Value(png), {});
    co_await std::move(task);
  };
  std::exception_ptr error = testing::run_and_cancel_when(call(), [&] { return server.request_count() > 0; });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(LMBasedImageToCaptionTest, ANullProcessorIsAnOrdinaryFailure) {
  LMBasedImageToCaption captioner(nullptr);
  EXPECT_EQ(captioner.formatter, LMBasedImageToCaption::DEFAULT_FORMATTER);
  EXPECT_NE(LMBasedImageToCaption::DEFAULT_FORMATTER, BaseImageToCaption::DEFAULT_FORMATTER);
  TextResult r = convert(captioner, png, {{"media_id", "m"}});
  EXPECT_EQ(r.result, "");
  EXPECT_EQ(warnings().size(), 2u);
  EXPECT_EQ(server.request_count(), 0u);
}

class Subclassed : public LMBasedImageToCaption {
 public:
  using LMBasedImageToCaption::LMBasedImageToCaption;
};

TEST_F(LMBasedImageToCaptionTest, FromPresetUsesThePresetsFormatterAndTheCallersMapping) {
  auto plain = LMBasedImageToCaption::from_preset();
  EXPECT_EQ(plain->formatter, PRESET_CONFIG[0].second.formatter);
  EXPECT_NE(plain->formatter, LMBasedImageToCaption::DEFAULT_FORMATTER);
  EXPECT_EQ(plain->lm_request_processor()->prompt_builder()->system_template(), DEFAULT_SYSTEM_PROMPT);

  core::Mapping kwargs{{"model_id", "openai/m"}};
  std::shared_ptr<Subclassed> sub =
      LMBasedImageToCaption::from_preset<Subclassed>(core::Value(ImageCaptionPreset::STRUCTURED), &kwargs);
  EXPECT_EQ(sub->formatter, PRESET_CONFIG[1].second.formatter);
  EXPECT_TRUE(std::dynamic_pointer_cast<output_formatter::StructuredCaptionOutputFormatter>(sub->formatter));
  EXPECT_EQ(sub->lm_request_processor()->lm_invoker()->model_name(), "m");
  EXPECT_EQ(kwargs.keys(), (std::vector<std::string>{"model_id", "config"}));
}

TEST_F(LMBasedImageToCaptionTest, FromPresetRefusesConstructorOptionsBeforeBuildingAnything) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"formatter", "from_preset() got multiple values for argument 'formatter'"},
      {"lm_request_processor", "from_preset() got multiple values for argument 'lm_request_processor'"},
      {"temperature", "from_preset() got an unexpected keyword argument 'temperature'"}};
  for (const auto& [key, message] : cases) {
    core::Mapping kwargs = {{"credentials", "test-key"}};
    try {
      LMBasedImageToCaption::from_preset(core::Value("default"), &kwargs, nullptr, {{key, 0.2}});
      ADD_FAILURE() << key;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(kwargs, (core::Mapping{{"credentials", "test-key"}}));
  }
  EXPECT_THROW(LMBasedImageToCaption::from_preset(core::Value("DEFAULT")), core::ValueError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption

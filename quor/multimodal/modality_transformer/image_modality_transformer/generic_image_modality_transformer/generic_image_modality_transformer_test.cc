#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/parse_json.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/test_doubles.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {
namespace {

using modality_transformer::test_doubles::RecordingConverter;
using multimodal::schema::TextResult;
namespace itt = modality_converter::image_to_text;

constexpr const char* kLogger =
    "quor_multimodal.modality_transformer.image_modality_transformer.generic_image_modality_transformer."
    "generic_image_modality_transformer";
using testing::message_of;

TEST(GenericImageModalityTransformerTest, OneConverterNoRouteByTag) {
  multimodal::schema::CaptionResult captions;
  captions.captions = core::Value(core::List{"a cat"});
  multimodal::schema::CaptionResult structured;
  structured.captions = core::Value(core::Mapping{{"image_type", "chart"}});
  struct Case {
    TextResult answer;
    core::Value captions;
    core::Value text_repr;
  };
  const std::vector<Case> cases = {
      {{"r", "captions", core::record::object(captions)}, core::List{"a cat"}, core::List{"a cat"}},
      {{"r", "captioning", core::record::object(captions)}, core::List{"a cat"}, core::List{"a cat"}},
      {{"graph TD", "mermaid", core::record::object(multimodal::schema::Mermaid{})}, core::List{"Picture of diagram"},
       "graph TD"},
      {{"{}", "structured_caption", core::record::object(structured)}, core::List{"Picture of chart"},
       core::Mapping{{"image_type", "chart"}}},
  };
  for (const auto& c : cases) {
    auto converter = std::make_shared<RecordingConverter>(c.answer);
    GenericImageModalityTransformer t(converter);
    schema::TransformResult result = core::syncify(t.transform("cat.png", "q", {{"extra", 1}}));
    EXPECT_EQ(result.route, "");
    EXPECT_EQ(result.tag, c.answer.tag);
    EXPECT_EQ(result.captions, c.captions) << c.answer.tag;
    EXPECT_EQ(result.text_repr, c.text_repr) << c.answer.tag;
    EXPECT_EQ(result.metadata, c.answer.metadata);  // the same record object
    EXPECT_EQ(converter->calls().at(0).first, core::Value("cat.png"));
    EXPECT_EQ(converter->calls().at(0).second, (core::Options{{"extra", 1}, {"query", "q"}}));
  }
}

TEST(GenericImageModalityTransformerTest, EmptyResultAndAbsentConverter) {
  // What an image converter gives for an image it cannot load.
  GenericImageModalityTransformer t(std::make_shared<RecordingConverter>(TextResult{"", "", nullptr}));
  EXPECT_EQ(message_of([&] { core::syncify(t.transform(core::Bytes(std::string("x")))); }),
            "Unsupported result tag for caption extraction: ''");
  GenericImageModalityTransformer mermaid(std::make_shared<RecordingConverter>(TextResult{"graph", "mermaid", nullptr}));
  EXPECT_TRUE(core::syncify(mermaid.transform("a.png")).metadata.is_none());
  GenericImageModalityTransformer none(nullptr);
  EXPECT_THROW(core::syncify(none.transform("a.png")), core::ValueError);
}

// A converter's captions are checked like any TransformResult's.
TEST(GenericImageModalityTransformerTest, IllTypedCaptionsAreAValidationError) {
  multimodal::schema::CaptionResult captions;
  captions.captions = core::Value(core::List{"a", 2});
  GenericImageModalityTransformer t(
      std::make_shared<RecordingConverter>(TextResult{"r", "captions", core::record::object(captions)}));
  try {
    core::syncify(t.transform("a.png"));
    ADD_FAILURE() << "no error";
  } catch (const core::ValidationError& e) {
    std::vector<std::string> fields;
    for (const auto& problem : e.errors()) fields.push_back(problem.loc.at(0));
    EXPECT_EQ(fields, (std::vector<std::string>{"captions", "text_repr"}));
  }
}

TEST(GenericImageModalityTransformerTest, ConfigNeedsExactlyOneEntry) {
  for (schema::ConverterConfigs configs : {schema::ConverterConfigs{}, get_default_converter_config()}) {
    if (!configs.empty()) configs.push_back(configs.front());
    testing::LogCapture logs;
    EXPECT_EQ(message_of([&] { GenericImageModalityTransformer::from_config(configs); }),
              "GenericImageModalityTransformer only supports one converter");
    EXPECT_FALSE(logs.contains("Converter config is not defined"));
  }
  const auto defaults = get_default_converter_config();
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].first, "captioning");
  EXPECT_EQ(defaults[0].second.model_dump(true),
            (core::Mapping{{"source_modality", "image"}, {"target_modality", "text"}, {"task_type", "captioning"},
                           {"approach_type", "lm_based"}, {"preset", "default"}}));
}

// The configured captioner over a loopback chat server: extra fields reach
// the converter factory as named options, and the entry's key plays no part.
TEST(GenericImageModalityTransformerTest, FromConfigBuildsTheConfiguredConverter) {
  testing::LoopbackServer chat;
  chat.respond_json("POST", "/v1/chat/completions", testing::chat_completions_answer(R"({"captions": ["A red square."]})"));
  testing::ScopedEnv env{{{"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "openai-chat-completions/" + chat.url("/v1") + ":default-m"},
                          {"OPENAI_API_KEY", std::nullopt}}};
  {
    testing::LogCapture logs(kLogger);
    auto defaulted = GenericImageModalityTransformer::from_config();
    EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Converter config is not defined, will use default config"}));
    EXPECT_TRUE(std::dynamic_pointer_cast<itt::image_to_caption::LMBasedImageToCaption>(defaulted->converter));
  }
  schema::ConverterConfig config = schema::ConverterConfig::model_validate(core::Mapping{
      {"task_type", "captioning"},
      {"preset", "default"},
      {"lm_invoker_kwargs", core::Mapping{{"model_id", "openai-chat-completions/" + chat.url("/v1") + ":configured-m"}}}});
  // An approach left None is not passed, so the factory's own check speaks.
  EXPECT_EQ(message_of([&] { GenericImageModalityTransformer::from_config(schema::ConverterConfigs{{"c", config}}); }),
            "Must specify 'approach_type' for task 'captioning'. Available: [<ModalityConverterApproach.LM_BASED: "
            "'lm_based'>]");
  config.approach_type = ModalityConverterApproach::LM_BASED;
  for (const char* key : {"captioning", "anything"}) {
    testing::LogCapture logs(kLogger);
    auto transformer = GenericImageModalityTransformer::from_config(schema::ConverterConfigs{{key, config}});
    EXPECT_EQ(logs.size(), 0u);
    schema::TransformResult result = core::syncify(transformer->transform(testing::make_png(200, 100), "describe"));
    EXPECT_EQ(result.tag, "captions") << key;
    EXPECT_EQ(result.route, "");
    EXPECT_EQ(result.captions, core::Value(core::List{"A red square."}));
    EXPECT_EQ(result.text_repr, result.captions);
    const core::Json sent = core::parse_json(chat.requests().back().body);
    EXPECT_EQ(sent.at("model"), "configured-m") << key;
  }
  EXPECT_EQ(chat.request_count(), 2u);
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer

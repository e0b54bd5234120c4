#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/test_doubles.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {
namespace {

using modality_transformer::test_doubles::RecordingConverter;
using multimodal::schema::TextResult;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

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

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer

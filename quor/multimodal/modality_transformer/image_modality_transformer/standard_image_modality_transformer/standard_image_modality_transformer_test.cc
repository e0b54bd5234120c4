#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/image_codec.h"
#include "quor/core/imports.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/test_doubles.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

using modality_transformer::test_doubles::RecordingConverter;
using modality_transformer::test_doubles::ScriptedRouter;

constexpr const char* kLogger =
    "quor_multimodal.modality_transformer.image_modality_transformer.standard_image_modality_transformer."
    "standard_image_modality_transformer";

multimodal::schema::TextResult caption_result(core::List captions) {
  multimodal::schema::CaptionResult metadata;
  metadata.captions = core::Value(std::move(captions));
  return {.result = "a caption", .tag = "captions", .metadata = core::record::object(metadata)};
}

std::pair<int, int> size_of(const core::Bytes& image) {
  const core::CodecImage decoded = core::CodecImage::open(image);
  return {decoded.width(), decoded.height()};
}

struct Fixture {
  std::shared_ptr<ScriptedRouter> router;
  std::shared_ptr<RecordingConverter> captioner = std::make_shared<RecordingConverter>(caption_result({"a", "b"}));
  std::shared_ptr<RecordingConverter> mermaid =
      std::make_shared<RecordingConverter>(multimodal::schema::TextResult{"```mermaid\ngraph TD\n```", "mermaid",
                                                                          core::record::object(multimodal::schema::Mermaid{})});
  std::shared_ptr<StandardImageModalityTransformer> transformer;

  explicit Fixture(std::string answer) {
    router = std::make_shared<ScriptedRouter>(std::vector<std::string>{"chart", "diagram"}, "chart", std::move(answer));
    transformer = std::make_shared<StandardImageModalityTransformer>(
        router, RouteMapping{{"chart", captioner}, {"diagram", mermaid}, {"never", captioner}});
  }
};

TEST(StandardImageModalityTransformerTest, ResizedImageToRouterItsBytesToTheConverter) {
  Fixture f("diagram");
  testing::LogCapture logs(kLogger);
  schema::TransformResult result = core::syncify(f.transformer->transform(testing::make_png(64, 256), nullptr, {{"k", 1}}));
  ASSERT_EQ(f.router->seen().size(), 1u);
  EXPECT_EQ(size_of(f.router->seen()[0]->data), (std::pair<int, int>{128, 512}));
  auto calls = f.mermaid->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, core::Value(f.router->seen()[0]->data));
  EXPECT_EQ(calls[0].second, (core::Options{{"k", 1}, {"query", nullptr}}));
  EXPECT_TRUE(f.captioner->calls().empty());
  EXPECT_EQ(result.route, "diagram");
  EXPECT_EQ(result.tag, "mermaid");
  EXPECT_EQ(result.captions, core::Value(core::List{"Picture of diagram"}));
  EXPECT_EQ(result.text_repr, core::Value("```mermaid\ngraph TD\n```"));
  EXPECT_TRUE(result.metadata.is<multimodal::schema::Mermaid>());
  EXPECT_TRUE(logs.contains(core::INFO, "Selected route: diagram"));

  // Large enough: the same bytes reach both.
  const core::Bytes big = testing::make_png(300, 200);
  Fixture g("chart");
  result = core::syncify(g.transformer->transform(big, "what is it?"));
  EXPECT_EQ(g.router->seen()[0]->data.view(), big.view());
  EXPECT_EQ(g.captioner->calls()[0].second, (core::Options{{"query", "what is it?"}}));
  EXPECT_EQ(result.captions, core::Value(core::List{"a", "b"}));
  EXPECT_EQ(result.text_repr, core::Value(core::List{"a", "b"}));
  EXPECT_EQ(result.result, core::Value("a caption"));
}

TEST(StandardImageModalityTransformerTest, SkipRoutingAndMinimumSizeAreItsOwnOptions) {
  Fixture f("diagram");
  testing::LogCapture logs(kLogger);
  core::syncify(f.transformer->transform(testing::make_png(100, 100), nullptr,
                                         {{"skip_routing", true}, {"min_image_size", core::List{200, 50}}, {"x", "y"}}));
  EXPECT_TRUE(f.router->seen().empty());
  auto calls = f.captioner->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(size_of(calls[0].first.as_bytes()), (std::pair<int, int>{200, 200}));
  EXPECT_EQ(calls[0].second, (core::Options{{"x", "y"}, {"query", nullptr}}));
  EXPECT_EQ(logs.texts_at(core::INFO), (std::vector<std::string>{"Skipping routing, using default route: chart"}));
}

TEST(StandardImageModalityTransformerTest, RouteChecksAndFailures) {
  auto router = std::make_shared<ScriptedRouter>(std::vector<std::string>{"chart", "diagram", "table"}, "chart", "weird");
  auto converter = std::make_shared<RecordingConverter>(caption_result({"a"}));
  try {
    StandardImageModalityTransformer(router, RouteMapping{{"chart", converter}, {"extra", converter}});
    FAIL();
  } catch (const core::ValueError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message == "Missing routes: {'diagram', 'table'}" || message == "Missing routes: {'table', 'diagram'}")
        << message;
  }
  StandardImageModalityTransformer t(router, {{"chart", converter}, {"diagram", converter}, {"table", converter}});
  try {
    core::syncify(t.transform(testing::make_png(200, 200)));
    FAIL();
  } catch (const core::KeyError& e) {
    EXPECT_STREQ(e.what(), "'weird'");
  }
  EXPECT_THROW(core::syncify(t.transform("https://example.com/cat.png")), core::OSError);
  EXPECT_THROW(core::syncify(t.transform(core::Bytes(std::string("not an image")))), core::RuntimeError);
  EXPECT_TRUE(converter->calls().empty());
  core::ScopedUnavailablePackages off({"quor_pipeline"});
  EXPECT_THROW(StandardImageModalityTransformer(router, {{"chart", converter}}), core::ImportError);
}

TEST(StandardImageModalityTransformerTest, PathSourceAndStructuredCaptionWithoutType) {
  multimodal::schema::CaptionResult structured;
  structured.captions = core::Value(core::Mapping{{"summary", "s"}});
  auto converter = std::make_shared<RecordingConverter>(
      multimodal::schema::TextResult{"{}", "structured_caption", core::record::object(structured)});
  auto router = std::make_shared<ScriptedRouter>(std::vector<std::string>{"document"}, "document", "document");
  StandardImageModalityTransformer t(router, {{"document", converter}});
  core::TempDir dir;
  const std::string path = dir.path() + "/page.jpg";
  core::write_file(path, testing::make_jpeg(400, 300));
  schema::TransformResult result = core::syncify(t.transform(path));
  EXPECT_EQ(router->seen()[0]->filename, "page.jpg");
  EXPECT_EQ(result.captions, core::Value(core::List{"Picture of other"}));
  EXPECT_EQ(result.text_repr, core::Value(core::Mapping{{"summary", "s"}}));
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

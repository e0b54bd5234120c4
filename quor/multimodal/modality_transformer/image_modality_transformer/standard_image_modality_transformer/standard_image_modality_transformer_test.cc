#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/image_codec.h"
#include "quor/core/imports.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/test_services.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/test_doubles.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"
#include "quor/pipeline/lm_based_router.h"
#include "quor/pipeline/semantic_router.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

using modality_transformer::test_doubles::Journal;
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

// A router over "chart" (default) and "diagram" that answers `answer`, a
// captioner on "chart" and the unused "never", a Mermaid converter on
// "diagram", all writing to one journal.
struct Fixture {
  Journal journal;
  std::shared_ptr<ScriptedRouter> router;
  std::shared_ptr<RecordingConverter> captioner = std::make_shared<RecordingConverter>(caption_result({"a", "b"}), &journal);
  std::shared_ptr<RecordingConverter> mermaid = std::make_shared<RecordingConverter>(
      multimodal::schema::TextResult{"```mermaid\ngraph TD\n```", "mermaid",
                                     core::record::object(multimodal::schema::Mermaid{})},
      &journal);
  std::shared_ptr<StandardImageModalityTransformer> transformer;

  explicit Fixture(std::string answer) {
    router = std::make_shared<ScriptedRouter>(std::vector<std::string>{"chart", "diagram"}, "chart", std::move(answer),
                                              &journal);
    transformer = std::make_shared<StandardImageModalityTransformer>(
        router, RouteMapping{{"chart", captioner}, {"diagram", mermaid}, {"never", captioner}});
  }
};

TEST(StandardImageModalityTransformerTest, ResizedImageToRouterItsBytesToTheConverter) {
  Fixture f("diagram");
  testing::LogCapture logs(kLogger);
  schema::TransformResult result = core::syncify(f.transformer->transform(testing::make_png(64, 256), nullptr, {{"k", 1}}));
  EXPECT_EQ(f.journal.entries(), (std::vector<std::string>{"route", "convert"}));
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

// Run as a component: the options reach _transform, which keeps its own two.
TEST(StandardImageModalityTransformerTest, SkipRoutingAndMinimumSizeAreItsOwnOptions) {
  Fixture f("diagram");
  testing::LogCapture logs(kLogger);
  core::Value out = core::syncify(f.transformer->run({{"source", testing::make_png(100, 100)},
                                                      {"skip_routing", true},
                                                      {"min_image_size", core::List{200, 50}},
                                                      {"x", "y"}}));
  EXPECT_EQ(out.as<schema::TransformResult>()->route, "chart");
  EXPECT_EQ(f.journal.entries(), (std::vector<std::string>{"convert"}));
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
  EXPECT_EQ(testing::message_of([&] { StandardImageModalityTransformer(nullptr, {{"chart", converter}}); }),
            "StandardImageModalityTransformer needs a router");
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


// Built from configurations, over loopback embedding, chat and Gemini servers.
class FromConfigTest : public ::testing::Test {
 protected:
  LoopbackServices services;
};

TEST_F(FromConfigTest, DefaultsRouteOverLoopbackEmbeddingsToCaptionsAndMermaid) {
  testing::LogCapture logs(kLogger);
  auto transformer = StandardImageModalityTransformer::from_config();
  EXPECT_EQ(logs.texts_at(core::INFO),
            (std::vector<std::string>{"Router config is not defined, will use default config",
                                      "Converter config is not defined, will use default config"}));
  EXPECT_EQ(transformer->route_mapping().size(), 13u);
  EXPECT_TRUE(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(transformer->router()));
  EXPECT_EQ(services.embed.server().request_count(), 0u);  // indexing waits for the first image

  services.embed.embed_images_as("a bar chart comparing values");
  schema::TransformResult chart = core::syncify(transformer->transform(testing::make_png(64, 256)));
  EXPECT_EQ(chart.route, "chart");
  EXPECT_EQ(chart.tag, "captions");
  EXPECT_EQ(chart.captions, core::Value(core::List{"A bar chart."}));
  const auto image = services.embed.received().back();
  EXPECT_EQ(image.input_type, "image");
  EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(128, 512));

  services.embed.embed_images_as("a flowchart of boxes joined by arrows");
  schema::TransformResult flow = core::syncify(transformer->transform(testing::make_png(400, 300), "the process"));
  EXPECT_EQ(flow.route, "diagram");
  EXPECT_EQ(flow.tag, "mermaid");
  EXPECT_EQ(flow.captions, core::Value(core::List{"Picture of diagram"}));
  EXPECT_NE(flow.text_repr.as_str().find("A-->B"), std::string::npos);
  EXPECT_EQ(services.gemini.request_count(), 1u);
  EXPECT_EQ(services.chat.request_count(), 1u);
}

// Routes naming the same converter share one instance; an empty mapping
// takes the default one; unknown names stop the build before the router.
TEST_F(FromConfigTest, RouteMappingsAndMissingConverters) {
  schema::RouterConfig router = get_default_router_config();
  router.route_mapping = {};
  testing::LogCapture logs(kLogger);
  auto transformer = StandardImageModalityTransformer::from_config(std::nullopt, router);
  EXPECT_TRUE(logs.contains(core::INFO, "Route mapping is not defined, will use default config"));
  EXPECT_TRUE(router.route_mapping.empty());
  const auto& mapping = transformer->route_mapping();
  ASSERT_EQ(mapping.size(), 13u);
  for (const auto& [route, converter] : mapping) {
    const bool mermaid = route == "diagram" || route == "organization_chart";
    EXPECT_EQ(converter, mermaid ? mapping.back().second : mapping.front().second) << route;
  }
  EXPECT_NE(mapping.front().second, mapping.back().second);

  router.route_mapping = get_default_route_mapping();
  router.route_mapping.set("chart", "ocr");
  testing::LogCapture router_logs("quor_multimodal.builder.helper.build_router");
  EXPECT_EQ(testing::message_of([&] { StandardImageModalityTransformer::from_config(std::nullopt, router); }),
            "Missing converters: {'ocr'}");
  EXPECT_EQ(router_logs.size(), 0u);

  // A configured converter no route uses is built too, and its failure stops the build.
  schema::ConverterConfigs converters = get_default_converter_config();
  converters.emplace_back("spare", schema::ConverterConfig::model_validate(core::Mapping{{"task_type", "transcript"}}));
  EXPECT_EQ(testing::message_of([&] { StandardImageModalityTransformer::from_config(converters); }),
            "Unsupported task 'transcript' for image → text. Available: [<ModalityConverterTask.CAPTIONING: "
            "'captioning'>, <ModalityConverterTask.MERMAID: 'mermaid'>, <ModalityConverterTask.AUTO: 'auto'>]");
}

// A domain-specific record with no route mapping takes the six labels of the
// LM router, whose model answers over loopback.
TEST_F(FromConfigTest, DomainSpecificRecordRoutesThroughTheLMRouter) {
  struct Case {
    std::string reply, route, tag;
  };
  const std::vector<Case> cases = {
      {"Diagram.", "diagram", "mermaid"},
      {"`healthcare_x_ray`", "healthcare_x_ray", "captions"},
      {"It looks like an engineering_diagram to me.", "engineering_diagram", "captions"},
      {"no idea", "general_image", "captions"},
  };
  for (const auto& c : cases) {
    services.route_lm_replies(c.reply);
    schema::RouterConfig record;
    record.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
    auto transformer = StandardImageModalityTransformer::from_config(std::nullopt, record);
    EXPECT_EQ(transformer->route_mapping().size(), 6u);
    schema::TransformResult result = core::syncify(transformer->transform(testing::make_png(200, 200)));
    EXPECT_EQ(result.route, c.route) << c.reply;
    EXPECT_EQ(result.tag, c.tag) << c.reply;
  }
  EXPECT_EQ(services.router_chat.request_count(), cases.size());
  EXPECT_EQ(services.embed.server().request_count(), 0u);
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

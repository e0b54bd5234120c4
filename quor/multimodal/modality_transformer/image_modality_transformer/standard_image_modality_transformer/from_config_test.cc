#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "quor/pipeline/lm_based_router.h"
#include "quor/pipeline/semantic_router.h"
#include "quor/testing/chat_completions.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/twelvelabs_stand_in.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

using testing::message_of;
using testing::TwelveLabsStandIn;

constexpr const char* kLogger =
    "quor_multimodal.modality_transformer.image_modality_transformer.standard_image_modality_transformer."
    "standard_image_modality_transformer";

// Embedding, chat (captions) and Gemini (Mermaid) endpoints on loopback.
class FromConfigTest : public ::testing::Test {
 protected:
  FromConfigTest() {
    chat.respond_json("POST", "/v1/chat/completions", testing::chat_completions_answer(R"({"captions": ["A bar chart."]})"));
    gemini.respond_json("POST", ".*:generateContent",
                        R"({"candidates": [{"content": {"parts": [{"text": "```mermaid\ngraph TD\n  A-->B\n```"}]}}]})");
  }
  TwelveLabsStandIn embed;
  testing::LoopbackServer chat;
  testing::LoopbackServer gemini;
  testing::ScopedEnv env{{{"TWELVE_LABS_BASE_URL", embed.base_url()},
                          {"TWELVE_LABS_API_KEY", std::string(TwelveLabsStandIn::API_KEY)},
                          {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "openai-chat-completions/" + chat.url("/v1") + ":cap"},
                          {"GOOGLE_GEMINI_BASE_URL", gemini.url("/")},
                          {"GOOGLE_API_KEY", "AIza-test"},
                          {"OPENAI_API_KEY", std::nullopt},
                          {"DEFAULT_ROUTER_LM_MODEL_ID", std::nullopt},
                          {"ELASTIC_API_KEY", std::nullopt}}};
};

TEST_F(FromConfigTest, DefaultsRouteOverLoopbackEmbeddingsToCaptionsAndMermaid) {
  testing::LogCapture logs(kLogger);
  auto transformer = StandardImageModalityTransformer::from_config();
  EXPECT_EQ(logs.texts_at(core::INFO),
            (std::vector<std::string>{"Router config is not defined, will use default config",
                                      "Converter config is not defined, will use default config"}));
  EXPECT_EQ(transformer->route_mapping().size(), 13u);
  EXPECT_TRUE(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(transformer->router()));

  embed.embed_images_as("a bar chart comparing values");
  schema::TransformResult chart = core::syncify(transformer->transform(testing::make_png(64, 256)));
  EXPECT_EQ(chart.route, "chart");
  EXPECT_EQ(chart.tag, "captions");
  EXPECT_EQ(chart.captions, core::Value(core::List{"A bar chart."}));
  const auto image = embed.received().back();
  EXPECT_EQ(image.input_type, "image");
  EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(128, 512));

  embed.embed_images_as("a flowchart of boxes joined by arrows");
  schema::TransformResult flow = core::syncify(transformer->transform(testing::make_png(400, 300), "the process"));
  EXPECT_EQ(flow.route, "diagram");
  EXPECT_EQ(flow.tag, "mermaid");
  EXPECT_EQ(flow.captions, core::Value(core::List{"Picture of diagram"}));
  EXPECT_NE(flow.text_repr.as_str().find("A-->B"), std::string::npos);
  EXPECT_EQ(gemini.request_count(), 1u);
}

// Routes naming the same converter share one instance; every configured
// converter is built; unknown names stop the build before the router.
TEST_F(FromConfigTest, RouteMappingsAndMissingConverters) {
  schema::RouterConfig router = get_default_router_config();
  router.route_mapping = {};
  testing::LogCapture logs(kLogger);
  auto transformer = StandardImageModalityTransformer::from_config(std::nullopt, router);
  EXPECT_TRUE(logs.contains(core::INFO, "Route mapping is not defined, will use default config"));
  EXPECT_TRUE(router.route_mapping.empty());
  const auto& mapping = transformer->route_mapping();
  for (const auto& [route, converter] : mapping) {
    if (route != "diagram" && route != "organization_chart") {
      EXPECT_EQ(converter, mapping.front().second) << route;
    }
  }

  router.route_mapping = get_default_route_mapping();
  router.route_mapping.set("chart", "ocr");
  router.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;  // would fail to build without its own table
  EXPECT_EQ(message_of([&] { StandardImageModalityTransformer::from_config(std::nullopt, router); }),
            "Missing converters: {'ocr'}");

  // The domain-specific router takes its own default table.
  schema::RouterConfig lm;
  lm.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  auto routed = StandardImageModalityTransformer::from_config(std::nullopt, lm);
  EXPECT_TRUE(std::dynamic_pointer_cast<pipeline::LMBasedRouter>(routed->router()));
  EXPECT_EQ(routed->route_mapping().size(), 6u);
}

TEST_F(FromConfigTest, PresetsShareTheirConverters) {
  Preset domain = get_preset();
  EXPECT_TRUE(std::dynamic_pointer_cast<pipeline::LMBasedRouter>(domain.router));
  ASSERT_EQ(domain.route_mapping.size(), 6u);
  EXPECT_EQ(domain.route_mapping[0].second, domain.route_mapping[3].second);
  EXPECT_EQ(domain.route_mapping[4].second, domain.route_mapping[5].second);
  EXPECT_NE(domain.route_mapping[0].second, domain.route_mapping[4].second);
  EXPECT_EQ(get_preset("domain_specific", {{"batch_size", 5}}).route_mapping.size(), 6u);
  Preset multimodal = get_preset("multimodal", {{"batch_size", 5}});
  EXPECT_EQ(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(multimodal.router)->batch_size(), 5u);
  EXPECT_EQ(multimodal.route_mapping.size(), 13u);
  EXPECT_EQ(message_of([] { get_preset("Multimodal"); }), "Invalid preset_name.");
  auto transformer = StandardImageModalityTransformer::from_preset("multimodal", {{"batch_size", 3}});
  EXPECT_EQ(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(transformer->router())->batch_size(), 3u);
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

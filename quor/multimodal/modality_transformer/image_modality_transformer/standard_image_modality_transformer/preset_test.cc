#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/datastore/in_memory_vector_data_store.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/test_services.h"
#include "quor/pipeline/lm_based_router.h"
#include "quor/pipeline/semantic_router.h"
#include "quor/testing/error_message.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

using testing::message_of;
namespace itt = modality_converter::image_to_text;

class PresetTest : public ::testing::Test {
 protected:
  LoopbackServices services;
};

std::vector<std::string> routes_of(const Preset& preset) {
  std::vector<std::string> out;
  for (const auto& [route, converter] : preset.route_mapping) out.push_back(route);
  return out;
}

// Caption rows share one captioner, Mermaid rows one Mermaid converter.
void expect_shared_converters(const Preset& preset, const std::vector<std::string>& mermaid_routes) {
  ConverterPtr captioner, mermaid;
  for (const auto& [route, converter] : preset.route_mapping) {
    const bool is_mermaid = std::find(mermaid_routes.begin(), mermaid_routes.end(), route) != mermaid_routes.end();
    ConverterPtr& first = is_mermaid ? mermaid : captioner;
    if (!first) first = converter;
    EXPECT_EQ(converter, first) << route;
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<itt::image_to_caption::LMBasedImageToCaption>(captioner));
  EXPECT_TRUE(std::dynamic_pointer_cast<itt::image_to_mermaid::LMBasedImageToMermaid>(mermaid));
}

TEST_F(PresetTest, DomainSpecificIsTheDefaultAndIgnoresOptions) {
  for (const Preset& preset : {get_preset(), get_preset("domain_specific", {{"batch_size", 5}}),
                               get_preset(ModalityTransformerRouterPreset::DOMAIN_SPECIFIC)}) {
    auto router = std::dynamic_pointer_cast<pipeline::LMBasedRouter>(preset.router);
    ASSERT_TRUE(router);
    EXPECT_EQ(routes_of(preset), (std::vector<std::string>{"general_image", "engineering_diagram", "healthcare_x_ray",
                                                           "healthcare_mri_ct_scan", "diagram", "organizational_chart"}));
    EXPECT_EQ(routes_of(preset), router->valid_routes());
    expect_shared_converters(preset, {"diagram", "organizational_chart"});
  }
}

TEST_F(PresetTest, MultimodalHandsItsOptionsToTheSemanticRouter) {
  Preset plain = get_preset("multimodal");
  auto router = std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(plain.router);
  ASSERT_TRUE(router);
  EXPECT_EQ(router->batch_size(), 10u);
  EXPECT_TRUE(std::dynamic_pointer_cast<datastore::InMemoryVectorDataStore>(router->data_store()));
  EXPECT_EQ(routes_of(plain), router->valid_routes());
  EXPECT_EQ(routes_of(plain).size(), 13u);
  expect_shared_converters(plain, {"diagram", "organization_chart"});

  Preset batched = get_preset("multimodal", {{"batch_size", 5}});
  EXPECT_EQ(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(batched.router)->batch_size(), 5u);
  EXPECT_THROW(get_preset("multimodal", {{"colour", "red"}}), core::TypeError);

  auto transformer = StandardImageModalityTransformer::from_preset("multimodal", {{"batch_size", 3}});
  EXPECT_EQ(std::dynamic_pointer_cast<pipeline::AurelioSemanticRouter>(transformer->router())->batch_size(), 3u);
  EXPECT_EQ(services.embed.server().request_count(), 0u);
}

// An unknown name is refused only after the package check, the router classes
// and both converters: a failure of any of those is reported instead.
TEST_F(PresetTest, UnknownNamesAfterEverythingElse) {
  EXPECT_EQ(message_of([] { get_preset("Multimodal"); }), "Invalid preset_name.");
  EXPECT_EQ(message_of([] { StandardImageModalityTransformer::from_preset("semantic"); }), "Invalid preset_name.");
  {
    testing::ScopedEnv bad_model{{{"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "nowhere/model"}}};
    const std::string message = message_of([] { get_preset("Multimodal"); });
    EXPECT_NE(message, "Invalid preset_name.");
    EXPECT_NE(message.find("nowhere"), std::string::npos) << message;
  }
  core::ScopedUnavailablePackages off({"quor_pipeline"});
  try {
    get_preset("Multimodal");
    FAIL();
  } catch (const core::ImportError& e) {
    EXPECT_EQ(e.extra(), "router");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"

#include <gtest/gtest.h>

#include "quor/core/retry.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

std::vector<std::string> keys_of(const schema::ConverterConfigs& configs) {
  std::vector<std::string> out;
  for (const auto& [name, config] : configs) out.push_back(name);
  return out;
}

TEST(StandardDefaultsTest, RouteTablesFollowTheRouterPreset) {
  const core::Mapping multimodal = get_default_route_mapping();
  EXPECT_EQ(multimodal.keys(),
            (std::vector<std::string>{"chart", "data_visualization", "document", "engineering_drawing", "general_image",
                                      "grid_diagram", "mechanical_part", "presentation", "scientific_diagram",
                                      "scientific_figure", "table", "diagram", "organization_chart"}));
  for (const auto& [route, converter] : multimodal) {
    const bool mermaid = route == "diagram" || route == "organization_chart";
    EXPECT_EQ(converter, core::Value(mermaid ? "mermaid" : "captioning")) << route;
  }
  for (const char* label : {"engineering_diagram", "healthcare_x_ray", "healthcare_mri_ct_scan", "organizational_chart"})
    EXPECT_FALSE(multimodal.contains(label)) << label;
  EXPECT_EQ(get_default_route_mapping(ModalityTransformerRouterPreset::MULTIMODAL), multimodal);

  const core::Mapping domain = get_default_route_mapping(ModalityTransformerRouterPreset::DOMAIN_SPECIFIC);
  EXPECT_EQ(domain, (core::Mapping{{"general_image", "captioning"},
                                   {"engineering_diagram", "captioning"},
                                   {"healthcare_x_ray", "captioning"},
                                   {"healthcare_mri_ct_scan", "captioning"},
                                   {"diagram", "mermaid"},
                                   {"organizational_chart", "mermaid"}}));
  EXPECT_EQ(get_default_route_mapping(schema::EnumField<ModalityTransformerRouterPreset>("domain_specific")), domain);
  EXPECT_TRUE(get_default_route_mapping(schema::EnumField<ModalityTransformerRouterPreset>("Multimodal")).empty());

  // Every converter name of either table has a default converter.
  const std::vector<std::string> names = keys_of(get_default_converter_config());
  EXPECT_EQ(names, (std::vector<std::string>{"captioning", "mermaid"}));
  for (const core::Mapping& table : {multimodal, domain}) {
    for (const auto& [route, converter] : table)
      EXPECT_NE(std::find(names.begin(), names.end(), converter.as_str()), names.end()) << route;
  }
}

TEST(StandardDefaultsTest, ConverterAndRouterConfigsAreNewOnEveryCall) {
  schema::ConverterConfigs converters = get_default_converter_config();
  EXPECT_EQ(converters[0].second.model_dump(true),
            (core::Mapping{{"source_modality", "image"}, {"target_modality", "text"}, {"task_type", "captioning"},
                           {"approach_type", "lm_based"}, {"preset", "default"}}));
  EXPECT_EQ(converters[1].second.model_dump(true).at("task_type"), core::Value("mermaid"));
  EXPECT_FALSE(converters[0].second.strategy || converters[0].second.lmrp_config);
  converters[0].second.preset = "changed";
  EXPECT_EQ(get_default_converter_config()[0].second.preset, "default");

  schema::RouterConfig router = get_default_router_config();
  EXPECT_TRUE(router.modality.is_member());
  EXPECT_EQ(router.modality.text(), "image");
  EXPECT_EQ(router.preset.text(), "multimodal");
  EXPECT_EQ(router.model_id, DEFAULT_ROUTER_EMBEDDING_MODEL);
  const core::Mapping retry{{"max_attempts", 2}, {"timeout", 300}};
  EXPECT_EQ(router.model_params, (core::Mapping{{"config", core::Mapping{{"retry_config", retry}}}}));
  EXPECT_EQ(core::RetryConfig::from_mapping(retry).max_attempts(), 2);
  EXPECT_FALSE(router.es_url || router.es_index_name);
  EXPECT_EQ(router.route_mapping, get_default_route_mapping());
  EXPECT_EQ(router.batch_size, 10);

  router.model_params.at("config").as_mapping().at("retry_config").as_mapping().set("timeout", 1);
  router.route_mapping.set("chart", "mermaid");
  const schema::RouterConfig next = get_default_router_config();
  EXPECT_EQ(next.model_params.at("config").as_mapping().at("retry_config").as_mapping().at("timeout"), core::Value(300));
  EXPECT_EQ(next.route_mapping.at("chart"), core::Value("captioning"));
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

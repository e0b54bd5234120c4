#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

const std::string kCaptioning(ModalityConverterTask::CAPTIONING.value());
const std::string kMermaid(ModalityConverterTask::MERMAID.value());

schema::ConverterConfig lm_based(const ModalityConverterTask& task) {
  return {.source_modality = Modality::IMAGE,
          .target_modality = Modality::TEXT,
          .task_type = task,
          .approach_type = ModalityConverterApproach::LM_BASED,
          .preset = "default"};
}

}  // namespace

core::Mapping get_default_route_mapping(const schema::EnumField<ModalityTransformerRouterPreset>& preset) {
  if (preset.text() == ModalityTransformerRouterPreset::DOMAIN_SPECIFIC.value())
    return {{"general_image", kCaptioning},    {"engineering_diagram", kCaptioning}, {"healthcare_x_ray", kCaptioning},
            {"healthcare_mri_ct_scan", kCaptioning}, {"diagram", kMermaid},      {"organizational_chart", kMermaid}};
  if (preset.text() != ModalityTransformerRouterPreset::MULTIMODAL.value()) return {};
  return {{"chart", kCaptioning},
          {"data_visualization", kCaptioning},
          {"document", kCaptioning},
          {"engineering_drawing", kCaptioning},
          {"general_image", kCaptioning},
          {"grid_diagram", kCaptioning},
          {"mechanical_part", kCaptioning},
          {"presentation", kCaptioning},
          {"scientific_diagram", kCaptioning},
          {"scientific_figure", kCaptioning},
          {"table", kCaptioning},
          {"diagram", kMermaid},
          {"organization_chart", kMermaid}};
}

schema::ConverterConfigs get_default_converter_config() {
  return {{kCaptioning, lm_based(ModalityConverterTask::CAPTIONING)}, {kMermaid, lm_based(ModalityConverterTask::MERMAID)}};
}

schema::RouterConfig get_default_router_config() {
  schema::RouterConfig config;
  config.modality = Modality::IMAGE;
  config.preset = ModalityTransformerRouterPreset::MULTIMODAL;
  config.model_id = std::string(DEFAULT_ROUTER_EMBEDDING_MODEL);
  config.model_params = {{"config", core::Mapping{{"retry_config", core::Mapping{{"max_attempts", 2}, {"timeout", 300}}}}}};
  config.route_mapping = get_default_route_mapping();
  return config;
}

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "quor/pipeline/lm_based_router.h"
#include "quor/pipeline/semantic_router.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {

Preset get_preset(const core::EnumArg<ModalityTransformerRouterPreset>& preset_name, const core::Options& options) {
  core::check_optional_packages("quor_pipeline", "router");
  core::require_class_of("quor_pipeline", "LMBasedRouter");
  core::require_class_of("quor_pipeline", "AurelioSemanticRouter");
  ConverterPtr caption = modality_converter::image_to_text::image_to_caption::LMBasedImageToCaption::from_preset();
  ConverterPtr mermaid = modality_converter::image_to_text::image_to_mermaid::LMBasedImageToMermaid::from_preset();

  Preset out;
  if (preset_name.text() == ModalityTransformerRouterPreset::DOMAIN_SPECIFIC.value()) {
    out.router = pipeline::LMBasedRouter::from_preset("image", preset_name.text());
  } else if (preset_name.text() == ModalityTransformerRouterPreset::MULTIMODAL.value()) {
    out.router = pipeline::AurelioSemanticRouter::from_preset("image", preset_name.text(), options);
  } else {
    throw core::ValueError("Invalid preset_name.");
  }
  for (const auto& [route, converter] : get_default_route_mapping(preset_name.text())) {
    out.route_mapping.emplace_back(route, converter.as_str() == ModalityConverterTask::MERMAID.value() ? mermaid : caption);
  }
  return out;
}

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

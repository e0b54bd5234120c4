#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer {

schema::ConverterConfigs get_default_converter_config() {
  schema::ConverterConfig captioning{.source_modality = Modality::IMAGE,
                                     .target_modality = Modality::TEXT,
                                     .task_type = ModalityConverterTask::CAPTIONING,
                                     .approach_type = ModalityConverterApproach::LM_BASED,
                                     .preset = "default"};
  return {{std::string(ModalityConverterTask::CAPTIONING.value()), std::move(captioning)}};
}

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::generic_image_modality_transformer

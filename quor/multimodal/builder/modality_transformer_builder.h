// The transformer factory: the transformer class for a source modality, a
// target modality and a transformer type, built by its from_config.
// Synchronous; keeps no state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_transformer/modality_transformer.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"

namespace quor::multimodal::builder {

using TransformerPtr = std::shared_ptr<modality_transformer::BaseModalityTransformer>;

// One row of the registry: the three keys and the class's from_config.
struct TransformerRegistryEntry {
  const Modality* source_modality;
  const Modality* target_modality;
  const ModalityTransformerType* transformer_type;
  std::function<TransformerPtr(std::optional<modality_transformer::schema::RouterConfig>,
                               std::optional<modality_transformer::schema::ConverterConfigs>, const core::Options&)>
      from_config;
};

// IMAGE -> TEXT -> STANDARD (StandardImageModalityTransformer), then GENERIC
// (GenericImageModalityTransformer).
const std::vector<TransformerRegistryEntry>& MODALITY_TRANSFORMER_REGISTRY();

struct ModalityTransformerBuildOptions {
  core::EnumArg<Modality> source_modality = Modality::IMAGE;
  core::EnumArg<Modality> target_modality = Modality::TEXT;
  core::EnumArg<ModalityTransformerType> transformer_type = ModalityTransformerType::STANDARD;
  std::optional<modality_transformer::schema::RouterConfig> router_config{};
  std::optional<modality_transformer::schema::ConverterConfigs> converter_config{};
  // Further named options for the standard transformer's from_config.
  core::Options kwargs{};
};

// Logs both configurations (as redacted mappings) at info level first, then
// looks the class up: ValueError "Unsupported source modality: ...",
// "Cannot convert ... → .... Supported targets: ..." or "Unsupported
// strategy '...' for ... → .... Available: ...". The generic type takes the
// converter configuration alone (a router configuration is warned of and
// ignored, further options are dropped); from_config's errors pass unchanged.
TransformerPtr build_modality_transformer(const ModalityTransformerBuildOptions& options = {});

}  // namespace quor::multimodal::builder

// The transformer factory: the transformer class for a source modality, a
// target modality and a transformer type, built by its from_config.
// Synchronous; keeps no state between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/builder/helper/ordered_table.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_transformer/modality_transformer.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"

namespace quor::multimodal::builder {

using TransformerPtr = std::shared_ptr<modality_transformer::BaseModalityTransformer>;

// A class's from_config: router configuration, converter configurations and
// further named options (which the generic class takes none of).
using TransformerFromConfig = std::function<TransformerPtr(std::optional<modality_transformer::schema::RouterConfig>,
                                                           std::optional<modality_transformer::schema::ConverterConfigs>,
                                                           const core::Options&)>;

// source modality → target modality → transformer type → class: IMAGE →
// TEXT → STANDARD (StandardImageModalityTransformer), then GENERIC
// (GenericImageModalityTransformer).
using TransformerTypeLevel = helper::OrderedTable<ModalityTransformerType, TransformerFromConfig>;
using TransformerTargetLevel = helper::OrderedTable<Modality, TransformerTypeLevel>;
extern const helper::OrderedTable<Modality, TransformerTargetLevel> MODALITY_TRANSFORMER_REGISTRY;

// The parameters of build_modality_transformer; enumeration arguments take a
// member or any text, which the messages then show.
struct TransformerBuildParams {
  core::EnumArg<Modality> source_modality = Modality::IMAGE;
  core::EnumArg<Modality> target_modality = Modality::TEXT;
  core::EnumArg<ModalityTransformerType> transformer_type = ModalityTransformerType::STANDARD;
  std::optional<modality_transformer::schema::RouterConfig> router_config{};
  std::optional<modality_transformer::schema::ConverterConfigs> converter_config{};
  // Further named options for the standard transformer's from_config.
  core::Options kwargs{};
};

// Logs both configurations at info level first (as dumps, so the redacting
// logger masks model parameters and URLs), then looks the class up:
// ValueError "Unsupported source modality: ...", "Cannot convert ... → ....
// Supported targets: ..." or "Unsupported strategy '...' for ... → ....
// Available: ...". The generic type takes the converter configuration alone
// (a router configuration is warned of and ignored, further options are
// dropped); from_config's errors pass unchanged.
TransformerPtr build_modality_transformer(const TransformerBuildParams& params = {});

}  // namespace quor::multimodal::builder

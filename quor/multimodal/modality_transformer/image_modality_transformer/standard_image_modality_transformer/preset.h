// The standard image transformer's presets: a ready router and a route table
// of ready converters, one caption and one Mermaid converter shared by all
// rows.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/constants.h"
#include "quor/multimodal/modality_converter/modality_converter.h"
#include "quor/pipeline/router.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {

using ConverterPtr = std::shared_ptr<modality_converter::BaseModalityConverter>;
// Route label to converter, in order; rows may share one converter.
using RouteMapping = std::vector<std::pair<std::string, ConverterPtr>>;

struct Preset {
  pipeline::RouterPtr router;
  RouteMapping route_mapping;
};

// "domain_specific": the LM-based router and six routes; "multimodal": the
// semantic router (given `options` as its preset options) and thirteen
// routes; `options` are ignored for "domain_specific". Checks the "router"
// extra, the router classes and builds both converters first; then any other
// name is the ValueError "Invalid preset_name.".
Preset get_preset(const core::EnumArg<ModalityTransformerRouterPreset>& preset_name =
                      ModalityTransformerRouterPreset::DOMAIN_SPECIFIC,
                  const core::Options& options = {});

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

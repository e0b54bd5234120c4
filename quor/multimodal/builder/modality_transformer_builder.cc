#include "quor/multimodal/builder/modality_transformer_builder.h"

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::builder {
namespace {

using modality_transformer::schema::ConverterConfigs;
using modality_transformer::schema::RouterConfig;
namespace generic = modality_transformer::image_modality_transformer::generic_image_modality_transformer;
namespace standard = modality_transformer::image_modality_transformer::standard_image_modality_transformer;

utils::SafeLogger& logger() {
  static const auto log = utils::get_safe_logger("quor_multimodal.builder.modality_transformer_builder");
  return *log;
}

// The converter configurations as one mapping of dumps (null for none).
core::Value dump_of(const std::optional<ConverterConfigs>& configs) {
  if (!configs) return {};
  core::Mapping out;
  for (const auto& [name, config] : *configs) out.set(name, config.model_dump());
  return out;
}

TransformerPtr build_standard(std::optional<RouterConfig> router, std::optional<ConverterConfigs> converters,
                              const core::Options& kwargs) {
  return standard::StandardImageModalityTransformer::from_config(std::move(converters), std::move(router), kwargs);
}

TransformerPtr build_generic(std::optional<RouterConfig>, std::optional<ConverterConfigs> converters,
                             const core::Options&) {
  return generic::GenericImageModalityTransformer::from_config(std::move(converters));
}

}  // namespace

const helper::OrderedTable<Modality, TransformerTargetLevel> MODALITY_TRANSFORMER_REGISTRY{{
    {Modality::IMAGE,
     TransformerTargetLevel{{{Modality::TEXT, TransformerTypeLevel{{{ModalityTransformerType::STANDARD, build_standard},
                                                                    {ModalityTransformerType::GENERIC, build_generic}}}}}}},
}};

TransformerPtr build_modality_transformer(const TransformerBuildParams& params) {
  core::Value router_dump = params.router_config ? core::Value(params.router_config->model_dump()) : core::Value();
  logger().info("Building modality transformer with router config: %s and converter config: %s", router_dump,
                dump_of(params.converter_config));
  const std::string& source = params.source_modality.text();
  const std::string& target = params.target_modality.text();
  const std::string& type = params.transformer_type.text();
  const TransformerTargetLevel* targets = MODALITY_TRANSFORMER_REGISTRY.find(source);
  if (!targets)
    throw core::ValueError("Unsupported source modality: " + source +
                           ". Supported: " + MODALITY_TRANSFORMER_REGISTRY.keys_repr());
  const TransformerTypeLevel* types = targets->find(target);
  if (!types)
    throw core::ValueError("Cannot convert " + source + " → " + target + ". Supported targets: " + targets->keys_repr());
  const TransformerFromConfig* from_config = types->find(type);
  if (!from_config)
    throw core::ValueError("Unsupported strategy '" + type + "' for " + source + " → " + target +
                           ". Available: " + types->keys_repr());
  if (type == ModalityTransformerType::GENERIC.value()) {
    if (params.router_config)
      logger().warning("router_config is not supported for transformer_type=%s and will be ignored.",
                       params.transformer_type.repr());
    return (*from_config)(std::nullopt, params.converter_config, {});
  }
  return (*from_config)(params.router_config, params.converter_config, params.kwargs);
}

}  // namespace quor::multimodal::builder

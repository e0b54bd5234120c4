#include "quor/multimodal/builder/modality_transformer_builder.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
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

core::Value dump_of(const std::optional<ConverterConfigs>& configs) {
  if (!configs) return {};
  core::Mapping out;
  for (const auto& [name, config] : *configs) out.set(name, config.model_dump());
  return out;
}

// The distinct keys a level holds, in registry order, as a list of member debug forms.
template <class Key, class Pick>
std::string keys_repr(Pick pick, const std::function<bool(const TransformerRegistryEntry&)>& within) {
  std::vector<const Key*> keys;
  for (const auto& entry : MODALITY_TRANSFORMER_REGISTRY()) {
    if (!within(entry)) continue;
    const Key* key = pick(entry);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  std::vector<std::string> shown;
  for (const Key* key : keys) shown.push_back(key->repr());
  return "[" + core::join(shown, ", ") + "]";
}

}  // namespace

const std::vector<TransformerRegistryEntry>& MODALITY_TRANSFORMER_REGISTRY() {
  static const std::vector<TransformerRegistryEntry> registry = {
      {&Modality::IMAGE, &Modality::TEXT, &ModalityTransformerType::STANDARD,
       [](std::optional<RouterConfig> router, std::optional<ConverterConfigs> converters, const core::Options& kwargs)
           -> TransformerPtr {
         return standard::StandardImageModalityTransformer::from_config(std::move(converters), std::move(router), kwargs);
       }},
      {&Modality::IMAGE, &Modality::TEXT, &ModalityTransformerType::GENERIC,
       [](std::optional<RouterConfig>, std::optional<ConverterConfigs> converters, const core::Options&) -> TransformerPtr {
         return generic::GenericImageModalityTransformer::from_config(std::move(converters));
       }},
  };
  return registry;
}

TransformerPtr build_modality_transformer(const ModalityTransformerBuildOptions& options) {
  logger().info("Building modality transformer with router config: %s and converter config: %s",
                options.router_config ? core::Value(options.router_config->model_dump()) : core::Value(),
                dump_of(options.converter_config));
  const std::string& source = options.source_modality.text();
  const std::string& target = options.target_modality.text();
  const std::string& type = options.transformer_type.text();
  auto all = [](const TransformerRegistryEntry&) { return true; };
  auto of_source = [&](const TransformerRegistryEntry& e) { return e.source_modality->value() == source; };
  auto of_target = [&](const TransformerRegistryEntry& e) { return of_source(e) && e.target_modality->value() == target; };
  const auto& registry = MODALITY_TRANSFORMER_REGISTRY();
  if (std::none_of(registry.begin(), registry.end(), of_source))
    throw core::ValueError(fmt::format("Unsupported source modality: {}. Supported: {}", source,
                                       keys_repr<Modality>([](const auto& e) { return e.source_modality; }, all)));
  if (std::none_of(registry.begin(), registry.end(), of_target))
    throw core::ValueError(fmt::format("Cannot convert {} \u2192 {}. Supported targets: {}", source, target,
                                       keys_repr<Modality>([](const auto& e) { return e.target_modality; }, of_source)));
  auto entry = std::find_if(registry.begin(), registry.end(),
                            [&](const auto& e) { return of_target(e) && e.transformer_type->value() == type; });
  if (entry == registry.end())
    throw core::ValueError(fmt::format(
        "Unsupported strategy '{}' for {} \u2192 {}. Available: {}", type, source, target,
        keys_repr<ModalityTransformerType>([](const auto& e) { return e.transformer_type; }, of_target)));
  if (type == ModalityTransformerType::GENERIC.value()) {
    if (options.router_config)
      logger().warning("router_config is not supported for transformer_type=%s and will be ignored.",
                       options.transformer_type.repr());
    return entry->from_config(std::nullopt, options.converter_config, {});
  }
  return entry->from_config(options.router_config, options.converter_config, options.kwargs);
}

}  // namespace quor::multimodal::builder

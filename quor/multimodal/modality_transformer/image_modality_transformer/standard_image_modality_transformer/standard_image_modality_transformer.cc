#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/text.h"
#include "quor/multimodal/builder/helper/build_router.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "quor/multimodal/utils/image_utils.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {
namespace {

core::Logger& logger() {
  static const auto log = core::LoggerManager().get_logger(
      "quor_multimodal.modality_transformer.image_modality_transformer.standard_image_modality_transformer."
      "standard_image_modality_transformer");
  return *log;
}

// Python's set notation of names: {'a', 'b'}.
std::string set_repr(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(core::py_repr(core::Value(n)));
  return "{" + core::join(quoted, ", ") + "}";
}

std::pair<int, int> min_image_size_of(const core::Value& value) {
  if (!value.is_list() || value.as_list().size() != 2 || !value.as_list()[0].is_int() || !value.as_list()[1].is_int())
    throw core::TypeError("min_image_size must be a (width, height) pair of ints, not " + value.type_name());
  return {static_cast<int>(value.as_list()[0].as_int()), static_cast<int>(value.as_list()[1].as_int())};
}

}  // namespace

StandardImageModalityTransformer::StandardImageModalityTransformer(pipeline::RouterPtr router, RouteMapping route_mapping) {
  core::check_optional_packages("quor_pipeline", "router");
  if (!router) throw core::ValueError("StandardImageModalityTransformer needs a router");
  router_ = std::move(router);
  route_mapping_ = _validate_routes(std::move(route_mapping));
}

RouteMapping StandardImageModalityTransformer::_validate_routes(RouteMapping route_mapping) const {
  std::vector<std::string> missing;
  for (const auto& route : router_->valid_routes()) {
    const bool mapped = std::any_of(route_mapping.begin(), route_mapping.end(),
                                    [&](const auto& entry) { return entry.first == route; });
    if (!mapped) missing.push_back(route);
  }
  if (!missing.empty()) throw core::ValueError("Missing routes: " + set_repr(missing));
  return route_mapping;
}

std::shared_ptr<StandardImageModalityTransformer> StandardImageModalityTransformer::from_preset(
    const core::EnumArg<ModalityTransformerRouterPreset>& preset_name, const core::Options& options) {
  Preset preset = get_preset(preset_name, options);
  return std::make_shared<StandardImageModalityTransformer>(std::move(preset.router), std::move(preset.route_mapping));
}

std::shared_ptr<StandardImageModalityTransformer> StandardImageModalityTransformer::from_config(
    std::optional<schema::ConverterConfigs> converter_config, std::optional<schema::RouterConfig> router_config,
    const core::Options&) {
  if (!router_config) {
    logger().info("Router config is not defined, will use default config");
    router_config = get_default_router_config();
  }
  if (!converter_config) {
    logger().info("Converter config is not defined, will use default config");
    converter_config = get_default_converter_config();
  }
  core::Mapping names = router_config->route_mapping;
  if (names.empty()) {
    logger().info("Route mapping is not defined, will use default config");
    names = get_default_route_mapping(router_config->preset);
  }
  std::vector<std::pair<std::string, ConverterPtr>> built;
  for (const auto& [name, config] : *converter_config) built.emplace_back(name, detail::build_configured_converter(config));
  auto converter_named = [&](const std::string& name) -> ConverterPtr {
    for (const auto& [built_name, converter] : built) {
      if (built_name == name) return converter;
    }
    return nullptr;
  };
  std::vector<std::string> missing;
  for (const auto& [route, name] : names) {
    const std::string& converter = name.as_str();
    if (!converter_named(converter) && std::find(missing.begin(), missing.end(), converter) == missing.end())
      missing.push_back(converter);
  }
  if (!missing.empty()) throw core::ValueError("Missing converters: " + set_repr(missing));
  RouteMapping route_mapping;
  for (const auto& [route, name] : names) route_mapping.emplace_back(route, converter_named(name.as_str()));
  pipeline::RouterPtr router = builder::helper::build_router(*router_config);
  return std::make_shared<StandardImageModalityTransformer>(std::move(router), std::move(route_mapping));
}

core::Task<schema::TransformResult> StandardImageModalityTransformer::_transform(core::Value source, core::Value query,
                                                                                 core::Options options) {
  const bool skip_routing = core::is_truthy(options.pop("skip_routing").value_or(core::Value(false)));
  std::optional<core::Value> size_option = options.pop("min_image_size");
  const std::pair<int, int> min_size = size_option ? min_image_size_of(*size_option) : DEFAULT_MIN_IMAGE_SIZE;

  auto load = [source = std::move(source)] {
    return source.is_bytes() ? inference::Attachment::from_bytes(source.as_bytes())
                             : inference::Attachment::from_path(source.as_str());
  };
  inference::AttachmentPtr attachment = co_await core::asyncify(std::move(load));
  auto resize = [attachment, min_size] { return utils::resize_attachment(attachment, min_size.first, min_size.second); };
  attachment = co_await core::asyncify(std::move(resize));

  std::string route;
  if (skip_routing) {
    route = router_->default_route();
    logger().info("Skipping routing, using default route: %s", route);
  } else {
    route = co_await router_->route(attachment);
    logger().info("Selected route: %s", route);
  }
  auto entry = std::find_if(route_mapping_.begin(), route_mapping_.end(),
                            [&](const auto& e) { return e.first == route; });
  if (entry == route_mapping_.end()) throw core::KeyError(core::py_repr(core::Value(route)));
  options.set("query", std::move(query));
  core::Value image(attachment->data);
  multimodal::schema::TextResult converted = co_await entry->second->convert(std::move(image), std::move(options));
  co_return detail::transform_result_from(std::move(converted), route);
}

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

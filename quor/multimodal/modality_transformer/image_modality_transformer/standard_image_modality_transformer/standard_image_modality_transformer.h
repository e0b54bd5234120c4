// The routed image transformer: enlarge the image to a minimum size, ask the
// router for a route (or take its default), convert with the route's
// converter, and return the result with route, captions and text
// representation.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "quor/multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
#include "quor/multimodal/modality_transformer/schema/converter_config.h"
#include "quor/multimodal/modality_transformer/schema/router_config.h"
#include "quor/multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"

namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer {

// The minimum (width, height) in pixels of the image the router and the
// converter get.
inline constexpr std::pair<int, int> DEFAULT_MIN_IMAGE_SIZE = {128, 128};

// Read-only after construction: concurrent transforms share only the router
// and the converters, which allow concurrent use.
class StandardImageModalityTransformer : public ImageModalityTransformer {
 public:
  // Checks the "router" extra (quor_pipeline), then _validate_routes.
  StandardImageModalityTransformer(pipeline::RouterPtr router, RouteMapping route_mapping);

  // The router and route mapping of get_preset(preset_name, options).
  static std::shared_ptr<StandardImageModalityTransformer> from_preset(
      const core::EnumArg<ModalityTransformerRouterPreset>& preset_name, const core::Options& options = {});

  // Missing configurations take the defaults (each logged at info level),
  // and an empty route mapping the default one for the router's preset. Every
  // configured converter is built in order (builder errors pass unchanged);
  // a route naming no configured converter is the ValueError "Missing
  // converters: {...}", raised before the router is built. `options` are
  // accepted and ignored.
  static std::shared_ptr<StandardImageModalityTransformer> from_config(
      std::optional<schema::ConverterConfigs> converter_config = std::nullopt,
      std::optional<schema::RouterConfig> router_config = std::nullopt, const core::Options& options = {});

  const pipeline::RouterPtr& router() const noexcept { return router_; }
  const RouteMapping& route_mapping() const noexcept { return route_mapping_; }

 protected:
  // ValueError "Missing routes: {...}" naming the router's valid routes that
  // the mapping lacks; otherwise the mapping. Extra keys are allowed.
  RouteMapping _validate_routes(RouteMapping route_mapping) const;

  // Options of its own: "skip_routing" (default false) and "min_image_size"
  // (a list of width and height, default DEFAULT_MIN_IMAGE_SIZE); the rest
  // and `query` go to the converter with the image bytes. A text source is a
  // local path, read as it is given: it must come from a trusted caller. The
  // file read and the resize run on the worker pool, in order. A route
  // outside the mapping is a KeyError naming it. Nothing is caught.
  core::Task<schema::TransformResult> _transform(core::Value source, core::Value query, core::Options options) override;

 private:
  pipeline::RouterPtr router_;
  RouteMapping route_mapping_;
};

}  // namespace quor::multimodal::modality_transformer::image_modality_transformer::standard_image_modality_transformer

#include "quor/pipeline/router.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::pipeline {

BaseRouter::BaseRouter(std::vector<std::string> valid_routes, std::string default_route)
    : valid_routes_(std::move(valid_routes)), default_route_(std::move(default_route)) {
  if (std::find(valid_routes_.begin(), valid_routes_.end(), default_route_) == valid_routes_.end())
    throw core::ValueError(fmt::format("The default route {} is not a route of the router",
                                       core::py_repr(core::Value(default_route_))));
}

namespace detail {

void check_router_preset(std::string_view router, std::string_view modality, std::string_view preset_name,
                         const std::vector<std::string>& presets) {
  if (modality != "image")
    throw core::ValueError(fmt::format("{} routes the modality 'image' only, not {}", router,
                                       core::py_repr(core::Value(modality))));
  if (std::find(presets.begin(), presets.end(), preset_name) == presets.end()) {
    std::vector<std::string> quoted;
    for (const auto& p : presets) quoted.push_back(core::py_repr(core::Value(p)));
    throw core::ValueError(fmt::format("Unknown {} preset {}; available presets: {}", router,
                                       core::py_repr(core::Value(preset_name)), core::join(quoted, ", ")));
  }
}

}  // namespace detail

}  // namespace quor::pipeline

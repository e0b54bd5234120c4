// The router contract: the route labels a router can return, the one taken
// when routing is skipped, and the asynchronous choice of a label for an
// image attachment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quor/core/task.h"
#include "quor/inference/schema/attachment.h"
#include "quor/pipeline/defaults.h"

namespace quor::pipeline {

// Implementations allow concurrent route calls on one instance.
class BaseRouter {
 public:
  virtual ~BaseRouter() = default;
  BaseRouter(const BaseRouter&) = delete;
  BaseRouter& operator=(const BaseRouter&) = delete;

  // In the router's own order.
  const std::vector<std::string>& valid_routes() const noexcept { return valid_routes_; }
  const std::string& default_route() const noexcept { return default_route_; }

  // One of valid_routes for the image.
  virtual core::Task<std::string> route(inference::AttachmentPtr attachment) = 0;

 protected:
  // ValueError when `default_route` is not among `valid_routes`.
  BaseRouter(std::vector<std::string> valid_routes, std::string default_route);

 private:
  const std::vector<std::string> valid_routes_;
  const std::string default_route_;
};

using RouterPtr = std::shared_ptr<BaseRouter>;

namespace detail {
// ValueError naming `modality` unless it is "image", and naming
// `preset_name` (with the presets `router` offers) unless it is in `presets`.
void check_router_preset(std::string_view router, std::string_view modality, std::string_view preset_name,
                         const std::vector<std::string>& presets);
}  // namespace detail

}  // namespace quor::pipeline

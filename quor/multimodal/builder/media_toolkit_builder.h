// Media toolkit components (processors, segmenters, keyframe extractors) by
// registered class name, one at a time or from declarative specs as read from
// a JSON or YAML configuration. Synchronous; keeps no state and only reads the
// class registry, so calls may run concurrently.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/value.h"
#include "quor/multimodal/media_toolkit/backend_key.h"
#include "quor/multimodal/media_toolkit/composite_mixin.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"

namespace quor::multimodal::builder {

using media_toolkit::BackendKey;
using media_toolkit::MediaToolkit;
using media_toolkit::ProcessorBackends;

// Builds `class_name` through MediaToolkit::build with `backend` (a family's
// backend, or a composite's default for its nested processors; none: the
// default) and the constructor `options`, then hands non-empty
// `processor_backends` to a composite's configure_processor_backends
// (ignored for other components). Logs one info line first, so failing calls
// are logged too. The core's and the component's errors pass unchanged.
std::shared_ptr<MediaToolkit> build_media_toolkit(std::string_view class_name,
                                                  const std::optional<BackendKey>& backend = std::nullopt,
                                                  const std::optional<ProcessorBackends>& processor_backends = std::nullopt,
                                                  core::Options options = {});

// One component per spec, in order. A spec is a mapping with "name" (a
// registered class name), "kwargs" (constructor options, whose "backend" is
// the backend selector) and "processor_backends" (family name → backend);
// other keys are ignored. Every spec is checked before anything is built and
// all problems come in one ValueError "Invalid specs:\n  - ...". A failed
// build ends the call with its error, dropping the components already built.
// The caller's specs are never changed.
std::vector<std::shared_ptr<MediaToolkit>> build_media_toolkit_bulk(const core::List& specs);

namespace detail {
void _validate_specs(const core::List& specs);
void _validate_single_spec(std::size_t i, const core::Value& spec, std::vector<std::string>& errors);
void _validate_processor_backends(std::size_t i, std::string_view name, const core::Value* processor_backends,
                                  std::vector<std::string>& errors);
}  // namespace detail

}  // namespace quor::multimodal::builder

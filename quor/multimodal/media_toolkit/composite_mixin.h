// Nested processors for composite components: built by registered class
// name, routed to backends per processor family, cached per routed backend.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quor/core/logging.h"
#include "quor/core/str_enum.h"
#include "quor/core/value.h"
#include "quor/multimodal/media_toolkit/backend_key.h"
#include "quor/multimodal/media_toolkit/class_descriptor.h"

namespace quor::multimodal::media_toolkit {

class MediaToolkit;

// Ordered pairs: per-family backends (class name to key or absent), and a
// remap from one backend key to another.
using ProcessorBackends = std::vector<std::pair<std::string, std::optional<BackendKey>>>;
using BackendRemap = std::vector<std::pair<BackendKey, BackendKey>>;

// A composite derives from this mixin and from MediaToolkit, the mixin first,
// and states `using CompositeMediaMixin::build_from_registry;` so that its
// descriptor takes this hook.
//
// Routing of a family's nested processor: an explicit backend, else the
// family's override, else the composite's `backend`; then one remap step.
// A routed backend that the family does not offer falls back (with a warning)
// unless it was explicit. A key given as a MediaBackend member and as its
// text is one key in every table.
//
// Not safe for concurrent use: the tables belong to the instance and are
// changed without locks, so one composite serves one thread (or event loop).
class CompositeMediaMixin {
 public:
  virtual ~CompositeMediaMixin() = default;

  // The composite's default backend for its nested processors. Assigning it
  // drops no cached processor.
  std::optional<BackendKey> backend;

  // The cached nested processor of the family, built with `options` on the
  // first request for its routed backend (later options are ignored). The
  // registry's ValueError for an unknown name; ValueError "{class_name} does
  // not support backend '{key}'. Available backends: [...]" when an explicit
  // backend (after the remap) is not offered. Build errors pass through and
  // cache nothing.
  std::shared_ptr<MediaToolkit> get_processor(std::string_view class_name,
                                              std::optional<BackendKey> backend = std::nullopt,
                                              core::Options options = {});
  // Routed like get_processor, but always a new processor, never cached.
  virtual std::shared_ptr<MediaToolkit> build_processor(std::string_view class_name,
                                                        std::optional<BackendKey> backend = std::nullopt,
                                                        core::Options options = {});
  // Pair by pair, in order: validates the given key, stores it as the family's
  // override and drops the family's cached processors. Families need not have
  // been used, and do not count as used afterwards. A refused pair stops the
  // loop; the pairs before it stay applied.
  void configure_processor_backends(const ProcessorBackends& backends);
  // The override for a used family (ValueError "Cannot set backend for ...
  // before it is used. ..." otherwise, checked before the key), dropping the
  // family's cached processors. With `propagate`, also on every cached nested
  // composite, depth first, each composite once; a composite that has not
  // used the family is left alone.
  void set_processor_backend(std::string_view class_name, std::optional<BackendKey> backend, bool propagate = false);
  // Merges `mapping` into the remap table once every used family's routing,
  // remapped by it, is offered; then drops every cached processor. With
  // `propagate`, also in the nested composites cached before the call.
  void remap_backends(const BackendRemap& mapping, bool propagate = false);
  // The used families, sorted by code point.
  std::vector<std::string> list_processors();
  // Each used family (sorted) with its routed backend: no fallback, no check.
  ProcessorBackends processor_backend_map();

  // The registry build hook: MediaToolkit's, then `backend` (when given)
  // stored as the new composite's default backend.
  static std::shared_ptr<MediaToolkit> build_from_registry(const ClassDescriptor& cls,
                                                           std::optional<BackendKey> backend,
                                                           core::Options options);

 protected:
  struct CacheEntry {
    std::string class_name;
    std::optional<BackendKey> backend;
    std::shared_ptr<MediaToolkit> processor;
  };
  struct CompositeState {
    core::TextMap<std::optional<BackendKey>> processor_backends;
    core::TextMap<BackendKey> backend_remap;
    core::TextSet used_processors;
    std::vector<CacheEntry> processor_cache;  // creation order
  };
  using Visited = std::unordered_set<const CompositeMediaMixin*>;

  // The logger for the fallback warning; null for a composite without one.
  // Default: the composite's MediaToolkit logger.
  virtual core::Logger* _composite_logger();

  CompositeState& _ensure_composite_state();
  void _track_processor(std::string_view class_name);
  std::optional<BackendKey> _apply_backend_remap(const std::optional<BackendKey>& backend);
  void _validate_resolved_backend(std::string_view class_name, const std::optional<BackendKey>& resolved_backend);
  std::optional<BackendKey> _resolve_processor_backend(std::string_view class_name,
                                                       const std::optional<BackendKey>& backend = std::nullopt);
  std::optional<BackendKey> _resolve_backend_readonly(std::string_view class_name);
  // Drops the cached processors of `class_name`, or all of them when absent.
  void _invalidate_processor_cache(std::optional<std::string_view> class_name = std::nullopt);
  std::vector<std::shared_ptr<CompositeMediaMixin>> _get_cached_composite_children();
  void _apply_remap_locally(const BackendRemap& mapping);
  void _set_processor_backend_recursive(std::string_view class_name, const std::optional<BackendKey>& backend,
                                        Visited& visited);
  void _remap_backends_recursive(const BackendRemap& mapping, Visited& visited);

 private:
  std::unique_ptr<CompositeState> state_;
};

}  // namespace quor::multimodal::media_toolkit

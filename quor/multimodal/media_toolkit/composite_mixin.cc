#include "quor/multimodal/media_toolkit/composite_mixin.h"

#include <fmt/format.h>

#include <algorithm>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace quor::multimodal::media_toolkit {
namespace {

using processor::BackendSelectableProcessor;

constexpr std::string_view UNSUPPORTED_BACKEND = "{} does not support backend '{}'. Available backends: {}";
constexpr std::string_view NOT_YET_USED =
    "Cannot set backend for '{}' before it is used. Call get_processor(...) or build_processor(...) first.";
constexpr std::string_view FALLBACK_WARNING =
    "Resolved backend '%s' is not supported by '%s'. Falling back to '%s'. Available backends: %s";

bool offers(const std::vector<std::string>& available, const BackendKey& key) {
  return std::find(available.begin(), available.end(), key.text()) != available.end();
}

std::string keys_repr(const std::vector<std::string>& keys) { return core::py_repr(core::Value(keys)); }

bool same_key(const std::optional<BackendKey>& a, const std::optional<BackendKey>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The target of `source` in a remap given as pairs; the last pair wins, as in a mapping.
const BackendKey* remap_target(const BackendRemap& mapping, const BackendKey& source) {
  for (auto it = mapping.rbegin(); it != mapping.rend(); ++it) {
    if (it->first == source) return &it->second;
  }
  return nullptr;
}

}  // namespace

CompositeMediaMixin::CompositeState& CompositeMediaMixin::_ensure_composite_state() {
  if (!state_) state_ = std::make_unique<CompositeState>();
  return *state_;
}

core::Logger* CompositeMediaMixin::_composite_logger() {
  auto* toolkit = dynamic_cast<MediaToolkit*>(this);
  return toolkit ? &toolkit->logger() : nullptr;
}

void CompositeMediaMixin::_track_processor(std::string_view class_name) {
  _ensure_composite_state().used_processors.emplace(class_name);
}

std::optional<BackendKey> CompositeMediaMixin::_apply_backend_remap(const std::optional<BackendKey>& backend) {
  if (!backend) return std::nullopt;
  const auto& remap = _ensure_composite_state().backend_remap;
  auto it = remap.find(backend->text());
  return it == remap.end() ? backend : std::optional<BackendKey>(it->second);
}

void CompositeMediaMixin::_validate_resolved_backend(std::string_view class_name,
                                                     const std::optional<BackendKey>& resolved_backend) {
  if (!resolved_backend) return;
  const std::vector<std::string> available = MediaToolkit::available_backends_for(class_name);
  if (available.empty() || offers(available, *resolved_backend)) return;
  throw core::ValueError(fmt::format(UNSUPPORTED_BACKEND, class_name, *resolved_backend, keys_repr(available)));
}

std::optional<BackendKey> CompositeMediaMixin::_resolve_processor_backend(std::string_view class_name,
                                                                          const std::optional<BackendKey>& backend) {
  CompositeState& state = _ensure_composite_state();
  std::optional<BackendKey> raw_backend = backend;
  if (!backend) {
    auto override_it = state.processor_backends.find(class_name);
    raw_backend = override_it != state.processor_backends.end() ? override_it->second : this->backend;
  }
  std::optional<BackendKey> resolved_backend = _apply_backend_remap(raw_backend);
  const std::vector<std::string> available = MediaToolkit::available_backends_for(class_name);
  if (available.empty() || !resolved_backend || offers(available, *resolved_backend)) return resolved_backend;
  if (backend) {
    throw core::ValueError(fmt::format(UNSUPPORTED_BACKEND, class_name, *resolved_backend, keys_repr(available)));
  }
  // The family default wins over the unremapped backend, which wins over the first key.
  BackendKey fallback_backend = raw_backend && offers(available, *raw_backend) ? *raw_backend : available.front();
  const ClassDescriptor& cls = MediaToolkit::registered_class(class_name);
  if (BackendSelectableProcessor::is_family_base(cls)) {
    std::optional<BackendKey> family_default = BackendSelectableProcessor::_default_backend(cls);
    if (family_default && offers(available, *family_default)) fallback_backend = *family_default;
  }
  if (core::Logger* logger = _composite_logger()) {
    logger->warning(std::string(FALLBACK_WARNING), resolved_backend->text(), std::string(class_name),
                    fallback_backend.text(), keys_repr(available));
  }
  return fallback_backend;
}

std::optional<BackendKey> CompositeMediaMixin::_resolve_backend_readonly(std::string_view class_name) {
  CompositeState& state = _ensure_composite_state();
  auto override_it = state.processor_backends.find(class_name);
  return _apply_backend_remap(override_it != state.processor_backends.end() ? override_it->second : backend);
}

std::shared_ptr<MediaToolkit> CompositeMediaMixin::get_processor(std::string_view class_name,
                                                                 std::optional<BackendKey> backend,
                                                                 core::Options options) {
  std::optional<BackendKey> resolved = _resolve_processor_backend(class_name, backend);
  _track_processor(class_name);
  std::vector<CacheEntry>& cache = _ensure_composite_state().processor_cache;
  for (const CacheEntry& entry : cache) {
    if (entry.class_name == class_name && same_key(entry.backend, resolved)) return entry.processor;
  }
  std::shared_ptr<MediaToolkit> processor = MediaToolkit::build(class_name, resolved, std::move(options));
  cache.push_back({std::string(class_name), std::move(resolved), processor});
  return processor;
}

std::shared_ptr<MediaToolkit> CompositeMediaMixin::build_processor(std::string_view class_name,
                                                                   std::optional<BackendKey> backend,
                                                                   core::Options options) {
  std::optional<BackendKey> resolved = _resolve_processor_backend(class_name, backend);
  _track_processor(class_name);
  return MediaToolkit::build(class_name, std::move(resolved), std::move(options));
}

void CompositeMediaMixin::configure_processor_backends(const ProcessorBackends& backends) {
  for (const auto& [class_name, key] : backends) {
    _validate_resolved_backend(class_name, key);
    _ensure_composite_state().processor_backends.insert_or_assign(class_name, key);
    _invalidate_processor_cache(class_name);
  }
}

void CompositeMediaMixin::set_processor_backend(std::string_view class_name, std::optional<BackendKey> backend,
                                                bool propagate) {
  if (propagate) {
    Visited visited;
    _set_processor_backend_recursive(class_name, backend, visited);
    return;
  }
  CompositeState& state = _ensure_composite_state();
  if (!state.used_processors.contains(class_name)) throw core::ValueError(fmt::format(NOT_YET_USED, class_name));
  _validate_resolved_backend(class_name, backend);
  state.processor_backends.insert_or_assign(std::string(class_name), backend);
  _invalidate_processor_cache(class_name);
}

void CompositeMediaMixin::_set_processor_backend_recursive(std::string_view class_name,
                                                           const std::optional<BackendKey>& backend,
                                                           Visited& visited) {
  if (!visited.insert(this).second) return;
  CompositeState& state = _ensure_composite_state();
  if (state.used_processors.contains(class_name)) {
    _validate_resolved_backend(class_name, backend);
    state.processor_backends.insert_or_assign(std::string(class_name), backend);
    _invalidate_processor_cache(class_name);
  }
  for (const std::shared_ptr<CompositeMediaMixin>& child : _get_cached_composite_children()) {
    child->_set_processor_backend_recursive(class_name, backend, visited);
  }
}

void CompositeMediaMixin::remap_backends(const BackendRemap& mapping, bool propagate) {
  if (!propagate) {
    _apply_remap_locally(mapping);
    return;
  }
  Visited visited;
  _remap_backends_recursive(mapping, visited);
}

void CompositeMediaMixin::_apply_remap_locally(const BackendRemap& mapping) {
  CompositeState& state = _ensure_composite_state();
  std::vector<std::string> used(state.used_processors.begin(), state.used_processors.end());
  std::sort(used.begin(), used.end());
  for (const std::string& family : used) {
    auto override_it = state.processor_backends.find(family);
    const std::optional<BackendKey> raw = override_it != state.processor_backends.end() ? override_it->second : backend;
    std::optional<BackendKey> remapped = raw;
    if (raw) {
      if (const BackendKey* target = remap_target(mapping, *raw)) {
        remapped = *target;
      } else if (auto it = state.backend_remap.find(raw->text()); it != state.backend_remap.end()) {
        remapped = it->second;
      }
    }
    _validate_resolved_backend(family, remapped);
  }
  for (const auto& [source, target] : mapping) state.backend_remap.insert_or_assign(source.text(), target);
  _invalidate_processor_cache();
}

void CompositeMediaMixin::_remap_backends_recursive(const BackendRemap& mapping, Visited& visited) {
  if (!visited.insert(this).second) return;
  // Taken before the local step, which drops them from the cache; the list keeps them alive.
  const std::vector<std::shared_ptr<CompositeMediaMixin>> children = _get_cached_composite_children();
  _apply_remap_locally(mapping);
  for (const std::shared_ptr<CompositeMediaMixin>& child : children) child->_remap_backends_recursive(mapping, visited);
}

void CompositeMediaMixin::_invalidate_processor_cache(std::optional<std::string_view> class_name) {
  std::vector<CacheEntry>& cache = _ensure_composite_state().processor_cache;
  if (!class_name) {
    cache.clear();
    return;
  }
  std::erase_if(cache, [&](const CacheEntry& entry) { return entry.class_name == *class_name; });
}

std::vector<std::shared_ptr<CompositeMediaMixin>> CompositeMediaMixin::_get_cached_composite_children() {
  std::vector<std::shared_ptr<CompositeMediaMixin>> children;
  for (const CacheEntry& entry : _ensure_composite_state().processor_cache) {
    if (auto child = std::dynamic_pointer_cast<CompositeMediaMixin>(entry.processor)) children.push_back(child);
  }
  return children;
}

std::vector<std::string> CompositeMediaMixin::list_processors() {
  const core::TextSet& used = _ensure_composite_state().used_processors;
  std::vector<std::string> names(used.begin(), used.end());
  std::sort(names.begin(), names.end());
  return names;
}

ProcessorBackends CompositeMediaMixin::processor_backend_map() {
  ProcessorBackends routed;
  for (std::string& name : list_processors()) {
    std::optional<BackendKey> key = _resolve_backend_readonly(name);
    routed.emplace_back(std::move(name), std::move(key));
  }
  return routed;
}

std::shared_ptr<MediaToolkit> CompositeMediaMixin::build_from_registry(const ClassDescriptor& cls,
                                                                       std::optional<BackendKey> backend,
                                                                       core::Options options) {
  std::shared_ptr<MediaToolkit> instance = MediaToolkit::build_from_registry(cls, backend, std::move(options));
  if (backend) {
    auto* composite = dynamic_cast<CompositeMediaMixin*>(instance.get());
    if (!composite) throw core::TypeError(cls.name + " is not a composite component");
    composite->backend = std::move(backend);
  }
  return instance;
}

}  // namespace quor::multimodal::media_toolkit

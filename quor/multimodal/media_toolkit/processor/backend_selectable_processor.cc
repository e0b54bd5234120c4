#include "quor/multimodal/media_toolkit/processor/backend_selectable_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "quor/core/exceptions.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

constexpr std::string_view MISSING_BACKEND =
    "{} must define class variable BACKEND to be auto-registered under family {}.";
constexpr std::string_view DUPLICATE_BACKEND = "Duplicate backend '{}' for family '{}'. Already registered by {}.";
constexpr std::string_view DUPLICATE_DEFAULT =
    "Duplicate IS_DEFAULT=True for family '{}': '{}' conflicts with already-default backend '{}'. Only one backend "
    "may declare IS_DEFAULT=True per family.";
constexpr std::string_view UNREGISTERED_FAMILY = "{} cannot be registered before its family base {}.";
constexpr std::string_view UNKNOWN_BACKEND = "Unknown backend '{}' for '{}'. Available backends: {}";

struct FamilyTable {
  std::vector<std::pair<BackendKey, const ClassDescriptor*>> backends;  // registration order
  std::optional<BackendKey> default_backend;

  const ClassDescriptor* find(const BackendKey& key) const {
    auto it = std::find_if(backends.begin(), backends.end(), [&](const auto& entry) { return entry.first == key; });
    return it == backends.end() ? nullptr : it->second;
  }
};

struct Families {
  std::mutex mutex;
  std::unordered_map<const ClassDescriptor*, FamilyTable> tables;  // by family base

  // The family's table; an empty one for a class without (this class itself).
  FamilyTable table_of(const ClassDescriptor& cls) {
    std::lock_guard lock(mutex);
    auto it = tables.find(&BackendSelectableProcessor::_get_family_base(cls));
    return it == tables.end() ? FamilyTable{} : it->second;
  }
};

Families& families() {
  static Families f;
  return f;
}

// The family steps after the name is registered; a refusal changes no table.
void join_family(const ClassDescriptor& cls) {
  const ClassDescriptor& family = BackendSelectableProcessor::_get_family_base(cls);
  Families& f = families();
  std::lock_guard lock(f.mutex);
  if (&family == &cls) {
    f.tables[&cls] = FamilyTable{};
    return;
  }
  if (cls.is_abstract) return;
  auto table_it = f.tables.find(&family);
  if (table_it == f.tables.end()) throw core::TypeError(fmt::format(UNREGISTERED_FAMILY, cls.name, family.name));
  FamilyTable& table = table_it->second;
  if (!cls.backend || cls.backend->text().empty()) {
    throw core::TypeError(fmt::format(MISSING_BACKEND, cls.name, family.name));
  }
  const BackendKey& backend = *cls.backend;
  if (const ClassDescriptor* existing = table.find(backend)) {
    throw core::ValueError(fmt::format(DUPLICATE_BACKEND, backend, family.name, existing->name));
  }
  if (cls.is_default && table.default_backend) {
    const ClassDescriptor* current = table.find(*table.default_backend);
    if (current && current->is_default) {
      throw core::ValueError(fmt::format(DUPLICATE_DEFAULT, family.name, cls.name, *table.default_backend));
    }
  }
  table.backends.emplace_back(backend, &cls);
  if (cls.is_default || !table.default_backend) table.default_backend = backend;
}

}  // namespace

const ClassDescriptor& BackendSelectableProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<BackendSelectableProcessor>(
      "quor.multimodal.media_toolkit.processor.backend_selectable_processor", "BackendSelectableProcessor");
  return d;
}

bool BackendSelectableProcessor::_register_subclass(const ClassDescriptor& cls) {
  if (!MediaToolkit::_register_subclass(cls)) return false;
  try {
    join_family(cls);
  } catch (...) {
    detail::unregister_class(cls);
    throw;
  }
  return true;
}

const ClassDescriptor& BackendSelectableProcessor::_get_family_base(const ClassDescriptor& cls) {
  return cls.family ? *cls.family : cls;
}

bool BackendSelectableProcessor::is_family_base(const ClassDescriptor& processor_cls) {
  return processor_cls.family_base;
}

std::vector<std::pair<BackendKey, const ClassDescriptor*>> BackendSelectableProcessor::_backends(
    const ClassDescriptor& cls) {
  return families().table_of(cls).backends;
}

std::optional<BackendKey> BackendSelectableProcessor::_default_backend(const ClassDescriptor& cls) {
  return families().table_of(cls).default_backend;
}

std::shared_ptr<MediaToolkit> BackendSelectableProcessor::build(const ClassDescriptor& cls,
                                                                std::optional<BackendKey> backend,
                                                                core::Options options) {
  const FamilyTable table = families().table_of(cls);
  const std::optional<BackendKey> resolved =
      backend && !backend->text().empty() ? std::move(backend) : table.default_backend;
  const ClassDescriptor* chosen = resolved ? table.find(*resolved) : nullptr;
  if (!chosen) {
    std::string keys = "[";
    for (const auto& [key, unused] : table.backends) {
      if (keys.size() > 1) keys += ", ";
      keys += key.repr();
    }
    keys += "]";
    throw core::ValueError(fmt::format(UNKNOWN_BACKEND, backend_text(resolved), cls.name, keys));
  }
  return MediaToolkit::build_from_registry(*chosen, std::nullopt, std::move(options));
}

std::shared_ptr<MediaToolkit> BackendSelectableProcessor::build_from_registry(const ClassDescriptor& cls,
                                                                              std::optional<BackendKey> backend,
                                                                              core::Options options) {
  if (is_family_base(cls)) return build(cls, std::move(backend), std::move(options));
  return MediaToolkit::build_from_registry(cls, std::move(backend), std::move(options));
}

std::vector<std::string> BackendSelectableProcessor::list_backends(const ClassDescriptor& cls) {
  std::vector<std::string> keys;
  for (const auto& [key, unused] : families().table_of(cls).backends) keys.push_back(key.text());
  return keys;
}

std::vector<std::string> BackendSelectableProcessor::list_available_backends(const ClassDescriptor& cls) {
  return is_family_base(cls) ? list_backends(cls) : std::vector<std::string>{};
}

}  // namespace quor::multimodal::media_toolkit::processor

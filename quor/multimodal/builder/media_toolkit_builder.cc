#include "quor/multimodal/builder/media_toolkit_builder.h"

#include <algorithm>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/safe_logger.h"

namespace quor::multimodal::builder {
namespace {

utils::SafeLogger& logger() {
  static const std::shared_ptr<utils::SafeLogger> instance =
      utils::get_safe_logger("quor_multimodal.builder.media_toolkit_builder");
  return *instance;
}

std::vector<std::string> registered_names() {
  std::vector<std::string> names;
  for (const media_toolkit::ClassDescriptor* cls : MediaToolkit::registry()) names.push_back(cls->name);
  return names;
}

bool is_registered(std::string_view name) {
  const std::vector<std::string> names = registered_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string list_repr(std::vector<std::string> items) { return core::py_repr(core::Value(std::move(items))); }

// The backend's text as a message shows it; a member is stored as its text.
std::string backend_text(const core::Value& backend) { return core::py_str(backend); }

// Whether a family offering `available` (empty: any) takes `backend`.
bool offers(const std::vector<std::string>& available, const core::Value& backend) {
  return available.empty() || (backend.is_str() && std::find(available.begin(), available.end(), backend.as_str()) !=
                                                       available.end());
}

std::optional<BackendKey> backend_key(const core::Value& value, std::string_view what) {
  if (value.is_none()) return std::nullopt;
  if (!value.is_str()) throw core::TypeError(std::string(what) + " must be a str or None, got " + value.type_name());
  return BackendKey(value.as_str());
}

}  // namespace

std::shared_ptr<MediaToolkit> build_media_toolkit(std::string_view class_name, const std::optional<BackendKey>& backend,
                                                  const std::optional<ProcessorBackends>& processor_backends,
                                                  core::Options options) {
  logger().info("Building media toolkit component class_name=%s backend=%s", class_name,
                backend ? backend->text() : std::string("default"));
  // A member and its text select the same backend.
  std::optional<BackendKey> normalized;
  if (backend) normalized = BackendKey(backend->text());
  std::shared_ptr<MediaToolkit> component = MediaToolkit::build(class_name, std::move(normalized), std::move(options));
  if (processor_backends && !processor_backends->empty()) {
    if (auto* composite = dynamic_cast<media_toolkit::CompositeMediaMixin*>(component.get())) {
      composite->configure_processor_backends(*processor_backends);
    }
  }
  return component;
}

std::vector<std::shared_ptr<MediaToolkit>> build_media_toolkit_bulk(const core::List& specs) {
  detail::_validate_specs(specs);
  std::vector<std::shared_ptr<MediaToolkit>> components;
  for (const core::Value& value : specs) {
    const core::Mapping& entry = value.as_mapping();
    const std::string& name = entry.at("name").as_str();
    core::Options options;
    if (const core::Value* kwargs = entry.find("kwargs"); kwargs && kwargs->is_mapping()) options = kwargs->as_mapping();
    const std::optional<BackendKey> backend = backend_key(options.pop("backend").value_or(core::Value()), "backend");
    for (std::string_view reserved : {"class_name", "processor_backends"}) {
      if (options.contains(reserved)) {
        throw core::TypeError("build_media_toolkit() got multiple values for argument '" + std::string(reserved) +
                              "'");
      }
    }
    std::optional<ProcessorBackends> processor_backends;
    if (const core::Value* given = entry.find("processor_backends"); given && core::is_truthy(*given)) {
      processor_backends.emplace();
      for (const auto& [family, family_backend] : given->as_mapping()) {
        processor_backends->emplace_back(family, backend_key(family_backend, "processor_backends value"));
      }
    }
    components.push_back(build_media_toolkit(name, backend, processor_backends, std::move(options)));
  }
  return components;
}

namespace detail {

void _validate_specs(const core::List& specs) {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < specs.size(); ++i) _validate_single_spec(i, specs[i], errors);
  if (errors.empty()) return;
  std::string message = "Invalid specs:";
  for (const std::string& entry : errors) message += "\n  - " + entry;
  throw core::ValueError(message);
}

void _validate_single_spec(std::size_t i, const core::Value& value, std::vector<std::string>& errors) {
  const std::string at = "spec[" + std::to_string(i) + "]";
  if (!value.is_mapping()) {
    errors.push_back(at + ": must be a dict, got " + value.type_name());
    return;
  }
  const core::Mapping& entry = value.as_mapping();
  const core::Value* name_value = entry.find("name");
  if (!name_value) {
    errors.push_back(at + ": missing 'name' field: " + core::py_repr(value));
    return;
  }
  if (!name_value->is_str()) {
    errors.push_back(at + ": 'name' must be a str, got " + name_value->type_name());
    return;
  }
  const std::string& name = name_value->as_str();
  const std::string named = at + " '" + name + "'";
  const core::Value* kwargs = entry.find("kwargs");
  if (kwargs && !kwargs->is_none() && !kwargs->is_mapping()) {
    errors.push_back(named + ": 'kwargs' must be a dict, got " + kwargs->type_name());
    return;
  }
  if (!is_registered(name)) {
    std::vector<std::string> names = registered_names();
    std::sort(names.begin(), names.end());
    errors.push_back(at + ": unknown class name '" + name + "'. Available: " + list_repr(std::move(names)));
    return;
  }
  if (kwargs && kwargs->is_mapping()) {
    if (const core::Value* backend = kwargs->as_mapping().find("backend"); backend && !backend->is_none()) {
      std::vector<std::string> available = MediaToolkit::available_backends_for(name);
      if (!offers(available, *backend)) {
        errors.push_back(named + ": backend '" + backend_text(*backend) +
                         "' is not registered. Available: " + list_repr(std::move(available)));
      }
    }
  }
  _validate_processor_backends(i, name, entry.find("processor_backends"), errors);
}

void _validate_processor_backends(std::size_t i, std::string_view name, const core::Value* processor_backends,
                                  std::vector<std::string>& errors) {
  if (!processor_backends || !core::is_truthy(*processor_backends)) return;
  const std::string named = "spec[" + std::to_string(i) + "] '" + std::string(name) + "'";
  if (!processor_backends->is_mapping()) {
    errors.push_back(named + ": 'processor_backends' must be a dict, got " + processor_backends->type_name());
    return;
  }
  for (const auto& [family, backend] : processor_backends->as_mapping()) {
    if (!is_registered(family)) {
      errors.push_back(named + ": processor_backends key '" + family + "' is an unknown class name");
      continue;
    }
    // A null backend clears the family's override, which the composite accepts.
    if (backend.is_none()) continue;
    std::vector<std::string> available = MediaToolkit::available_backends_for(family);
    if (!offers(available, backend)) {
      errors.push_back(named + ": processor_backends['" + family + "']: backend '" + backend_text(backend) +
                       "' is not registered. Available: " + list_repr(std::move(available)));
    }
  }
}

}  // namespace detail

}  // namespace quor::multimodal::builder

#include "quor/multimodal/media_toolkit/media_toolkit.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/core/wildcard.h"
#include "quor/multimodal/media_toolkit/registration.h"

namespace quor::multimodal::media_toolkit {
namespace {

constexpr std::string_view DUPLICATE_CLASS =
    "Duplicate processor class name '{}': already registered by '{}'. Rename the new class or use a unique name.";
constexpr std::string_view UNKNOWN_CLASS = "Unknown processor class '{}'. Available classes: {}";
constexpr std::string_view UNSUPPORTED_MIMETYPE = "Mimetype '{}' is not supported by {}. Supported mimetypes: {}";

// The registry: a handful of classes, so a vector in registration order,
// searched by name, serves better than a hash index beside it.
struct Registry {
  std::mutex mutex;
  std::vector<const ClassDescriptor*> classes;

  const ClassDescriptor* find(std::string_view name) const {
    auto it = std::find_if(classes.begin(), classes.end(), [&](const ClassDescriptor* c) { return c->name == name; });
    return it == classes.end() ? nullptr : *it;
  }
};

Registry& the_registry() {
  static Registry registry;
  return registry;
}

std::string names_repr(const std::vector<std::string>& names) { return core::py_repr(core::Value(names)); }

}  // namespace

void MediaToolkit::register_class(const ClassDescriptor& descriptor) {
  register_library_classes();
  descriptor.register_subclass(descriptor);
}

bool MediaToolkit::_register_subclass(const ClassDescriptor& cls) {
  Registry& registry = the_registry();
  std::lock_guard lock(registry.mutex);
  if (const ClassDescriptor* existing = registry.find(cls.name)) {
    if (existing == &cls) return false;
    throw core::TypeError(fmt::format(DUPLICATE_CLASS, cls.name, existing->full_name()));
  }
  registry.classes.push_back(&cls);
  return true;
}

void detail::unregister_class(const ClassDescriptor& cls) {
  Registry& registry = the_registry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.classes, &cls);
}

std::vector<const ClassDescriptor*> MediaToolkit::registry() {
  register_library_classes();
  Registry& registry = the_registry();
  std::lock_guard lock(registry.mutex);
  return registry.classes;
}

const ClassDescriptor& MediaToolkit::registered_class(std::string_view class_name) {
  register_library_classes();
  Registry& registry = the_registry();
  std::lock_guard lock(registry.mutex);
  if (const ClassDescriptor* cls = registry.find(class_name)) return *cls;
  std::vector<std::string> names;
  names.reserve(registry.classes.size());
  for (const ClassDescriptor* c : registry.classes) names.push_back(c->name);
  throw core::ValueError(fmt::format(UNKNOWN_CLASS, class_name, names_repr(names)));
}

std::shared_ptr<MediaToolkit> MediaToolkit::build(std::string_view class_name, std::optional<BackendKey> backend,
                                                  core::Options options) {
  const ClassDescriptor& cls = registered_class(class_name);
  return cls.build_from_registry(cls, std::move(backend), std::move(options));
}

std::vector<std::string> MediaToolkit::available_backends_for(std::string_view class_name) {
  const ClassDescriptor& cls = registered_class(class_name);
  return cls.list_available_backends(cls);
}

std::shared_ptr<MediaToolkit> MediaToolkit::build_from_registry(const ClassDescriptor& cls,
                                                                std::optional<BackendKey>, core::Options options) {
  if (!cls.factory) throw core::TypeError("Can't instantiate abstract class " + cls.name);
  return cls.factory(std::move(options));
}

std::vector<std::string> MediaToolkit::list_available_backends(const ClassDescriptor&) { return {}; }

MediaToolkit::MediaToolkit(const ClassDescriptor& cls)
    : class_(&cls), logger_(core::LoggerManager().get_logger(cls.name)) {}

const std::vector<std::string>& MediaToolkit::supported_mimetypes() const {
  static const std::vector<std::string> any{"*/*"};
  return any;
}

bool MediaToolkit::is_supported(const inference::Attachment& attachment) const {
  if (attachment.mime_type.empty()) return true;
  const std::vector<std::string>& patterns = supported_mimetypes();
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return core::wildcard_match(p, attachment.mime_type); });
}

void MediaToolkit::_validate_mimetype(const MediaValue& attachment) const {
  auto check = [this](const inference::AttachmentPtr& item) {
    if (!item) throw core::TypeError(fmt::format("{} expects an Attachment, got None", class_name()));
    if (!is_supported(*item)) {
      throw core::ValueError(
          fmt::format(UNSUPPORTED_MIMETYPE, item->mime_type, class_name(), names_repr(supported_mimetypes())));
    }
  };
  if (const auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&attachment)) {
    for (const inference::AttachmentPtr& item : *items) check(item);
  } else {
    check(std::get<inference::AttachmentPtr>(attachment));
  }
}

void MediaToolkit::reject_other_options(const core::Options& options) {
  for (const auto& entry : options) {
    if (entry.first != "process_config") {
      throw core::TypeError(
          fmt::format("_process() got an unexpected keyword argument {}", core::py_repr(core::Value(entry.first))));
    }
  }
}

core::Task<MediaValue> MediaToolkit::process(MediaValue attachment, core::Options options) {
  _validate_mimetype(attachment);
  co_return co_await _process(std::move(attachment), std::move(options));
}

core::Task<MediaValue> MediaToolkit::_process(MediaValue, core::Options) {
  throw core::NotImplementedError("");
  co_return MediaValue{};
}

core::Task<std::vector<MediaValue>> MediaToolkit::process_batch(std::vector<MediaValue> attachments,
                                                                core::Options options) {
  co_return co_await _process_batch(std::move(attachments), std::move(options));
}

core::Task<std::vector<MediaValue>> MediaToolkit::_process_batch(std::vector<MediaValue> attachments,
                                                                 core::Options options) {
  std::vector<MediaValue> results;
  results.reserve(attachments.size());
  for (MediaValue& attachment : attachments) {
    MediaValue item = std::move(attachment);
    core::Options item_options = options;
    MediaValue result = co_await process(std::move(item), std::move(item_options));
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace quor::multimodal::media_toolkit

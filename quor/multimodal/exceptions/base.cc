#include "quor/multimodal/exceptions/base.h"

#include <algorithm>

#include "quor/core/text.h"
#include "quor/multimodal/exceptions/diagnostics.h"

namespace quor::multimodal::exceptions {

using core::Mapping;
using core::Value;

namespace {

constexpr std::string_view UNAVAILABLE_MESSAGE = "Error details are unavailable.";
constexpr std::string_view UNKNOWN_CODE = "QUOR-UNKNOWN";
constexpr std::string_view NON_EMPTY_SUFFIX = " must have a non-empty value.";

// Only null and text can be blank; 0, false and [] are values like any other.
bool is_blank(const Value& v) {
  if (v.is_none()) return true;
  return v.is_str() && (v.as_str().empty() || core::py_isspace(v.as_str()));
}

bool has_default(const ErrorDescriptor& d, std::string_view name) {
  return std::any_of(d.optional_message_defaults.begin(), d.optional_message_defaults.end(),
                     [&](const MessageDefault& m) { return m.name == name; });
}

std::string new_reference_id() {
  std::string hex;
  for (char c : core::uuid4()) {
    if (c != '-') hex += c;
  }
  return "ref_" + core::ascii_lower(hex.substr(0, detail::MAX_REFERENCE_ID_LENGTH));
}

std::string build_safe_message(const ErrorDescriptor& d, const MultimodalErrorOptions& o) {
  if (o._message) return *o._message;
  const std::string_view tmpl = d.default_message.empty() ? UNAVAILABLE_MESSAGE : d.default_message;
  Mapping values;
  for (const auto& m : d.optional_message_defaults) values.set(std::string(m.name), m.text);
  if (o.message_values) {
    for (const auto& [name, value] : *o.message_values) {
      if (!is_blank(value)) {
        values.set(name, value);
      } else if (!has_default(d, name)) {
        throw core::ValueError(name + std::string(NON_EMPTY_SUFFIX));
      }
    }
  }
  return core::format_template(tmpl, values);
}

}  // namespace

MultimodalError::MultimodalError(const ErrorDescriptor& descriptor, MultimodalErrorOptions options)
    : descriptor_(&descriptor), reference_id_(new_reference_id()) {
  std::string message = build_safe_message(descriptor, options);
  DebugInfo safe = options.debug_info
                       ? safe_debug_info(descriptor.class_name, *options.debug_info, message)
                       : safe_debug_info(descriptor.class_name, Value(), message);
  // Exception is a virtual base built by the most-derived class, so the
  // message is set here rather than through BaseError's constructor.
  set_message(std::move(message));
  for (auto& [key, value] : safe) debug_info.set(key, std::move(value));
}

Mapping MultimodalError::to_safe_dict(SafeDictOptions options) const {
  Mapping out;
  out.set("code", code().empty() ? UNKNOWN_CODE : code());
  out.set("message", message());
  out.set("reference_id", reference_id_);
  if (options.include_debug_info) {
    out.set("debug_info", safe_debug_info(descriptor_->class_name, debug_info, message()));
  }
  return out;
}

std::string MultimodalError::verbose() const {
  const Mapping safe = to_safe_dict({.include_debug_info = true});
  std::string out = std::string(descriptor_->class_name) + " [" + std::string(code()) + "] (" +
                    reference_id_ + "): " + message() + "\nDebug Info:";
  if (const Value* info = safe.find("debug_info"); info && info->is_mapping()) {
    for (const auto& [key, value] : info->as_mapping()) {
      out += "\n  " + key + ": " + core::py_str(value);
    }
  }
  return out;
}

namespace detail {

MultimodalErrorOptions config_error_options(ConfigErrorOptions o) {
  DebugInfo debug = o.debug_info ? std::move(*o.debug_info) : DebugInfo{};
  debug.set("component", o.component.get());
  debug.set("parameter", o.parameter.get());
  return {.debug_info = std::move(debug),
          .message_values = Mapping{{"component", o.component.get()},
                                    {"parameter", o.parameter.get()},
                                    {"next_step", o.next_step.get()}}};
}

}  // namespace detail

}  // namespace quor::multimodal::exceptions

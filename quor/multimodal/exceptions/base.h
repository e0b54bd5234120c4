// The root of the library's structured, user-safe errors and its three
// abstract families.
//
// Every error has a stable class-level code, a public message built from its
// class template (or an override message the library supplies), a fresh
// reference id ("ref_" + 12 hex digits) and debug information that passes the
// diagnostics sanitiser when stored and again whenever it is read out.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"

namespace quor::multimodal::exceptions {

using core::DebugInfo;

// A field of an options record that a designated initialiser must name:
// leaving it out does not compile.
template <class T>
class Required {
 public:
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, Required> && std::constructible_from<T, U&&>)
      Required(U&& value)
      : value_(std::forward<U>(value)) {}  // NOLINT: implicit by design

  const T& get() const noexcept { return value_; }
  operator const T&() const noexcept { return value_; }  // NOLINT: implicit by design

 private:
  T value_;
};

// Default text of an optional template placeholder.
struct MessageDefault {
  std::string_view name;
  std::string_view text;
};

// What a concrete error class declares about itself. An empty code or
// template counts as absent.
struct ErrorDescriptor {
  std::string_view class_name;
  std::string_view code;
  std::string_view default_message;
  std::span<const MessageDefault> optional_message_defaults;
};

struct MultimodalErrorOptions {
  // Candidate diagnostics; always filtered by safe_debug_info.
  std::optional<DebugInfo> debug_info = std::nullopt;
  // Override message, used unchanged; message_values is then ignored.
  std::optional<std::string> _message = std::nullopt;
  // Values of the template's placeholders. A blank (null or white-space)
  // value takes the placeholder's optional default, or is refused.
  std::optional<core::Mapping> message_values = std::nullopt;
};

struct SafeDictOptions {
  bool include_debug_info = false;
};

namespace detail {
inline constexpr std::size_t MAX_REFERENCE_ID_LENGTH = 12;
}  // namespace detail

// Options of the two "required setting" errors: all three texts must be
// non-blank; component and parameter are also recorded as debug labels.
struct ConfigErrorOptions {
  Required<std::string> component;
  Required<std::string> parameter;
  Required<std::string> next_step;
  std::optional<DebugInfo> debug_info = std::nullopt;
};

class MultimodalError : public core::BaseError {
 public:
  std::string type_name() const override { return std::string(descriptor_->class_name); }

  // The class-level constants of the error's own class.
  std::string_view code() const noexcept { return descriptor_->code; }
  std::string_view default_message() const noexcept { return descriptor_->default_message; }
  std::span<const MessageDefault> optional_message_defaults() const noexcept {
    return descriptor_->optional_message_defaults;
  }
  const ErrorDescriptor& descriptor() const noexcept { return *descriptor_; }

  const std::string& reference_id() const noexcept { return reference_id_; }

  // "code" ("QUOR-UNKNOWN" when absent), "message", "reference_id" and, on
  // request, freshly sanitised "debug_info". A new mapping at every call.
  virtual core::Mapping to_safe_dict(SafeDictOptions options = {}) const;

  // "<Class> [<code>] (<reference_id>): <message>", "Debug Info:", then one
  // "  key: value" line per sanitised debug entry.
  std::string verbose() const;

 protected:
  // Raises ValueError for a blank value without a default, KeyError for a
  // placeholder with no value; no error object results then.
  MultimodalError(const ErrorDescriptor& descriptor, MultimodalErrorOptions options);

 private:
  const ErrorDescriptor* descriptor_;
  std::string reference_id_;
};

// Media content or its source: missing, unreadable, unsuitable as input.
class MediaError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

// An operation on accepted input failed: decoding, extracting, converting.
class MediaOperationError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

// Component setup, configuration and availability.
class ComponentError : public MultimodalError {
 protected:
  using MultimodalError::MultimodalError;
};

namespace detail {
// The debug mapping of a "required setting" error: a copy of the caller's with
// component and parameter set from the arguments.
MultimodalErrorOptions config_error_options(ConfigErrorOptions options);
}  // namespace detail

}  // namespace quor::multimodal::exceptions

// Media source resolution exception family: a local path or remote address
// that cannot be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

struct SourceErrorOptions {
  // The path or address of the source; "the media source" when blank. An
  // address is shown without credentials or secret query values.
  std::optional<std::string> source_path = std::nullopt;
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// The source does not exist when the read begins.
class MediaSourceNotFoundError : public MediaError, public core::FileNotFoundError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaSourceNotFoundError(SourceErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

// File permissions or source credentials prevent the read.
class MediaSourceAccessDeniedError : public MediaError, public core::PermissionError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaSourceAccessDeniedError(SourceErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

// Reading the source takes longer than allowed.
class MediaSourceReadTimeoutError : public MediaError, public core::TimeoutError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaSourceReadTimeoutError(SourceErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

// Any other file or connection failure while reading an existing source.
class MediaSourceReadError : public MediaError, public core::OSError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaSourceReadError(SourceErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

namespace detail {
// The label shown for a source: a local path as given, an address (text with a
// "scheme://" prefix) through core::redact_url, surrounding blanks kept.
std::optional<std::string> source_label(const std::optional<std::string>& source_path);
}  // namespace detail

}  // namespace quor::multimodal::exceptions

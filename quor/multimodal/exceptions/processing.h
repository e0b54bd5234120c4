// Media processing exception family: failures after an input was accepted,
// while an operation works on it.
#pragma once

#include <optional>
#include <string>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

struct MediaOperationFailedOptions {
  std::optional<std::string> task = std::nullopt;       // "media" when blank
  std::optional<std::string> reason = std::nullopt;     // "the cause is unknown" when blank
  std::optional<std::string> next_step = std::nullopt;  // general guidance when blank
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// An accepted input could not be processed; the cause is summarised safely.
class MediaOperationFailedError : public MediaOperationError, public core::RuntimeError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaOperationFailedError(MediaOperationFailedOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

struct MediaResultOperationOptions {
  std::optional<std::string> task = std::nullopt;       // "media operation" when blank
  std::optional<std::string> next_step = std::nullopt;  // general guidance when blank
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// A completed operation returned a missing or malformed result.
class MediaResultOperationError : public MediaOperationError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaResultOperationError(MediaResultOperationOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

// One processing call lacks, or has an invalid value for, a required option.
class MediaOperationConfigError : public MediaOperationError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaOperationConfigError(ConfigErrorOptions options);
  std::string type_name() const override { return MultimodalError::type_name(); }
};

// A started operation ran past its time limit. Callers pass debug_info only.
class MediaOperationTimeoutError : public MediaOperationError, public core::TimeoutError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaOperationTimeoutError(MultimodalErrorOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

}  // namespace quor::multimodal::exceptions

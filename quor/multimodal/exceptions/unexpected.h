// Safe fallback exceptions for unclassified multimodal failures: one per
// family. The message names the lower-level failure's type and a caller-written
// summary; neither is checked or masked, so callers pass a class name and a
// fixed summary, never a lower-level error's own text.
#pragma once

#include <optional>
#include <string>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

struct UnexpectedErrorOptions {
  Required<std::string> error_type;                     // e.g. "RuntimeError"
  Required<std::string> detail;                         // safe summary of what failed
  std::optional<std::string> component = std::nullopt;  // the family's label when blank
  std::optional<std::string> next_step = std::nullopt;  // the family's guidance when blank
  std::optional<DebugInfo> debug_info = std::nullopt;
};

class ComponentUnexpectedError : public ComponentError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit ComponentUnexpectedError(UnexpectedErrorOptions options);
};

class MediaUnexpectedError : public MediaError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaUnexpectedError(UnexpectedErrorOptions options);
};

class MediaUnexpectedOperationError : public MediaOperationError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaUnexpectedOperationError(UnexpectedErrorOptions options);
};

}  // namespace quor::multimodal::exceptions

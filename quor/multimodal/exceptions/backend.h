// Media backend availability exception family.
#pragma once

#include <optional>
#include <string>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

struct MediaBackendUnavailableOptions {
  std::optional<std::string> backend = std::nullopt;    // "media" when blank
  std::optional<std::string> next_step = std::nullopt;  // install-or-switch guidance when blank
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// A selected backend cannot run: its program or a required library is missing.
class MediaBackendUnavailableError : public ComponentError, public core::RuntimeError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit MediaBackendUnavailableError(MediaBackendUnavailableOptions options = {});
  std::string type_name() const override { return MultimodalError::type_name(); }
};

}  // namespace quor::multimodal::exceptions

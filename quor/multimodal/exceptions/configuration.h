// Configuration errors shared by media processors, converters, and
// transformers.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quor/multimodal/exceptions/base.h"

namespace quor::multimodal::exceptions {

// A component is being set up and a required setting is absent or invalid.
class ComponentConfigError : public ComponentError, public core::ValueError {
 public:
  static const ErrorDescriptor DESCRIPTOR;
  explicit ComponentConfigError(ConfigErrorOptions options);
  std::string type_name() const override { return MultimodalError::type_name(); }
};

struct ComponentModelOptions {
  // A model identifier without any directory: [A-Za-z0-9_.-]{1,64}.
  Required<std::string> model;
  // One of the keys of ComponentModelError::FAILURES.
  Required<std::string> failure;
  std::optional<DebugInfo> debug_info = std::nullopt;
};

// The weights of a model a component needs cannot be obtained or prepared.
class ComponentModelError : public ComponentError, public core::RuntimeError {
 public:
  struct Failure {
    std::string_view failure;
    std::string_view problem;
    std::string_view next_step;
  };
  // Model-preparation failure kinds with their message wording.
  static const std::array<Failure, 6> FAILURES;

  static const ErrorDescriptor DESCRIPTOR;
  explicit ComponentModelError(ComponentModelOptions options);
  std::string type_name() const override { return MultimodalError::type_name(); }
};

}  // namespace quor::multimodal::exceptions

#include "quor/multimodal/exceptions/configuration.h"

#include <algorithm>

namespace quor::multimodal::exceptions {

using core::Mapping;

namespace {

constexpr std::string_view BAD_MODEL = "model must be a safe identifier of at most 64 characters.";
constexpr std::string_view BAD_FAILURE =
    "failure must identify a supported model preparation failure.";

// [A-Za-z0-9_.-]{1,64}
bool is_model_identifier(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

MultimodalErrorOptions model_options(ComponentModelOptions o) {
  if (!is_model_identifier(o.model.get())) throw core::ValueError(std::string(BAD_MODEL));
  const auto& failures = ComponentModelError::FAILURES;
  const auto row = std::find_if(failures.begin(), failures.end(),
                                [&](const auto& f) { return f.failure == o.failure.get(); });
  if (row == failures.end()) throw core::ValueError(std::string(BAD_FAILURE));
  DebugInfo debug = o.debug_info ? std::move(*o.debug_info) : DebugInfo{};
  debug.set("component", "model weights");
  debug.set("stage", "configure");
  return {.debug_info = std::move(debug),
          .message_values = Mapping{
              {"model", o.model.get()}, {"problem", row->problem}, {"next_step", row->next_step}}};
}

}  // namespace

const ErrorDescriptor ComponentConfigError::DESCRIPTOR{
    "ComponentConfigError",
    "QUOR-MM-INVALID-CONFIG",
    "{component} needs a valid {parameter}. {next_step}",
    {}};

ComponentConfigError::ComponentConfigError(ConfigErrorOptions options)
    : ComponentError(DESCRIPTOR, detail::config_error_options(std::move(options))) {}

const std::array<ComponentModelError::Failure, 6> ComponentModelError::FAILURES{{
    {"download", "its weights could not be downloaded",
     "Check the model source and network, then retry."},
    {"cache", "its weights could not be written to the cache",
     "Check cache permissions and free space, then retry."},
    {"lock", "the model cache remained locked",
     "Wait for the other download to finish, then retry."},
    {"size_limit", "its weights exceed the allowed download size",
     "Choose a smaller model or ask the application owner to raise the download limit."},
    {"integrity", "its weights failed integrity verification",
     "Retry the download; if it repeats, ask the application owner to verify the model "
     "artifact."},
    {"local_file", "its local weights file is missing or unreadable",
     "Provide a readable model file or select a built-in model."},
}};

const ErrorDescriptor ComponentModelError::DESCRIPTOR{
    "ComponentModelError",
    "QUOR-MM-COMPONENT-MODEL",
    "The {model} model could not be prepared: {problem}. {next_step}",
    {}};

ComponentModelError::ComponentModelError(ComponentModelOptions options)
    : ComponentError(DESCRIPTOR, model_options(std::move(options))) {}

}  // namespace quor::multimodal::exceptions

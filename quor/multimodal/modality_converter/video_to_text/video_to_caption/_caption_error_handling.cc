#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/_caption_error_handling.h"

#include <algorithm>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/multimodal/exceptions/configuration.h"
#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling {
namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaOperationConfigError;
using exceptions::MediaOperationFailedError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaResultOperationError;

using core::caused_by;

template <class E>
bool holds(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::exception_ptr explicit_cause(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const core::Exception& e) {
    return e.cause();
  } catch (...) {
  }
  return nullptr;
}

std::string fill(std::string_view text, const InvokerErrorScope& scope) {
  std::string out(text);
  const std::pair<std::string_view, std::string> wording[] = {
      {"{operation}", core::unicode_lower(scope.component)}, {"{media}", scope.media}, {"{inputs}", scope.inputs}};
  for (const auto& [placeholder, value] : wording) {
    for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  }
  return out;
}

core::Mapping with_error_type(const core::Mapping& context, const std::exception_ptr& error) {
  core::Mapping info = context;
  info.set("error_type", core::short_class_name(error));
  return info;
}

}  // namespace

const InvokerErrorScope VIDEO_CAPTION_SCOPE{.task = "video caption",
                                            .component = "Video captioning",
                                            .media = "video",
                                            .inputs = "the prompt, the video, or the multimodal context"};
const std::string_view CHECK_FORMAT = "Check the model response format or choose another model.";
const std::string_view RETRY = "Retry or choose another model.";
const core::Mapping REQUEST_DEBUG_CONTEXT{{"operation", "modality_converter.convert"},
                                          {"stage", "provider_call"},
                                          {"component", "video caption generation"},
                                          {"modality", "video"},
                                          {"source_kind", "attachment"}};
const core::Mapping PRESET_DEBUG_CONTEXT{{"operation", "modality_converter.from_preset"},
                                         {"stage", "configure"},
                                         {"component", "video caption preset"},
                                         {"modality", "video"},
                                         {"source_kind", "unknown"}};

const std::array<InvokerConfigRow, 6> _INVOKER_CONFIG_ERRORS{{
    {"ProviderAuthError", "LM provider credential",
     "Check that the configured credentials are valid and can access the selected model"},
    {"APITimeoutError", "LM request timeout setting", "Set a timeout suitable for the provider"},
    {"ProviderInvalidArgsError", "set of LM request parameters",
     "Check the prompt variables and parameters supported by the selected model"},
    {"ModelNotFoundError", "model ID for the configured provider", "Check the model ID and provider deployment"},
    {"OperationUnsupportedError", "model and provider for {operation}",
     "Select a model and provider that accept {media} input and return text"},
    {"ContextOverflowError", "prompt and context within the model input limit",
     "Reduce {inputs}, or choose a model with a larger input limit"},
}};

const std::array<InvokerNextStepRow, 5> _INVOKER_NEXT_STEPS{{
    {"APIConnectionError", "Check network access and provider availability, then try again."},
    {"ProviderRateLimitError", "Wait before retrying and check the provider account quota."},
    {"ProviderOverloadedError", "Retry after a short wait or choose another model."},
    {"ProviderInternalError", "Retry, and if it persists, check the provider status."},
    {"ProviderConflictError", "Check the provider deployment or request state, then try again."},
}};

std::set<std::string> _class_names(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const inference::BaseInvokerError& invoker_error) {
    const std::vector<std::string> names = invoker_error.class_names();
    return {names.begin(), names.end()};
  } catch (...) {
  }
  return {core::short_class_name(error), "Exception"};
}

std::optional<std::pair<std::string, std::string>> _invoker_config_guidance(const std::exception_ptr& error,
                                                                            const InvokerErrorScope& scope) {
  const std::set<std::string> names = _class_names(error);
  for (const InvokerConfigRow& row : _INVOKER_CONFIG_ERRORS) {
    if (names.contains(std::string(row.class_name))) return std::pair{fill(row.setting, scope), fill(row.recovery, scope)};
  }
  return std::nullopt;
}

std::exception_ptr invoker_request_error(const std::exception_ptr& error, const InvokerErrorScope& scope,
                                         const core::Mapping& debug_info) {
  const std::set<std::string> names = _class_names(error);
  if (names.contains("APITimeoutError") || holds<core::TimeoutError>(explicit_cause(error)))
    return caused_by(MediaOperationTimeoutError({.debug_info = debug_info}), error);
  if (auto guidance = _invoker_config_guidance(error, scope)) {
    return caused_by(MediaOperationConfigError({.component = scope.component,
                                                .parameter = "a valid " + guidance->first,
                                                .next_step = guidance->second + ", then try again.",
                                                .debug_info = debug_info}),
                     error);
  }
  if (names.contains("MissingOutputItemError")) {
    return caused_by(MediaResultOperationError({.task = scope.task,
                                                .next_step = "The model returned no text output. " + std::string(RETRY),
                                                .debug_info = debug_info}),
                     error);
  }
  std::string next_step = "Check the selected model and provider settings, then try again.";
  for (const InvokerNextStepRow& row : _INVOKER_NEXT_STEPS) {
    if (names.contains(std::string(row.class_name))) {
      next_step = row.next_step;
      break;
    }
  }
  return caused_by(MediaOperationFailedError({.task = scope.task,
                                              .reason = "the language model provider raised " + core::short_class_name(error),
                                              .next_step = std::move(next_step),
                                              .debug_info = debug_info}),
                   error);
}

std::exception_ptr request_error(const std::exception_ptr& error) {
  const core::Mapping debug_info = with_error_type(REQUEST_DEBUG_CONTEXT, error);
  if (holds<inference::BaseInvokerError>(error)) return invoker_request_error(error, VIDEO_CAPTION_SCOPE, debug_info);
  if (holds<core::TimeoutError>(error)) return caused_by(MediaOperationTimeoutError({.debug_info = debug_info}), error);
  if (holds<core::ValidationError>(error)) {
    return caused_by(
        MediaResultOperationError({.task = "video caption",
                                   .next_step = "The model response does not match the expected schema. " +
                                                std::string(CHECK_FORMAT),
                                   .debug_info = debug_info}),
        error);
  }
  return caused_by(MediaOperationFailedError({.task = "video caption",
                                              .reason = "the language model request raised " + core::short_class_name(error),
                                              .next_step = "Check the request processor and model configuration, then try again.",
                                              .debug_info = debug_info}),
                   error);
}

std::exception_ptr preset_error(const std::exception_ptr& error) {
  std::pair<std::string, std::string> guidance =
      _invoker_config_guidance(error, VIDEO_CAPTION_SCOPE)
          .value_or(std::pair<std::string, std::string>{
              "LM invoker configuration", "Check the model ID, provider settings, and prompt builder options"});
  return caused_by(ComponentConfigError({.component = "Video caption preset",
                                         .parameter = std::move(guidance.first),
                                         .next_step = guidance.second + ", then create the captioner again.",
                                         .debug_info = with_error_type(PRESET_DEBUG_CONTEXT, error)}),
                   error);
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling

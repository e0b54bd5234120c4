// Turns failures of the language model layer during video captioning into the
// library's structured errors. Invoker errors are told apart by the names of
// their class and its bases, and no caught error's text reaches the error
// made of it: only its short class name does. Stateless; any thread.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/value.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling {

// The wording of the errors mapped from invoker errors of one LM-based
// operation.
struct InvokerErrorScope {
  std::string task;       // named in operation-failure and result errors
  std::string component;  // named in configuration errors; lower-cased for {operation}
  std::string media;      // the input media the model must accept
  std::string inputs;     // what to reduce when the model input limit is exceeded
};

extern const InvokerErrorScope VIDEO_CAPTION_SCOPE;
extern const std::string_view CHECK_FORMAT;
extern const std::string_view RETRY;
// operation, stage "provider_call", component, modality, source_kind.
extern const core::Mapping REQUEST_DEBUG_CONTEXT;
// operation "modality_converter.from_preset", stage "configure", component,
// modality, source_kind "unknown".
extern const core::Mapping PRESET_DEBUG_CONTEXT;

// Each operation returns a new error whose cause is `error`; none raises.

// For a failure of the LM request processor outside the library's error
// family: invoker errors through invoker_request_error, then a time-out
// (MediaOperationTimeoutError), a record ValidationError (MediaResult-
// OperationError), anything else MediaOperationFailedError. The diagnostics
// are REQUEST_DEBUG_CONTEXT with "error_type".
std::exception_ptr request_error(const std::exception_ptr& error);
// For a failure while a captioner is built from a preset: always a
// ComponentConfigError, worded by the configuration table when an invoker
// error matches it.
std::exception_ptr preset_error(const std::exception_ptr& error);
// For an invoker error of any LM-based operation: time-out (by class or a
// direct TimeoutError cause), configuration, missing output, else a failed
// request. `debug_info` is handed to the error unchanged.
std::exception_ptr invoker_request_error(const std::exception_ptr& error, const InvokerErrorScope& scope,
                                         const core::Mapping& debug_info);

// The (setting, recovery) pair of the first configuration-table row whose
// class is in the error's chain, placeholders filled from `scope`.
std::optional<std::pair<std::string, std::string>> _invoker_config_guidance(const std::exception_ptr& error,
                                                                            const InvokerErrorScope& scope);
// Short names of the error's class and all its bases; for an error outside
// the invoker family, its own class name and "Exception".
std::set<std::string> _class_names(const std::exception_ptr& error);

struct InvokerConfigRow {
  std::string_view class_name;
  std::string_view setting;
  std::string_view recovery;  // without a full stop
};
struct InvokerNextStepRow {
  std::string_view class_name;
  std::string_view next_step;
};
extern const std::array<InvokerConfigRow, 6> _INVOKER_CONFIG_ERRORS;
extern const std::array<InvokerNextStepRow, 5> _INVOKER_NEXT_STEPS;

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::_caption_error_handling

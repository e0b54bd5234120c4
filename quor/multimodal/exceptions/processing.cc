#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::exceptions {

using core::Mapping;

namespace {

constexpr MessageDefault FAILED_DEFAULTS[] = {
    {"task", "media"},
    {"reason", "the cause is unknown"},
    {"next_step", "Check the media input and processing options, then try again."},
};
constexpr MessageDefault RESULT_DEFAULTS[] = {
    {"task", "media operation"},
    {"next_step", "Check the selected service or backend output, then try again."},
};

}  // namespace

const ErrorDescriptor MediaOperationFailedError::DESCRIPTOR{
    "MediaOperationFailedError", "QUOR-MM-OPERATION-FAILED",
    "The {task} operation failed: {reason}. {next_step}", FAILED_DEFAULTS};

MediaOperationFailedError::MediaOperationFailedError(MediaOperationFailedOptions o)
    : MediaOperationError(
          DESCRIPTOR, {.debug_info = std::move(o.debug_info),
                       .message_values = Mapping{
                           {"task", o.task}, {"reason", o.reason}, {"next_step", o.next_step}}}) {}

const ErrorDescriptor MediaResultOperationError::DESCRIPTOR{
    "MediaResultOperationError", "QUOR-MM-OPERATION-INVALID-RESULT",
    "The {task} result is missing or has an unexpected format. {next_step}", RESULT_DEFAULTS};

MediaResultOperationError::MediaResultOperationError(MediaResultOperationOptions o)
    : MediaOperationError(
          DESCRIPTOR, {.debug_info = std::move(o.debug_info),
                       .message_values = Mapping{{"task", o.task}, {"next_step", o.next_step}}}) {}

const ErrorDescriptor MediaOperationConfigError::DESCRIPTOR{
    "MediaOperationConfigError",
    "QUOR-MM-OPERATION-INVALID-CONFIG",
    "{component} requires {parameter}. {next_step}",
    {}};

MediaOperationConfigError::MediaOperationConfigError(ConfigErrorOptions options)
    : MediaOperationError(DESCRIPTOR, detail::config_error_options(std::move(options))) {}

const ErrorDescriptor MediaOperationTimeoutError::DESCRIPTOR{
    "MediaOperationTimeoutError",
    "QUOR-MM-OPERATION-TIMEOUT",
    "Media processing exceeded its time limit. Reduce media size or adjust the processing limit.",
    {}};

MediaOperationTimeoutError::MediaOperationTimeoutError(MultimodalErrorOptions options)
    : MediaOperationError(DESCRIPTOR, std::move(options)) {}

}  // namespace quor::multimodal::exceptions

#include "quor/multimodal/exceptions/unexpected.h"

namespace quor::multimodal::exceptions {

using core::Mapping;

namespace {

constexpr MessageDefault MEDIA_DEFAULTS[] = {
    {"component", "media"},
    {"next_step",
     "Check the media input and processing options. If the issue persists, contact the "
     "application owner."},
};
constexpr MessageDefault COMPONENT_DEFAULTS[] = {
    {"component", "multimodal component"},
    {"next_step",
     "Check component configuration and installation, then contact the application owner if it "
     "persists."},
};

// error_type and detail always; component and next_step only when given.
MultimodalErrorOptions unexpected_options(UnexpectedErrorOptions o) {
  Mapping values{{"error_type", o.error_type.get()}, {"detail", o.detail.get()}};
  if (o.component) values.set("component", *o.component);
  if (o.next_step) values.set("next_step", *o.next_step);
  return {.debug_info = std::move(o.debug_info), .message_values = std::move(values)};
}

}  // namespace

const ErrorDescriptor ComponentUnexpectedError::DESCRIPTOR{
    "ComponentUnexpectedError", "QUOR-MM-COMPONENT-UNKNOWN",
    "The {component} failed with {error_type}: {detail}. {next_step}", COMPONENT_DEFAULTS};

ComponentUnexpectedError::ComponentUnexpectedError(UnexpectedErrorOptions options)
    : ComponentError(DESCRIPTOR, unexpected_options(std::move(options))) {}

const ErrorDescriptor MediaUnexpectedError::DESCRIPTOR{
    "MediaUnexpectedError", "QUOR-MM-MEDIA-UNKNOWN",
    "The media input failed with {error_type}: {detail}. {next_step}", MEDIA_DEFAULTS};

MediaUnexpectedError::MediaUnexpectedError(UnexpectedErrorOptions options)
    : MediaError(DESCRIPTOR, unexpected_options(std::move(options))) {}

const ErrorDescriptor MediaUnexpectedOperationError::DESCRIPTOR{
    "MediaUnexpectedOperationError", "QUOR-MM-OPERATION-UNKNOWN",
    "The {component} operation failed with {error_type}: {detail}. {next_step}", MEDIA_DEFAULTS};

MediaUnexpectedOperationError::MediaUnexpectedOperationError(UnexpectedErrorOptions options)
    : MediaOperationError(DESCRIPTOR, unexpected_options(std::move(options))) {}

}  // namespace quor::multimodal::exceptions

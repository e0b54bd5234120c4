#include "quor/multimodal/exceptions/backend.h"

namespace quor::multimodal::exceptions {

namespace {

constexpr MessageDefault BACKEND_DEFAULTS[] = {
    {"backend", "media"},
    {"next_step", "Check that it is installed, or select another backend."},
};

}  // namespace

const ErrorDescriptor MediaBackendUnavailableError::DESCRIPTOR{
    "MediaBackendUnavailableError", "QUOR-MM-BACKEND-UNAVAILABLE",
    "The selected {backend} backend is unavailable. {next_step}", BACKEND_DEFAULTS};

MediaBackendUnavailableError::MediaBackendUnavailableError(MediaBackendUnavailableOptions o)
    : ComponentError(DESCRIPTOR, {.debug_info = std::move(o.debug_info),
                                  .message_values = core::Mapping{{"backend", o.backend},
                                                                  {"next_step", o.next_step}}}) {}

}  // namespace quor::multimodal::exceptions

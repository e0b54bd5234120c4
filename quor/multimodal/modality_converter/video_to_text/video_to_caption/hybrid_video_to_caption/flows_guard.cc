// The flow error guard and the tables the flow steps share.
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/inference/exceptions.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {

const core::Mapping _PROCESS_DEBUG_INFO{{"operation", "modality_converter.convert"},
                                        {"stage", "process"},
                                        {"modality", "video"},
                                        {"source_kind", "attachment"}};
const core::Mapping _RESULT_DEBUG_INFO = [] {
  core::Mapping info = _PROCESS_DEBUG_INFO;
  info.set("stage", "result");
  return info;
}();
const InvokerErrorScope _TRANSCRIPTION_SCOPE{.task = "audio transcription",
                                             .component = "Audio transcription",
                                             .media = "audio",
                                             .inputs = "the prompt or the audio"};
const InvokerErrorScope _IMAGE_CAPTION_SCOPE{.task = "image caption",
                                             .component = "Image captioning",
                                             .media = "image",
                                             .inputs = "the prompt or the image"};

namespace {

core::Mapping with_error_type(const core::Mapping& table, const std::exception_ptr& error) {
  core::Mapping info = table;
  info.set("error_type", core::short_class_name(error));
  return info;
}

}  // namespace

std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error, const InvokerErrorScope* invoker_scope) {
  try {
    std::rethrow_exception(error);
  } catch (const inference::BaseInvokerError&) {
    if (invoker_scope)
      return _caption_error_handling::invoker_request_error(error, *invoker_scope,
                                                            with_error_type(_PROCESS_DEBUG_INFO, error));
  } catch (...) {
  }
  try {
    std::rethrow_exception(error);
  } catch (const core::TimeoutError&) {
    return core::caused_by(exceptions::MediaOperationTimeoutError({.debug_info = with_error_type(_PROCESS_DEBUG_INFO, error)}),
                     error);
  } catch (const core::ValidationError&) {
    const std::string name(component);
    return core::caused_by(exceptions::MediaResultOperationError(
                         {.task = std::string(task),
                          .next_step = "The " + name + " returned data in an unexpected format. Check the " + name +
                                       " output.",
                          .debug_info = with_error_type(_RESULT_DEBUG_INFO, error)}),
                     error);
  } catch (...) {
  }
  return core::caused_by(exceptions::MediaOperationFailedError({.task = std::string(task),
                                                          .reason = "the " + std::string(component) +
                                                                    " failed unexpectedly",
                                                          .debug_info = with_error_type(_PROCESS_DEBUG_INFO, error)}),
                   error);
}

void _wrap_unexpected_errors(std::string_view task, std::string_view component,
                             const InvokerErrorScope* invoker_scope) {
  try {
    throw;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    std::rethrow_exception(_unexpected_error(task, component, std::current_exception(), invoker_scope));
  }
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

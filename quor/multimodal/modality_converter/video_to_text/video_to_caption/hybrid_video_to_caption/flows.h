// What the hybrid flows share: their tables, the error guard every flow step
// runs in, and the JSON context attachments handed to captioners. All of it
// is stateless; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/_caption_error_handling.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {

using _caption_error_handling::InvokerErrorScope;
using _caption_error_handling::VIDEO_CAPTION_SCOPE;

// The sliding context window: at most this many frames or keyframes (the
// current one and those just before it) and this many preceding captions.
inline constexpr std::int64_t WINDOW_SIZE = 10;
// Frames per captioned stride of a video sampled at 1 frame per second.
inline constexpr std::int64_t FRAME_CAPTION_STRIDE = WINDOW_SIZE;
// Seconds: one sampled frame's span, and the length of a window or chunk
// whose end is unknown.
inline constexpr double DEFAULT_SEGMENT_DURATION = 1.0;

// Diagnostics of a failed processing step: "operation"
// "modality_converter.convert", "stage" "process", "modality" "video",
// "source_kind" "attachment".
extern const core::Mapping _PROCESS_DEBUG_INFO;
// The same with "stage" "result": a malformed result.
extern const core::Mapping _RESULT_DEBUG_INFO;
extern const InvokerErrorScope _TRANSCRIPTION_SCOPE;
extern const InvokerErrorScope _IMAGE_CAPTION_SCOPE;

// The flow error guard. Call it from `catch (...)` around a block that calls
// a component; it rethrows what is being handled:
//   try { result = co_await step(); } catch (...) { _wrap_unexpected_errors("video segmentation", "segmenter"); }
// CancelledError and the library's family (core::BaseError) leave unchanged,
// as does anything that is not a std::exception; any other std::exception
// leaves as _unexpected_error's error. Guards nest: an inner guard's error is
// of the family, so an outer one lets it pass. Logs nothing.
[[noreturn]] void _wrap_unexpected_errors(std::string_view task, std::string_view component,
                                          const InvokerErrorScope* invoker_scope = nullptr);
// The error mapped from `error`, its cause set to `error`; returned, not
// raised. First match: an invoker error with a scope goes to
// invoker_request_error; a TimeoutError gives MediaOperationTimeoutError; a
// ValidationError gives MediaResultOperationError ("The {component} returned
// data in an unexpected format. Check the {component} output."); anything
// else MediaOperationFailedError (reason "the {component} failed
// unexpectedly"). The diagnostics are a copy of the process (result) table
// plus "error_type", the error's short class name; the caught error's text
// is never used.
std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error, const InvokerErrorScope* invoker_scope = nullptr);

// Context attachments: a JSON document as UTF-8 bytes through
// Attachment::from_bytes with the file name given (the MIME type is what the
// bytes sniff as). The layout: two-space indentation, one element or member
// per line, ": " between key and value, members in insertion order, text
// outside ASCII written as itself, no line break at the end. Floats print in
// their shortest round-trip form with a point or an exponent (2.0, 1e-05),
// as Python does, except that 1e15 <= |x| < 1e16 prints with an exponent.
// Each builder returns no attachment for an empty list, so that its result
// can be spliced into a multimodal_context.

// TRANSCRIPT_FILENAME: an array of every transcript's complete field mapping.
std::vector<inference::AttachmentPtr> _build_transcript_attachment(
    const std::vector<core::AudioTranscript>& transcripts);
// `filename`: {"description": description, "captions": [...all of them]};
// the callers cut the window beforehand.
std::vector<inference::AttachmentPtr> _build_previous_captions_attachment(const std::vector<std::string>& captions,
                                                                          std::string_view description,
                                                                          std::string_view filename);
// A component's output as a list: a list itself, a null attachment as no
// item, one attachment as one item.
std::vector<inference::AttachmentPtr> _to_attachment_list(media_toolkit::MediaValue raw);

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

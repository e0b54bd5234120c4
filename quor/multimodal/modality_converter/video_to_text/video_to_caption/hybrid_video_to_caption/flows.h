// What the hybrid flows share: their tables, the error guard every flow step
// runs in, and the JSON context attachments handed to captioners. All of it
// is stateless; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/schema/multimodal.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/schema/attachment.h"
#include "quor/multimodal/media_toolkit/media_toolkit.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/_caption_error_handling.h"
#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "quor/multimodal/schema/caption.h"
#include "quor/multimodal/schema/text_result.h"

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


// ---- The built-in flows and their steps. ----
// Every step runs on the caller's event loop, one component call at a time;
// nothing is shared between calls but what the components themselves keep.
// The caller's caption settings and options are never changed: steps work on
// copies. File names in log lines are written in quoted form (py_repr), so
// control characters in them are escaped.

// A chunk's (start, end) in seconds.
using ChunkBound = std::pair<double, double>;

// A file name as log lines show it in quoted form: py_repr of the text
// (control characters escaped), None when empty.
core::Value _shown_name(std::string_view name);
// The same inside a template's own quotes: the escaped text without quotes,
// "None" when empty.
std::string _plain_name(std::string_view name);
// py_float of metadata[key], or `fallback` when the key is absent (or holds
// null, when `null_is_absent`). ValueError / TypeError as py_float raises.
double _metadata_seconds(const core::Mapping& metadata, std::string_view key, double fallback,
                         bool null_is_absent = false);
// The last WINDOW_SIZE captions, oldest first.
std::vector<std::string> _last_window(const std::vector<std::string>& captions);

// The named options of a caption call: a copy of `options`, then every
// explicitly set field of `caption_data` in its dumped form over it (a field
// wins over an option of the same name), then "multimodal_context" =
// `leading_context` followed by the record's own items, as objects.
core::Options _caption_call_options(const core::Options& options, const schema::Caption& caption_data,
                                    const std::vector<inference::AttachmentPtr>& leading_context = {});

// The direct flow (mode "direct_lm_caption"): the whole video to one
// captioner. MediaResultOperationError ("The {video|image} captioner returned
// no caption. ...") when the answer holds no caption text.
core::Task<std::optional<core::VideoCaptionMetadata>> flow_direct_lm_caption(FlowContextPtr ctx,
                                                                             inference::AttachmentPtr video_attachment,
                                                                             schema::Caption caption_data,
                                                                             core::Options options);
// The frame path when only an image captioner is set and the source is a
// video; otherwise the standard path.
core::Task<std::optional<core::VideoCaptionMetadata>> _caption_source(FlowContextPtr ctx,
                                                                      inference::AttachmentPtr source,
                                                                      core::Options options);
// One convert call on the video captioner (else the image captioner) with
// the source's bytes, inside the guard for "{kind} caption" / "{kind}
// captioner". Absent when neither is set. A video captioner's answer is read
// by _parse_video_captioner_result; an image caption becomes the summary.
core::Task<std::optional<core::VideoCaptionMetadata>> _caption_standard_source(FlowContextPtr ctx,
                                                                               inference::AttachmentPtr source,
                                                                               core::Options options);
// The summary and segments of a video captioner's answer (metadata that is
// no mapping counts as empty). MediaResultOperationError when "segments" is
// not a list, or at its first invalid item (the ValidationError as cause).
core::VideoCaptionMetadata _parse_video_captioner_result(const schema::TextResult& result);
// "Segment 2 is missing end_time.", "Segment 0 keyframe 0 has an invalid
// time_offset.", "Segment 0 is not a valid segment.": the first problem's
// position and path, never a value.
std::string _segment_error_detail(std::size_t index, const core::ValidationError& error);

// Frame-sampled image captioning: the frame sampler's output as frames, the
// last frame of each full stride of FRAME_CAPTION_STRIDE (or the last frame
// when there is none) captioned with the frames before it and the captions
// so far. One segment per captioned frame; the summary joins the captions.
// MediaOperationFailedError when no frame was sampled.
core::Task<core::VideoCaptionMetadata> _caption_video_with_image_captioner(FlowContextPtr ctx,
                                                                          inference::AttachmentPtr source,
                                                                          core::Options options);
// A copy of `kwargs` whose "multimodal_context" is the up to WINDOW_SIZE - 1
// frames before `frame_index`, then "previous_captions.json" of the last
// WINDOW_SIZE captions (when any), then the caller's own items.
core::Options _build_frame_context_kwargs(std::size_t frame_index, const std::vector<inference::AttachmentPtr>& frames,
                                          const core::Options& kwargs,
                                          const std::vector<std::string>& previous_captions = {});

// The comprehensive flow (mode "e2e_comprehensive"): transcribe, plan chunks,
// map transcripts to them, caption each chunk in order, then summarise.
// Without segmenter, keyframe extractor and transcriber, only the summary.
core::Task<std::optional<core::VideoCaptionMetadata>> flow_e2e_comprehensive(FlowContextPtr ctx,
                                                                             inference::AttachmentPtr video_attachment,
                                                                             schema::Caption caption_data,
                                                                             core::Options options);
// The transcriber's segments for the video's audio track (extracted when the
// attachment is a video and the extractor is available; the video bytes
// otherwise), after the file's prompt context went to a PromptContextAware
// transcriber; all inside the transcription guard. Empty without a
// transcriber.
core::Task<std::vector<core::AudioTranscript>> _transcribe_video(FlowContextPtr ctx,
                                                                 inference::AttachmentPtr video_attachment);
// {"filename": name, "clean_filename": name without its last extension},
// then the entries of `extra_context`.
core::Mapping _build_transcriber_prompt_context(const inference::Attachment& video_attachment,
                                               const core::Mapping& extra_context = {});
// The captioner's summary of the whole video, else the non-empty transcript
// texts joined by one space, else "".
core::Task<std::string> _generate_video_summary(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                                schema::Caption caption_data,
                                                std::vector<core::AudioTranscript> transcripts,
                                                core::Options options);

// Chunks and their bounds, bound i belonging to chunk i.
struct ChunkPlan {
  std::vector<inference::AttachmentPtr> chunks;
  std::vector<ChunkBound> bounds;
};
// The segmenter's plan when there is a segmenter, else one window per
// transcript, else the whole video as one chunk bounded (0.0, 1.0).
core::Task<ChunkPlan> _segment_video(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                     std::vector<core::AudioTranscript> transcripts);
// The segmenter's outputs, bounded by their "start_time" and "end_time"
// metadata (py_float; else the position and start + 1.0). An end at or
// before its start becomes start + 1.0.
core::Task<ChunkPlan> _segment_with_segmenter(FlowContextPtr ctx, inference::AttachmentPtr video_attachment);
// One window per transcript (an end at or before its start: start + 1.0);
// clipped in one call of the video clipper when a keyframe extractor or a
// captioner will read the clips, else the video itself per window.
// MediaOperationFailedError when the clipper gives no clip.
core::Task<ChunkPlan> _segment_with_transcripts(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                                std::vector<core::AudioTranscript> transcripts);

// One list per bound: each transcript goes to the chunk holding the largest
// share of it (the earlier on a tie), or to none.
std::vector<std::vector<core::AudioTranscript>> _map_transcripts(const std::vector<core::AudioTranscript>& transcripts,
                                                                 const std::vector<ChunkBound>& boundaries);
// The index of that chunk, or -1.
std::int64_t _find_best_chunk_for_transcript(const core::AudioTranscript& t, const std::vector<ChunkBound>& boundaries);

// A chunk's captions and keyframes.
struct ChunkCaptions {
  std::vector<std::string> captions;
  std::vector<core::Keyframe> keyframes;
};
// One chunk as a segment: keyframe by keyframe when the keyframe extractor
// finds any, else as a whole, with its transcripts and the earlier segments'
// captions as context.
core::Task<core::VideoSegment> _process_chunk(FlowContextPtr ctx, inference::AttachmentPtr chunk, ChunkBound boundary,
                                              std::vector<core::AudioTranscript> chunk_transcripts,
                                              schema::Caption caption_data,
                                              std::vector<std::string> previous_segment_captions,
                                              core::Options options);
core::Task<ChunkCaptions> _caption_with_keyframes(FlowContextPtr ctx,
                                                  std::vector<inference::AttachmentPtr> keyframe_attachments,
                                                  std::vector<inference::AttachmentPtr> transcript_attachments,
                                                  schema::Caption caption_data,
                                                  std::vector<std::string> previous_segment_captions,
                                                  core::Options options);
core::Task<ChunkCaptions> _caption_chunk_directly(FlowContextPtr ctx, inference::AttachmentPtr chunk,
                                                  std::vector<inference::AttachmentPtr> transcript_attachments,
                                                  schema::Caption caption_data,
                                                  std::vector<std::string> previous_segment_captions,
                                                  core::Options options);

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

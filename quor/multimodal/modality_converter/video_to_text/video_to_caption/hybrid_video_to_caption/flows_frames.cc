#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <algorithm>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

constexpr std::string_view kPreviousFrameCaptionsDescription =
    "Captions generated for the preceding video frames in chronological order. Use these to maintain narrative and "
    "descriptive consistency with what has already been described.";

// The last frame of every full stride, or the last frame when there is none.
std::vector<std::size_t> caption_indices(std::size_t frame_count) {
  const auto stride = static_cast<std::size_t>(FRAME_CAPTION_STRIDE);
  if (frame_count < stride) return {frame_count - 1};
  std::vector<std::size_t> indices;
  for (std::size_t i = stride - 1; i < frame_count; i += stride) indices.push_back(i);
  return indices;
}

}  // namespace

core::Task<core::VideoCaptionMetadata> _caption_video_with_image_captioner(FlowContextPtr ctx,
                                                                          inference::AttachmentPtr source,
                                                                          core::Options options) {
  ctx->logger->warning(
      "Captioner is an image captioner but input '%s' is a video. Auto-regressing to 1 fps before extracting each "
      "frame and performing captioning.",
      _plain_name(source->filename));
  ProcessorPtr sampler = ctx->get_processor(UTILITY_FRAME_SAMPLER);
  std::vector<inference::AttachmentPtr> frames;
  try {
    if (!sampler) throw core::AttributeError("'NoneType' object has no attribute 'process'");
    media_toolkit::MediaValue input = source;
    media_toolkit::MediaValue sampled = co_await sampler->process(std::move(input));
    frames = _to_attachment_list(std::move(sampled));
  } catch (...) {
    _wrap_unexpected_errors("frame sampling", "frame sampler");
  }
  if (frames.empty())
    throw exceptions::MediaOperationFailedError({.task = "frame sampling",
                                                 .reason = "no frames were sampled from the video",
                                                 .next_step = "Check that the video is readable, then try again.",
                                                 .debug_info = _PROCESS_DEBUG_INFO});

  std::vector<std::string> history;
  std::vector<core::VideoSegment> segments;
  for (std::size_t i : caption_indices(frames.size())) {
    core::Options kwargs = _build_frame_context_kwargs(i, frames, options, history);
    schema::TextResult result;
    try {
      core::Value bytes(frames[i]->data);
      result = co_await ctx->image_captioner->convert(std::move(bytes), std::move(kwargs));
    } catch (...) {
      _wrap_unexpected_errors("image caption", "image captioner", &_IMAGE_CAPTION_SCOPE);
    }
    const std::string& caption = result.result;
    if (!caption.empty()) history.push_back(caption);
    const double t = _metadata_seconds(frames[i]->metadata, "time_offset", 0.0);
    const double stride_seconds = static_cast<double>(FRAME_CAPTION_STRIDE) * DEFAULT_SEGMENT_DURATION;
    core::VideoSegment segment{.start_time = std::max(0.0, t - stride_seconds + DEFAULT_SEGMENT_DURATION),
                               .end_time = t + DEFAULT_SEGMENT_DURATION};
    if (!caption.empty()) {
      segment.segment_caption.push_back(caption);
      segment.keyframes.push_back(core::Keyframe{.caption = caption, .time_offset = t});
    }
    segments.push_back(std::move(segment));
  }
  std::vector<std::string> captions;
  for (const auto& segment : segments)
    if (!segment.segment_caption.empty()) captions.push_back(segment.segment_caption.front());
  core::VideoCaptionMetadata out{.video_summary = core::join(captions, " "), .segments = std::move(segments)};
  co_return out;
}

core::Options _build_frame_context_kwargs(std::size_t frame_index, const std::vector<inference::AttachmentPtr>& frames,
                                          const core::Options& kwargs,
                                          const std::vector<std::string>& previous_captions) {
  const auto window = static_cast<std::size_t>(WINDOW_SIZE);
  const std::size_t start = frame_index >= window - 1 ? frame_index - (window - 1) : 0;
  core::List context;
  for (std::size_t i = start; i < frame_index && i < frames.size(); ++i)
    context.push_back(inference::attachment_value(frames[i]));
  if (!previous_captions.empty())
    for (const auto& attachment : _build_previous_captions_attachment(
             _last_window(previous_captions), kPreviousFrameCaptionsDescription, PREVIOUS_CAPTIONS_FILENAME))
      context.push_back(inference::attachment_value(attachment));
  if (const core::Value* own = kwargs.find("multimodal_context"); own && !own->is_none()) {
    if (!own->is_list()) throw core::TypeError("multimodal_context must be a list, got " + own->type_name());
    for (const auto& item : own->as_list()) context.push_back(item);
  }
  core::Options out = kwargs;
  out.set("multimodal_context", core::Value(std::move(context)));
  return out;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

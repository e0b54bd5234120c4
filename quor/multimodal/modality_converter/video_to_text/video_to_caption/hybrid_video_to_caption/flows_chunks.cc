#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <algorithm>

#include "quor/core/exceptions.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

constexpr std::string_view kPreviousSegmentCaptionsDescription =
    "Captions generated for the preceding video segments in chronological order. Use these to maintain narrative "
    "and descriptive consistency with what has already been described.";
constexpr std::string_view kPreviousKeyframeCaptionsDescription =
    "Captions generated for the preceding keyframes in this segment in chronological order. Use these to maintain "
    "narrative consistency across keyframes.";

std::vector<inference::AttachmentPtr> previous_segment_captions_attachment(const std::vector<std::string>& captions) {
  return _build_previous_captions_attachment(_last_window(captions), kPreviousSegmentCaptionsDescription,
                                             PREVIOUS_SEGMENT_CAPTIONS_FILENAME);
}

void append(std::vector<inference::AttachmentPtr>& to, const std::vector<inference::AttachmentPtr>& items) {
  to.insert(to.end(), items.begin(), items.end());
}

}  // namespace

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<core::VideoSegment> _process_chunk(FlowContextPtr ctx, inference::AttachmentPtr chunk, ChunkBound boundary,
                                              std::vector<core::AudioTranscript> chunk_transcripts,
                                              schema::Caption caption_data,
                                              std::vector<std::string> previous_segment_captions,
                                              core::Options options) {
  std::vector<inference::AttachmentPtr> transcript_attachments = _build_transcript_attachment(chunk_transcripts);
  std::vector<inference::AttachmentPtr> keyframes;
  if (ctx->keyframe_extractor) {
    media_toolkit::MediaValue extracted;
    try {
      media_toolkit::MediaValue input = chunk;
      extracted = co_await ctx->keyframe_extractor->process(std::move(input));
    } catch (...) {
      _wrap_unexpected_errors("keyframe extraction", "keyframe extractor");
    }
    keyframes = _to_attachment_list(std::move(extracted));
  }
  ChunkCaptions captions;
  if (keyframes.empty()) {
    captions = co_await _caption_chunk_directly(ctx, std::move(chunk), std::move(transcript_attachments),
                                                std::move(caption_data), std::move(previous_segment_captions),
                                                std::move(options));
  } else {
    captions = co_await _caption_with_keyframes(ctx, std::move(keyframes), std::move(transcript_attachments),
                                                std::move(caption_data), std::move(previous_segment_captions),
                                                std::move(options));
  }
  core::VideoSegment segment{.start_time = boundary.first,
                             .end_time = boundary.second,
                             .segment_caption = std::move(captions.captions),
                             .keyframes = std::move(captions.keyframes),
                             .transcripts = std::move(chunk_transcripts)};
  co_return segment;
}
#pragma GCC diagnostic pop

core::Task<ChunkCaptions> _caption_with_keyframes(FlowContextPtr ctx,
                                                  std::vector<inference::AttachmentPtr> keyframe_attachments,
                                                  std::vector<inference::AttachmentPtr> transcript_attachments,
                                                  schema::Caption caption_data,
                                                  std::vector<std::string> previous_segment_captions,
                                                  core::Options options) {
  const std::vector<inference::AttachmentPtr> segment_context =
      previous_segment_captions_attachment(previous_segment_captions);
  const auto window = static_cast<std::size_t>(WINDOW_SIZE);
  ChunkCaptions out;
  std::vector<std::string> previous_keyframe_captions;
  for (std::size_t i = 0; i < keyframe_attachments.size(); ++i) {
    std::vector<inference::AttachmentPtr> context(
        keyframe_attachments.begin() + static_cast<std::ptrdiff_t>(i >= window - 1 ? i - (window - 1) : 0),
        keyframe_attachments.begin() + static_cast<std::ptrdiff_t>(i));
    append(context, transcript_attachments);
    append(context, _build_previous_captions_attachment(_last_window(previous_keyframe_captions),
                                                        kPreviousKeyframeCaptionsDescription,
                                                        PREVIOUS_KEYFRAME_CAPTIONS_FILENAME));
    append(context, segment_context);
    core::Options kwargs = _caption_call_options(options, caption_data, context);
    std::optional<core::VideoCaptionMetadata> result =
        co_await _caption_source(ctx, keyframe_attachments[i], std::move(kwargs));
    if (!result) continue;
    const double time_offset = _metadata_seconds(keyframe_attachments[i]->metadata, "time_offset", 0.0);
    if (!result->video_summary.empty()) {
      out.captions.push_back(result->video_summary);
      out.keyframes.push_back(core::Keyframe{.caption = result->video_summary, .time_offset = time_offset});
      previous_keyframe_captions.push_back(result->video_summary);
      continue;
    }
    for (auto& segment : result->segments) {
      out.captions.insert(out.captions.end(), segment.segment_caption.begin(), segment.segment_caption.end());
      out.keyframes.insert(out.keyframes.end(), segment.keyframes.begin(), segment.keyframes.end());
      previous_keyframe_captions.insert(previous_keyframe_captions.end(), segment.segment_caption.begin(),
                                        segment.segment_caption.end());
    }
  }
  co_return out;
}

core::Task<ChunkCaptions> _caption_chunk_directly(FlowContextPtr ctx, inference::AttachmentPtr chunk,
                                                  std::vector<inference::AttachmentPtr> transcript_attachments,
                                                  schema::Caption caption_data,
                                                  std::vector<std::string> previous_segment_captions,
                                                  core::Options options) {
  std::vector<inference::AttachmentPtr> context = std::move(transcript_attachments);
  append(context, previous_segment_captions_attachment(previous_segment_captions));
  core::Options kwargs = _caption_call_options(options, caption_data, context);
  std::optional<core::VideoCaptionMetadata> result = co_await _caption_source(ctx, std::move(chunk), std::move(kwargs));
  ChunkCaptions out;
  if (!result) co_return out;
  if (!result->video_summary.empty()) out.captions.push_back(result->video_summary);
  for (auto& segment : result->segments) {
    out.captions.insert(out.captions.end(), segment.segment_caption.begin(), segment.segment_caption.end());
    out.keyframes.insert(out.keyframes.end(), segment.keyframes.begin(), segment.keyframes.end());
  }
  co_return out;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

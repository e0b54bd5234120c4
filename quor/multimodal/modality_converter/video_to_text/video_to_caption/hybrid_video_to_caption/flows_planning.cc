#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

// Times keep their start; an end at or before it gets the default length.
ChunkBound ordered_bound(double start, double end) {
  return {start, end <= start ? start + DEFAULT_SEGMENT_DURATION : end};
}

}  // namespace

core::Task<ChunkPlan> _segment_video(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                     std::vector<core::AudioTranscript> transcripts) {
  if (ctx->segmenter) co_return co_await _segment_with_segmenter(std::move(ctx), std::move(video_attachment));
  if (!transcripts.empty())
    co_return co_await _segment_with_transcripts(std::move(ctx), std::move(video_attachment), std::move(transcripts));
  ctx->logger->debug("No segmenter and no transcripts, using single video chunk");
  ChunkPlan whole;
  whole.chunks.push_back(std::move(video_attachment));
  whole.bounds.emplace_back(0.0, DEFAULT_SEGMENT_DURATION);
  co_return whole;
}

core::Task<ChunkPlan> _segment_with_segmenter(FlowContextPtr ctx, inference::AttachmentPtr video_attachment) {
  ctx->logger->debug("Running segmenter");
  media_toolkit::MediaValue segmented;
  try {
    media_toolkit::MediaValue input = std::move(video_attachment);
    segmented = co_await ctx->segmenter->process(std::move(input));
  } catch (...) {
    _wrap_unexpected_errors("video segmentation", "segmenter");
  }
  ChunkPlan plan;
  plan.chunks = _to_attachment_list(std::move(segmented));
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const core::Mapping& metadata = plan.chunks[i]->metadata;
    const double start = _metadata_seconds(metadata, "start_time", static_cast<double>(i), true);
    const double end = _metadata_seconds(metadata, "end_time", start + DEFAULT_SEGMENT_DURATION, true);
    plan.bounds.push_back(ordered_bound(start, end));
  }
  co_return plan;
}

core::Task<ChunkPlan> _segment_with_transcripts(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                                std::vector<core::AudioTranscript> transcripts) {
  ctx->logger->debug("No segmenter found, using transcripts as segment basis");
  ChunkPlan plan;
  for (const auto& transcript : transcripts) plan.bounds.push_back(ordered_bound(transcript.start_time, transcript.end_time));
  if (!ctx->keyframe_extractor && !ctx->video_captioner && !ctx->image_captioner) {
    // Nobody reads clips: every chunk is the video itself, and nothing is decoded.
    plan.chunks.assign(plan.bounds.size(), video_attachment);
    co_return plan;
  }
  ProcessorPtr clipper = ctx->get_processor(UTILITY_VIDEO_CLIPPER);
  media_toolkit::MediaValue clips;
  try {
    if (!clipper) throw core::AttributeError("'NoneType' object has no attribute 'process'");
    core::List windows;
    for (const auto& [start, end] : plan.bounds) windows.push_back(core::Value(core::List{core::Value(start), core::Value(end)}));
    core::Value process_config = core::record::object(media_toolkit::processor::GstVideoClipProcessConfig::model_validate(
        core::Value(core::Mapping{{"windows", core::Value(std::move(windows))}})));
    media_toolkit::MediaValue input = std::move(video_attachment);
    core::Options clip_options{{"process_config", std::move(process_config)}};
    clips = co_await clipper->process(std::move(input), std::move(clip_options));
  } catch (...) {
    _wrap_unexpected_errors("video clipping", "video clipper");
  }
  plan.chunks = _to_attachment_list(std::move(clips));
  if (plan.chunks.empty())
    throw exceptions::MediaOperationFailedError({.task = "video clipping",
                                                 .reason = "no clips were produced for the transcript segments",
                                                 .next_step = "Check that the video is readable, then try again.",
                                                 .debug_info = _PROCESS_DEBUG_INFO});
  co_return plan;
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

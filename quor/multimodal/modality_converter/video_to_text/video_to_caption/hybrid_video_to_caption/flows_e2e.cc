#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <filesystem>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/modality_converter/audio_to_text/prompt_context_aware.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

// The path without the last extension of its last component; a component
// whose only dots lead it has none ("videos/a.mp4" -> "videos/a").
std::string without_extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return path;
  if (path.find_first_not_of('.', name_start) > dot) return path;
  return path.substr(0, dot);
}

// The bytes to transcribe: the extracted audio track when the attachment is
// a video and an extractor is available, else the attachment's own bytes.
core::Task<core::Bytes> audio_for_transcription(FlowContextPtr ctx, inference::AttachmentPtr video_attachment) {
  core::Bytes audio = video_attachment->data;
  if (!core::starts_with(video_attachment->mime_type, "video/")) co_return audio;
  ProcessorPtr extractor = ctx->get_processor(UTILITY_AUDIO_EXTRACTOR);
  const std::string name = _plain_name(video_attachment->filename);
  if (!extractor) {
    ctx->logger->debug(
        "GstAudioExtractionProcessor not available. Transcription for '%s' will proceed using original video bytes "
        "(may fail if transcriber doesn't support video containers).",
        name);
    co_return audio;
  }
  try {
    ctx->logger->debug("Extracting audio from video '%s' for transcription.", name);
    media_toolkit::MediaValue input = video_attachment;
    media_toolkit::MediaValue extracted = co_await extractor->process(std::move(input));
    const auto* single = std::get_if<inference::AttachmentPtr>(&extracted);
    if (single == nullptr || *single == nullptr)
      throw core::AttributeError("the audio extractor's result has no attribute 'data'");
    if (*single != video_attachment) audio = (*single)->data;
  } catch (const core::CancelledError&) {
    throw;
  } catch (...) {
    ctx->logger->warning("Audio extraction failed for '%s' (%s), falling back to original video bytes.", name,
                         core::short_class_name(std::current_exception()));
  }
  co_return audio;
}

}  // namespace

core::Mapping _build_transcriber_prompt_context(const inference::Attachment& video_attachment,
                                               const core::Mapping& extra_context) {
  core::Mapping context{{"filename", core::Value(video_attachment.filename)},
                        {"clean_filename", core::Value(without_extension(video_attachment.filename))}};
  context.update(extra_context);
  return context;
}

core::Task<std::vector<core::AudioTranscript>> _transcribe_video(FlowContextPtr ctx,
                                                                 inference::AttachmentPtr video_attachment) {
  std::vector<core::AudioTranscript> transcripts;
  if (!ctx->transcriber) co_return transcripts;
  core::Bytes audio = co_await audio_for_transcription(ctx, video_attachment);
  try {
    const core::Mapping context = _build_transcriber_prompt_context(*video_attachment);
    if (auto* aware = dynamic_cast<audio_to_text::PromptContextAware*>(ctx->transcriber.get()))
      aware->set_prompt_context(context);
    audio_to_text::AudioToTextRequest request{.audio_source = core::Value(std::move(audio))};
    transcripts = co_await ctx->transcriber->convert(std::move(request));
  } catch (...) {
    _wrap_unexpected_errors("audio transcription", "transcriber", &_TRANSCRIPTION_SCOPE);
  }
  co_return transcripts;
}

core::Task<std::string> _generate_video_summary(FlowContextPtr ctx, inference::AttachmentPtr video_attachment,
                                                schema::Caption caption_data,
                                                std::vector<core::AudioTranscript> transcripts,
                                                core::Options options) {
  ctx->logger->debug("Generating video summary from whole video...");
  core::Options kwargs = _caption_call_options(options, caption_data);
  std::optional<core::VideoCaptionMetadata> result =
      co_await _caption_source(ctx, std::move(video_attachment), std::move(kwargs));
  if (result && !result->video_summary.empty()) co_return result->video_summary;
  if (transcripts.empty()) co_return std::string();
  ctx->logger->debug("Caption summary empty, using concatenated transcripts as summary");
  std::vector<std::string> texts;
  for (const auto& transcript : transcripts)
    if (!transcript.text.empty()) texts.push_back(transcript.text);
  co_return core::join(texts, " ");
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<std::optional<core::VideoCaptionMetadata>> flow_e2e_comprehensive(FlowContextPtr ctx,
                                                                             inference::AttachmentPtr video_attachment,
                                                                             schema::Caption caption_data,
                                                                             core::Options options) {
  if (!ctx->segmenter && !ctx->keyframe_extractor && !ctx->transcriber) {
    ctx->logger->debug("No segmenter, keyframe extractor, or transcriber. Generating whole video summary only.");
    std::vector<core::AudioTranscript> no_transcripts;
    std::string summary = co_await _generate_video_summary(ctx, std::move(video_attachment), std::move(caption_data),
                                                           std::move(no_transcripts), std::move(options));
    core::VideoCaptionMetadata only_summary{.video_summary = std::move(summary)};
    co_return only_summary;
  }
  std::vector<core::AudioTranscript> transcripts = co_await _transcribe_video(ctx, video_attachment);
  ChunkPlan plan = co_await _segment_video(ctx, video_attachment, transcripts);
  std::vector<std::vector<core::AudioTranscript>> chunk_transcripts = _map_transcripts(transcripts, plan.bounds);

  std::vector<std::string> previous_segment_captions;
  std::vector<core::VideoSegment> segments;
  const std::size_t count = std::min(plan.chunks.size(), plan.bounds.size());
  for (std::size_t i = 0; i < count; ++i) {
    ctx->logger->debug("Processing segment chunk %d/%d: %r", static_cast<std::int64_t>(i + 1),
                       static_cast<std::int64_t>(plan.chunks.size()), _shown_name(plan.chunks[i]->filename));
    std::vector<std::string> previous = previous_segment_captions;
    schema::Caption chunk_caption_data = caption_data;
    core::Options chunk_options = options;
    core::VideoSegment segment =
        co_await _process_chunk(ctx, plan.chunks[i], plan.bounds[i], std::move(chunk_transcripts[i]),
                                std::move(chunk_caption_data), std::move(previous), std::move(chunk_options));
    if (!segment.segment_caption.empty()) previous_segment_captions.push_back(segment.segment_caption.front());
    segments.push_back(std::move(segment));
  }
  std::string summary = co_await _generate_video_summary(ctx, std::move(video_attachment), std::move(caption_data),
                                                         std::move(transcripts), std::move(options));
  core::VideoCaptionMetadata out{.video_summary = std::move(summary), .segments = std::move(segments)};
  co_return out;
}
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

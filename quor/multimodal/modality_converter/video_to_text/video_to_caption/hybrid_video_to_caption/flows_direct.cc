#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows {
namespace {

bool is_video(const inference::Attachment& source) { return core::starts_with(source.mime_type, "video/"); }

exceptions::MediaResultOperationError video_caption_result_error(std::string next_step) {
  return exceptions::MediaResultOperationError(
      {.task = "video caption", .next_step = std::move(next_step), .debug_info = _RESULT_DEBUG_INFO});
}

}  // namespace

core::Task<std::optional<core::VideoCaptionMetadata>> flow_direct_lm_caption(FlowContextPtr ctx,
                                                                             inference::AttachmentPtr video_attachment,
                                                                             schema::Caption caption_data,
                                                                             core::Options options) {
  ctx->logger->debug("Flow: DIRECT_LM_CAPTION — delegating entirely to captioner");
  core::Options kwargs = _caption_call_options(options, caption_data);
  std::optional<core::VideoCaptionMetadata> result =
      co_await _caption_source(ctx, std::move(video_attachment), std::move(kwargs));
  if (!result || !BaseVideoToCaption::_has_caption_text(*result)) {
    const std::string kind = ctx->video_captioner ? "video" : "image";
    throw video_caption_result_error(
        fmt::format("The {} captioner returned no caption. Check the selected captioner, then try again.", kind));
  }
  core::VideoCaptionMetadata out{.video_summary = std::move(result->video_summary),
                                 .segments = std::move(result->segments)};
  co_return out;
}

core::Task<std::optional<core::VideoCaptionMetadata>> _caption_source(FlowContextPtr ctx,
                                                                      inference::AttachmentPtr source,
                                                                      core::Options options) {
  if (is_video(*source) && !ctx->video_captioner && ctx->image_captioner) {
    core::VideoCaptionMetadata sampled =
        co_await _caption_video_with_image_captioner(std::move(ctx), std::move(source), std::move(options));
    co_return sampled;
  }
  co_return co_await _caption_standard_source(std::move(ctx), std::move(source), std::move(options));
}

core::Task<std::optional<core::VideoCaptionMetadata>> _caption_standard_source(FlowContextPtr ctx,
                                                                               inference::AttachmentPtr source,
                                                                               core::Options options) {
  const bool video = ctx->video_captioner != nullptr;
  if (!video && !ctx->image_captioner) co_return std::nullopt;
  if (video && !source->mime_type.empty() && !is_video(*source))
    ctx->logger->warning(
        "Input %r is a segment/image with mime type %r, where it should be a video mime type instead. Proceeding "
        "with caution.",
        _shown_name(source->filename), _shown_name(source->mime_type));
  const std::string kind = video ? "video" : "image";
  const InvokerErrorScope* scope = video ? &VIDEO_CAPTION_SCOPE : &_IMAGE_CAPTION_SCOPE;
  BaseModalityConverter& captioner = video ? static_cast<BaseModalityConverter&>(*ctx->video_captioner)
                                           : static_cast<BaseModalityConverter&>(*ctx->image_captioner);
  schema::TextResult result;
  try {
    core::Value bytes(source->data);
    result = co_await captioner.convert(std::move(bytes), std::move(options));
  } catch (...) {
    _wrap_unexpected_errors(kind + " caption", kind + " captioner", scope);
  }
  if (!video) {
    core::VideoCaptionMetadata caption{.video_summary = std::move(result.result)};
    co_return caption;
  }
  co_return _parse_video_captioner_result(result);
}

core::VideoCaptionMetadata _parse_video_captioner_result(const schema::TextResult& result) {
  const core::Mapping none;
  const core::Mapping& metadata = result.metadata.is_mapping() ? result.metadata.as_mapping() : none;
  std::vector<core::VideoSegment> segments;
  if (const core::Value* raw = metadata.find("segments")) {
    if (!raw->is_list()) throw video_caption_result_error("The segments are not a list. Check the video captioner output.");
    const core::List& items = raw->as_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
      try {
        segments.push_back(core::VideoSegment::model_validate(items[i]));
      } catch (const core::ValidationError& e) {
        std::rethrow_exception(core::caused_by(
            video_caption_result_error(_segment_error_detail(i, e) + " Check the video captioner output."),
            std::current_exception()));
      }
    }
  }
  core::Value summary = metadata.get("video_summary", core::Value(""));
  if (!core::is_truthy(summary) && !result.result.empty()) summary = core::Value(result.result);
  // A summary that is no text fails the record's own check, as any answer would.
  core::VideoCaptionMetadata out = core::VideoCaptionMetadata::model_validate(
      core::Value(core::Mapping{{"video_summary", summary.is_none() ? core::Value("") : summary}}));
  out.segments = std::move(segments);
  return out;
}

std::string _segment_error_detail(std::size_t index, const core::ValidationError& error) {
  if (error.errors().empty() || error.errors().front().loc.empty())
    return fmt::format("Segment {} is not a valid segment.", index);
  const core::ValidationProblem& problem = error.errors().front();
  std::vector<std::string> parents;
  for (std::size_t i = 0; i + 1 < problem.loc.size(); ++i) {
    std::string part = problem.loc[i];
    if (core::ends_with(part, "s")) part.pop_back();
    parents.push_back(std::move(part));
  }
  const std::string label = core::py_strip(fmt::format("Segment {} {}", index, core::join(parents, " ")));
  return label + (problem.type == "missing" ? " is missing " : " has an invalid ") + problem.loc.back() + ".";
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::flows

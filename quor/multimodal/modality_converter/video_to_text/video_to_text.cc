#include "quor/multimodal/modality_converter/video_to_text/video_to_text.h"

#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/utils/media_profiler.h"
#include "quor/multimodal/utils/source_utils.h"

namespace quor::multimodal::modality_converter::video_to_text {
namespace {

constexpr std::size_t kHintLength = 50;
constexpr std::string_view kEmptySourceInput = "Provide nonempty video bytes or a nonempty file path, URL, or base64 string.";

using media_toolkit::MediaValue;

std::string source_hint(const core::Value& source) {
  if (source.is_bytes()) return fmt::format("<bytes len={}>", source.as_bytes().size());
  return utils::loggable_source(source.as_str(), kHintLength);
}

bool is_empty_source(const core::Value& source) {
  if (source.is_bytes()) return source.as_bytes().empty();
  const std::string& text = source.as_str();
  return text.empty() || core::py_isspace(text);
}

std::string media_value_type(const MediaValue& value) {
  return std::holds_alternative<inference::AttachmentPtr>(value) ? "Attachment" : "list";
}

}  // namespace

core::Value transform_value(const std::optional<TransformList>& transform) {
  if (!transform) return core::Value();
  core::List items;
  for (const MediaToolkitPtr& processor : *transform) {
    const std::string name = processor ? processor->class_name() : "NoneType";
    items.push_back(core::Value::object(processor, name));
  }
  return core::Value(std::move(items));
}

std::optional<TransformList> transform_from_value(const core::Value& value) {
  if (value.is_none()) return std::nullopt;
  if (!value.is_list()) throw core::TypeError("transform must be a list of media toolkit processors, got " + value.type_name());
  TransformList transform;
  for (const core::Value& item : value.as_list()) {
    MediaToolkitPtr processor = item.as<media_toolkit::MediaToolkit>();
    if (!processor) throw core::TypeError("transform items must be media toolkit processors, got " + item.type_name());
    transform.push_back(std::move(processor));
  }
  return transform;
}

namespace detail {

core::Mapping video_debug_info(std::string_view stage, std::string_view source_kind) {
  return {{"operation", "modality_converter.convert"},
          {"stage", std::string(stage)},
          {"modality", "video"},
          {"source_kind", std::string(source_kind)}};
}

}  // namespace detail

BaseVideoToText::BaseVideoToText(std::optional<TransformList> transform) : transform_(std::move(transform)) {}

std::string BaseVideoToText::_source_kind(const core::Value& source) {
  if (source.is_bytes()) return "bytes";
  if (source.is_str()) return "string";
  if (inference::as_attachment(source)) return "attachment";
  return "other";
}

core::Task<schema::TextResult> BaseVideoToText::convert(core::Value source, core::Options options) {
  if (!source.is_str() && !source.is_bytes()) throw core::TypeError("The `source` must be of type `str` or `bytes`.");
  if (is_empty_source(source)) {
    throw exceptions::MediaInputInvalidError(
        {.valid_input = std::string(kEmptySourceInput),
         .debug_info = detail::video_debug_info("validate", _source_kind(source))});
  }
  core::Logger& logger = _logger();
  logger.debug("Starting video-to-text conversion. source_type=%s, source=%r",
               source.is_bytes() ? "bytes" : "str", source_hint(source));
  if (source.is_bytes()) {
    _ensure_video(source.as_bytes(), "bytes");
    inference::AttachmentPtr attachment = inference::Attachment::from_bytes(source.as_bytes());
    logger.debug("Converted bytes source to Attachment.");
    if (transform_ && !transform_->empty()) attachment = co_await _apply_transforms(std::move(attachment), source, &logger);
    source = inference::attachment_value(std::move(attachment));
  }
  logger.debug("Delegating to _convert for video-to-text processing.");
  schema::TextResult result = co_await _convert(std::move(source), std::move(options));
  logger.debug("Video-to-text conversion completed. result_tag=%r", result.tag);
  co_return result;
}

void BaseVideoToText::_ensure_video(const core::Bytes& video_binary, std::string_view source_kind) const {
  const utils::AnyMediaProfile profile = utils::profile_media(core::Value(video_binary));
  const utils::MediaProfile& base = utils::base_profile(profile);
  if (base.modality == "video") return;
  throw exceptions::MediaInputUnsupportedError({.mime_type = base.mime_type,
                                                .supported_mime_types = {"video/*"},
                                                .debug_info = detail::video_debug_info("validate", source_kind)});
}

core::Task<inference::AttachmentPtr> BaseVideoToText::_apply_transforms(inference::AttachmentPtr attachment,
                                                                         const core::Value& source,
                                                                         core::Logger* logger) const {
  if (!transform_) co_return attachment;
  // A copy, so a caller changing the instance's list mid-call cannot disturb this run.
  const TransformList processors = *transform_;
  for (const MediaToolkitPtr& processor : processors) {
    const std::string& name = processor->class_name();
    if (logger) logger->debug("Applying transform processor: %s", name);
    MediaValue input(std::move(attachment));
    core::Options no_options;
    MediaValue output = co_await processor->process(std::move(input), std::move(no_options));
    // A list would reach the loader as a path or the probe as bytes: one
    // attachment per video is the contract of a transform here.
    auto* single = std::get_if<inference::AttachmentPtr>(&output);
    if (single == nullptr || !*single) {
      const std::string type = single == nullptr ? media_value_type(output) : "NoneType";
      throw exceptions::MediaOperationConfigError(
          {.component = "Video captioning",
           .parameter = "transform processors that return one attachment",
           .next_step = fmt::format("Transform processor {} returned {} instead of Attachment. Use processors that "
                                    "return one attachment per video.",
                                    name, type),
           .debug_info = detail::video_debug_info("process", _source_kind(source))});
    }
    attachment = std::move(*single);
    if (logger) logger->debug("Transform processor %r completed.", name);
  }
  co_return attachment;
}

core::Task<schema::TextResult> BaseVideoToText::_convert(core::Value, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TextResult{};
}

}  // namespace quor::multimodal::modality_converter::video_to_text

#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/record.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/media.h"
#include "quor/multimodal/exceptions/unexpected.h"
#include "quor/multimodal/utils/av_memory_input.h"
#include "quor/multimodal/utils/time_utils.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption {
namespace {

constexpr std::string_view kProbeName = "libavformat";
constexpr std::string_view kComponent = "Video captioning";
constexpr std::string_view kPostprocessingComponent = "video caption post-processing";
constexpr std::string_view kLoadValidInput =
    "Provide an accessible video file path, HTTP URL, S3 URI, Google Drive URL, or a base64-encoded video.";
constexpr std::string_view kNoCaptionNextStep = "No caption text was generated. Retry or choose another model.";

bool contains(const std::vector<Postprocessor>& chain, const Postprocessor& step) {
  return std::find(chain.begin(), chain.end(), step) != chain.end();
}

std::vector<Postprocessor> without(const std::vector<Postprocessor>& chain, const Postprocessor& step) {
  std::vector<Postprocessor> out;
  for (const Postprocessor& p : chain) {
    if (!(p == step)) out.push_back(p);
  }
  return out;
}

std::optional<bool> bool_option(const core::Value& value, std::string_view name) {
  if (value.is_none()) return std::nullopt;
  if (!value.is_bool()) throw core::TypeError(fmt::format("{} must be a bool or None, got {}", name, value.type_name()));
  return value.as_bool();
}

core::Value denormalize_step(core::Value value) {
  auto metadata = value.as<core::VideoCaptionMetadata>();
  if (!metadata) throw core::TypeError("denormalize_video_caption_metadata expects VideoCaptionMetadata, got " +
                                       value.type_name());
  denormalize_video_caption_metadata(*metadata);
  return value;
}

}  // namespace

core::VideoCaptionMetadata& denormalize_video_caption_metadata(core::VideoCaptionMetadata& metadata) {
  for (core::VideoSegment& segment : metadata.segments) {
    segment.start_time = utils::convert_mmss_to_seconds(segment.start_time);
    segment.end_time = utils::convert_mmss_to_seconds(segment.end_time);
    for (core::Keyframe& keyframe : segment.keyframes) keyframe.time_offset = utils::convert_mmss_to_seconds(keyframe.time_offset);
    for (core::AudioTranscript& transcript : segment.transcripts) {
      transcript.start_time = utils::convert_mmss_to_seconds(transcript.start_time);
      transcript.end_time = utils::convert_mmss_to_seconds(transcript.end_time);
    }
  }
  return metadata;
}

const Postprocessor& denormalize_video_caption_metadata_postprocessor() {
  static const Postprocessor builtin("denormalize_video_caption_metadata", Postprocessor::Sync(denormalize_step));
  return builtin;
}

bool _METADATA_PROBE_AVAILABLE() {
  if (!core::is_package_available(std::string(kProbeName))) return false;
  // The probe's own warnings would bypass our loggers; quiet it once.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  return true;
}

BaseVideoToCaption::BaseVideoToCaption(std::string_view class_name, core::Options options)
    : BaseVideoToText(transform_from_value(options.get("transform", core::Value()))), class_name_(class_name) {
  const std::optional<bool> denormalize_time =
      bool_option(options.get("denormalize_time", core::Value()), "denormalize_time");
  const std::optional<std::vector<Postprocessor>> postprocessors =
      postprocessors_from_value<core::Value>(options.get("postprocessors", core::Value()));
  options.erase("transform");
  options.erase("postprocessors");
  options.erase("denormalize_time");
  if (!options.empty()) {
    std::string names;
    for (const auto& [key, value] : options) names += (names.empty() ? "" : ", ") + key;
    // Written during construction, when typeid(*this) is still this base.
    core::LoggerManager().get_logger(class_name_)->warning("Ignoring unknown keyword arguments: %s.", names);
  }
  postprocessors_ = _resolve_postprocessors(postprocessors, denormalize_time);
  denormalize_time_ = denormalize_time ? denormalize_time
                                       : std::optional<bool>(contains(postprocessors_, denormalize_video_caption_metadata_postprocessor()));
}

std::vector<Postprocessor> BaseVideoToCaption::postprocessors() const {
  std::lock_guard lock(chain_mutex_);
  return postprocessors_;
}

void BaseVideoToCaption::set_postprocessors(std::vector<Postprocessor> postprocessors) {
  std::lock_guard lock(chain_mutex_);
  postprocessors_ = std::move(postprocessors);
}

std::optional<bool> BaseVideoToCaption::denormalize_time() const {
  std::lock_guard lock(chain_mutex_);
  return denormalize_time_;
}

void BaseVideoToCaption::set_denormalize_time(std::optional<bool> value) {
  const Postprocessor& builtin = denormalize_video_caption_metadata_postprocessor();
  std::lock_guard lock(chain_mutex_);
  denormalize_time_ = value;
  const bool present = contains(postprocessors_, builtin);
  if (value.value_or(false) && !present) {
    postprocessors_.push_back(builtin);
  } else if (!value.value_or(false) && present) {
    postprocessors_ = without(postprocessors_, builtin);
  }
}

std::vector<Postprocessor> BaseVideoToCaption::_resolve_postprocessors(
    const std::optional<std::vector<Postprocessor>>& postprocessors, std::optional<bool> denormalize_time) {
  const Postprocessor& builtin = denormalize_video_caption_metadata_postprocessor();
  const bool switched_off = denormalize_time.has_value() && !*denormalize_time;
  if (!postprocessors) return switched_off ? std::vector<Postprocessor>{} : std::vector<Postprocessor>{builtin};
  return switched_off ? without(*postprocessors, builtin) : *postprocessors;
}

std::vector<Postprocessor> BaseVideoToCaption::_active_postprocessors() const {
  const Postprocessor& builtin = denormalize_video_caption_metadata_postprocessor();
  std::lock_guard lock(chain_mutex_);
  if (!denormalize_time_.value_or(false)) return without(postprocessors_, builtin);
  // Converting twice would corrupt every time, so a doubled built-in runs
  // once, where it first stands.
  std::vector<Postprocessor> chain;
  bool builtin_seen = false;
  for (const Postprocessor& p : postprocessors_) {
    if (p == builtin) {
      if (builtin_seen) continue;
      builtin_seen = true;
    }
    chain.push_back(p);
  }
  if (!builtin_seen) chain.push_back(builtin);
  return chain;
}

// g++ 12 misreads the frame allocator of Asio's awaitables here as a
// new/delete mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<schema::TextResult> BaseVideoToCaption::_convert(core::Value source, core::Options options) {
  schema::Caption caption_data = _build_caption_data(source, options);

  inference::AttachmentPtr attachment = inference::as_attachment(source);
  if (!attachment) {
    core::Value text_source = source;
    utils::MediaBinary media = co_await _load_video_source(std::move(text_source));
    _ensure_video(media.media, "string");
    attachment = inference::Attachment::from_bytes(media.media, media.file_name);
    _logger().debug("Converted str source to Attachment. mime_type=%r", attachment->mime_type);
    if (transform() && !transform()->empty()) attachment = co_await _apply_transforms(std::move(attachment), source, nullptr);
  }

  bool delete_context = true;
  if (const core::Value* flag = options.find("delete_multimodal_context")) {
    delete_context = core::is_truthy(*flag);
  } else if (const core::Value* old_flag = options.find("delete_attachments_context")) {
    delete_context = core::is_truthy(*old_flag);
  }

  const std::optional<double> video_duration = _get_video_duration_seconds(*attachment);
  if (video_duration) {
    _logger().debug(core::Value(fmt::format("Video duration extracted: {:.3f}s", *video_duration)));
  } else {
    _logger().debug("Video duration unavailable; segment duration boundary check will be skipped.");
  }

  options.erase("video_duration");
  if (options.contains("video_attachment"))
    throw core::TypeError("_get_captions() got multiple values for keyword argument 'video_attachment'");
  if (options.contains("caption_data"))
    throw core::TypeError("_get_captions() got multiple values for keyword argument 'caption_data'");
  options.set("video_duration", video_duration ? core::Value(*video_duration) : core::Value());

  schema::Caption hook_caption_data = caption_data;
  inference::AttachmentPtr hook_attachment = attachment;
  std::optional<core::VideoCaptionMetadata> metadata =
      co_await _get_captions(std::move(hook_attachment), std::move(hook_caption_data), std::move(options));
  if (!metadata) throw _no_caption_text_error(source);

  // The record's context has reached the model; its attachments need not live on.
  if (delete_context) caption_data.multimodal_context.clear();

  core::VideoCaptionMetadata processed = co_await _run_postprocessors(std::move(*metadata), source);
  if (!_has_caption_text(processed)) throw _no_caption_text_error(source);

  core::Mapping dumped = processed.model_dump();
  dumped.set("video_duration", video_duration ? core::Value(*video_duration) : core::Value());
  schema::TextResult result{.result = processed.video_summary, .tag = "caption", .metadata = core::Value(std::move(dumped))};
  co_return result;
}
#pragma GCC diagnostic pop

core::Task<utils::MediaBinary> BaseVideoToCaption::_load_video_source(core::Value source) {
  try {
    utils::MimeAllowList default_allow_list = std::nullopt;
    co_return co_await utils::get_media_binary(std::move(source), std::move(default_allow_list));
  } catch (const core::BaseError&) {
    throw;
  } catch (const core::ValueError& e) {
    core::Mapping debug_info = detail::video_debug_info("source_read", "string");
    debug_info.set("error_type", core::exception_type_name(e));
    exceptions::MediaInputInvalidError error({.valid_input = std::string(kLoadValidInput), .debug_info = std::move(debug_info)});
    error.set_cause(std::current_exception());
    throw error;
  }
}

schema::Caption BaseVideoToCaption::_build_caption_data(const core::Value& source, const core::Options& kwargs) const {
  try {
    return schema::Caption::model_validate(core::Value(kwargs));
  } catch (const core::ValidationError& e) {
    std::string parameter = "caption options";
    std::string next_step = ".";
    if (!e.errors().empty()) {
      const core::ValidationProblem& first = e.errors().front();
      if (!first.loc.empty()) parameter = first.loc.front();
      next_step = first.msg + ".";
    }
    auto error = _caption_config_error(source, std::move(parameter), std::move(next_step));
    error.set_cause(std::current_exception());
    throw error;
  } catch (const core::TypeError&) {
    const bool names_context = kwargs.contains("multimodal_context") || kwargs.contains("attachments_context");
    auto error = names_context ? _caption_config_error(source, "multimodal_context",
                                                       "Pass a list of Attachment objects, bytes, or strings.")
                               : _caption_config_error(source, "caption options",
                                                       "Check the types of the caption options and try again.");
    error.set_cause(std::current_exception());
    throw error;
  }
}

exceptions::MediaOperationConfigError BaseVideoToCaption::_caption_config_error(const core::Value& source,
                                                                                std::string parameter,
                                                                                std::string next_step) const {
  return exceptions::MediaOperationConfigError({.component = std::string(kComponent),
                                                .parameter = std::move(parameter),
                                                .next_step = std::move(next_step),
                                                .debug_info = detail::video_debug_info("validate", _source_kind(source))});
}

core::Task<core::VideoCaptionMetadata> BaseVideoToCaption::_run_postprocessors(
    core::VideoCaptionMetadata video_caption_metadata, core::Value source) const {
  const core::Mapping debug_info = detail::video_debug_info("process", _source_kind(source));
  const std::vector<Postprocessor> chain = _active_postprocessors();
  core::Value current = core::record::object(std::move(video_caption_metadata));
  for (const Postprocessor& postprocessor : chain) {
    const std::string& name = postprocessor.name();
    std::optional<core::Value> result;
    std::exception_ptr unexpected;
    try {
      core::Value argument = current;
      result = co_await postprocessor(std::move(argument));
    } catch (const core::CancelledError&) {
      throw;
    } catch (const core::BaseError&) {
      throw;
    } catch (const std::exception&) {
      unexpected = std::current_exception();
    }
    if (unexpected) {
      const std::string error_type = core::short_class_name(unexpected);
      core::Mapping info = debug_info;
      info.set("error_type", error_type);
      exceptions::MediaUnexpectedOperationError error(
          {.error_type = error_type,
           .detail = "post-processor " + name + " raised an unexpected error",
           .component = std::string(kPostprocessingComponent),
           .debug_info = std::move(info)});
      error.set_cause(unexpected);
      throw error;
    }
    if (!result || result->is_none()) {
      _logger().warning(
          "Postprocessor %r returned None but was expected to return caption metadata; keeping the previous "
          "output unchanged.",
          name);
      continue;
    }
    if (!result->as<core::VideoCaptionMetadata>())
      std::rethrow_exception(_postprocessor_return_type_error(postprocessor, name, *result, debug_info));
    current = std::move(*result);
  }
  co_return *current.as<core::VideoCaptionMetadata>();
}

std::exception_ptr BaseVideoToCaption::_postprocessor_return_type_error(const Postprocessor& postprocessor,
                                                                        const std::string& name,
                                                                        const core::Value& processed,
                                                                        const core::Mapping& debug_info) {
  if (postprocessor == denormalize_video_caption_metadata_postprocessor()) {
    return std::make_exception_ptr(exceptions::MediaUnexpectedOperationError(
        {.error_type = "TypeError",
         .detail = "built-in post-processor returned an invalid result",
         .component = std::string(kPostprocessingComponent),
         .next_step = "If the issue persists, contact the application owner.",
         .debug_info = debug_info}));
  }
  return std::make_exception_ptr(exceptions::MediaOperationConfigError(
      {.component = std::string(kComponent),
       .parameter = "valid postprocessors",
       .next_step = fmt::format("Post-processor {} returned {} instead of VideoCaptionMetadata. Return "
                                "VideoCaptionMetadata or None from every post-processor.",
                                name, processed.type_name()),
       .debug_info = debug_info}));
}

exceptions::MediaResultOperationError BaseVideoToCaption::_no_caption_text_error(const core::Value& source) const {
  return exceptions::MediaResultOperationError({.task = "video caption",
                                                .next_step = std::string(kNoCaptionNextStep),
                                                .debug_info = detail::video_debug_info("result", _source_kind(source))});
}

bool BaseVideoToCaption::_has_caption_text(const core::VideoCaptionMetadata& video_caption_metadata) {
  if (!core::py_strip(video_caption_metadata.video_summary).empty()) return true;
  for (const core::VideoSegment& segment : video_caption_metadata.segments) {
    for (const std::string& caption : segment.segment_caption) {
      if (!core::py_strip(caption).empty()) return true;
    }
  }
  return false;
}

std::vector<core::VideoSegment> BaseVideoToCaption::_build_segments(const core::List& segments_data) const {
  std::vector<core::VideoSegment> segments;
  segments.reserve(segments_data.size());
  for (const core::Value& item : segments_data) {
    if (!item.is_mapping()) throw core::TypeError("VideoSegment data must be a mapping, got " + item.type_name());
    segments.push_back(core::VideoSegment::model_validate(item));
  }
  return segments;
}

std::optional<double> BaseVideoToCaption::_get_video_duration_seconds(const inference::Attachment& video_attachment) const {
  core::Logger& logger = _logger();
  if (!_METADATA_PROBE_AVAILABLE()) {
    logger.debug(core::Value(fmt::format("{} is not installed; skipping video duration extraction. Install {} "
                                         "(Debian package libavformat59) to read video durations.",
                                         kProbeName, kProbeName)));
    return std::nullopt;
  }
  try {
    std::unique_ptr<utils::AvMemoryInput> parser = utils::AvMemoryInput::open(video_attachment.data);
    if (!parser) {
      logger.debug(core::Value(fmt::format("{} could not find a suitable parser for this video format stream.", kProbeName)));
      return std::nullopt;
    }
    // The container header usually states the duration; only when it does
    // not are a few packets read to estimate it.
    if (parser->context()->duration == AV_NOPTS_VALUE) parser->find_stream_info();
    const std::int64_t duration = parser->context()->duration;
    if (duration != AV_NOPTS_VALUE) return static_cast<double>(duration) / AV_TIME_BASE;
    parser.reset();
    logger.debug(core::Value(fmt::format("{} parser completed but found no duration metadata.", kProbeName)));
    return std::nullopt;
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger.warning("Failed to extract video duration via %s: %s", std::string(kProbeName), e.what());
    return std::nullopt;
  }
}

}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption

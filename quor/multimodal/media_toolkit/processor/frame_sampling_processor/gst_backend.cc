#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

#include <fmt/format.h>

#include <cmath>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/media_toolkit/processor/backends/track_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

using backends::AudioMode;
using backends::VideoMode;

std::string repr(const std::string& text) { return core::py_repr(core::Value(text)); }

std::int64_t positive_fps(const core::Value& fps) {
  const bool whole = fps.is_int() || (fps.is_float() && std::isfinite(fps.as_float()) &&
                                      fps.as_float() == std::floor(fps.as_float()));
  if (!whole || (fps.is_int() ? fps.as_int() : static_cast<std::int64_t>(fps.as_float())) <= 0) {
    throw core::ValueError("target_fps must be a whole number greater than 0, got " + core::py_repr(fps));
  }
  return fps.is_int() ? fps.as_int() : static_cast<std::int64_t>(fps.as_float());
}

// The configuration the base coerces: the caller's, with target_fps put in.
core::Value sampling_config_value(const core::Options& options) {
  for (const auto& entry : options) {
    if (entry.first != "target_fps" && entry.first != "config") {
      throw core::TypeError("GstFrameSamplingProcessor() got an unexpected keyword argument " + repr(entry.first));
    }
  }
  core::Value config = options.get("config", core::Value());
  const core::Value* fps = options.find("target_fps");
  if (!fps || fps->is_none()) return config;
  auto record = std::make_shared<GstFrameSamplingConfig>(
      config.is_none() ? GstFrameSamplingConfig{} : GstFrameSamplingConfig::model_validate(config));
  record->default_target_fps = positive_fps(*fps);
  return core::Value::object(record, "GstFrameSamplingConfig");
}

}  // namespace

void GstFrameSamplingConfig::check_fps(const std::int64_t& fps) {
  if (fps <= 0) throw core::ValueError("target frame rate must be greater than 0");
}

void GstFrameSamplingConfig::check_min_size(const std::int64_t& size) {
  if (size < 0) throw core::ValueError("min_size_bytes must be 0 or more");
}

const ClassDescriptor& GstFrameSamplingProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<GstFrameSamplingProcessor>(
      "quor.multimodal.media_toolkit.processor.frame_sampling_processor.gst_backend", "GstFrameSamplingProcessor");
  return d;
}

GstFrameSamplingProcessor::GstFrameSamplingProcessor(core::Options options)
    : MediaToolkit(require_gstreamer(descriptor())),
      BaseGstreamerProcessor(
          Setup{.config = sampling_config_value(options), .coerce = &_coerce_config<GstFrameSamplingConfig>}),
      sampling_config_(std::static_pointer_cast<const GstFrameSamplingConfig>(config())) {}

const std::vector<std::string>& GstFrameSamplingProcessor::supported_mimetypes() const {
  return BaseGstreamerProcessor::supported_mimetypes();
}

backends::FileTranscodeOptions GstFrameSamplingProcessor::transcode_options(std::int64_t fps) const {
  backends::FileTranscodeOptions o;
  o.name = "fps_converter";
  o.video_mode = VideoMode::ENCODE;
  o.audio_mode = sampling_config_->audio_passthrough ? AudioMode::PASSTHROUGH : AudioMode::REENCODE;
  o.preserve_fps = false;
  o.target_fps = fps;
  return o;
}

bool GstFrameSamplingProcessor::_should_skip_processing(const inference::Attachment& attachment) const {
  if (!attachment.mime_type.starts_with("video/")) {
    logger().info("Skipping non-video attachment: %s (mime_type=%s)", repr(attachment.filename),
                  repr(attachment.mime_type));
    return true;
  }
  if (static_cast<std::int64_t>(attachment.data.size()) < sampling_config_->min_size_bytes) {
    logger().info("Skipping %s: %d bytes is below min_size_bytes=%d", repr(attachment.filename),
                  static_cast<std::int64_t>(attachment.data.size()), sampling_config_->min_size_bytes);
    return true;
  }
  return false;
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<inference::AttachmentPtr> GstFrameSamplingProcessor::sample(inference::AttachmentPtr attachment,
                                                                       std::int64_t fps) {
  if (_should_skip_processing(*attachment)) co_return attachment;
  StagedRun run;
  try {
    // Without a video track the pipeline would never produce a frame and
    // would wait out its whole time-out.
    Precheck precheck = [](const std::string& input_path) {
      backends::require_video_track(backends::probe_tracks(input_path), "frame sampling");
      return true;
    };
    run = co_await _run_staged(attachment, transcode_options(fps), ".mp4", std::move(precheck));
    if (run.output.empty()) {
      throw core::RuntimeError(fmt::format("GStreamer produced no output file for {}.", repr(attachment->filename)));
    }
  } catch (const core::RuntimeError& e) {
    logger().error("Frame sampling failed for %s: %s", repr(attachment->filename), std::string(e.what()));
    throw;
  }
  auto result = std::make_shared<inference::Attachment>();
  result->data = std::move(run.output);
  result->filename = fmt::format("{}fps_{}", fps, attachment->filename);
  result->mime_type = video_encoder_info()->mime;
  result->extension = video_encoder_info()->extension;
  result->metadata = attachment->metadata;
  result->metadata.set("fps", core::Value(fps));
  result->metadata.set("status", core::Value("downsampled"));
  co_return result;
}

core::Task<MediaValue> GstFrameSamplingProcessor::_process(MediaValue attachment, core::Options options) {
  const std::optional<GstFrameSamplingProcessConfig> per_call =
      _process_config_option<GstFrameSamplingProcessConfig>(options);
  const std::int64_t fps =
      per_call && per_call->target_fps ? *per_call->target_fps : sampling_config_->default_target_fps;
  if (auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&attachment)) {
    std::vector<inference::AttachmentPtr> results;
    results.reserve(items->size());
    for (inference::AttachmentPtr& item : *items) results.push_back(co_await sample(item, fps));
    co_return results;
  }
  co_return co_await sample(std::get<inference::AttachmentPtr>(attachment), fps);
}

core::Task<inference::AttachmentPtr> GstFrameSamplingProcessor::_process_single(inference::AttachmentPtr attachment) {
  co_return co_await sample(std::move(attachment), sampling_config_->default_target_fps);
}

core::Task<bool> GstFrameSamplingProcessor::_execute_pipeline(std::string input_path, std::string output_path) {
  auto run = [this, input_path, output_path] {
    _run_file_transcode(input_path, output_path, transcode_options(sampling_config_->default_target_fps),
                        _configured_timeout());
    return true;
  };
  co_return co_await core::asyncify(std::move(run));
}
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::media_toolkit::processor

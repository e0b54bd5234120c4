#include "quor/multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <fmt/format.h>

#include <cmath>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/exceptions/processing.h"
#include "quor/multimodal/media_toolkit/processor/backends/track_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

using backends::AudioMode;
using backends::VideoMode;

constexpr std::string_view NO_WINDOWS =
    "No clipping windows provided. Pass process_config=GstVideoClipProcessConfig(windows=[...]) or set "
    "GstVideoClipConfig(default_windows=[...]) at construction.";

std::string repr(const std::string& text) { return core::py_repr(core::Value(text)); }

std::string window_text(const ClipWindow& w) { return fmt::format("[{:.3f}s \u2013 {:.3f}s]", w.start, w.end); }

// A window that starts where the media has ended would give a file without a
// frame, which no demuxer opens; the whole call is refused before any clip.
void check_windows_inside(const std::vector<ClipWindow>& windows, std::optional<double> duration) {
  if (!duration) return;
  for (const ClipWindow& w : windows) {
    if (w.start < *duration) continue;
    throw exceptions::MediaOperationConfigError(
        {.component = "Video clipping",
         .parameter = "windows that start before the video ends",
         .next_step = fmt::format("The window {} starts at or after the end of the video at {:.3f}s. Choose windows "
                                  "that start inside the video.",
                                  window_text(w), *duration)});
  }
}

// A window past the data of a damaged file (its header tells more than its
// data holds) gives a muxed file without a frame, which no demuxer opens.
void require_clip_frames(const core::Bytes& clip, const ClipWindow& window) {
  if (backends::holds_video_frame(clip)) return;
  throw exceptions::MediaOperationFailedError(
      {.task = "video clip",
       .reason = fmt::format("the window {} holds no frames of the input", window_text(window)),
       .next_step = "Check that the video is complete, or choose a window inside the part of it that holds frames."});
}

}  // namespace

void GstVideoClipProcessConfig::check_windows(const std::vector<ClipWindow>& windows) {
  if (windows.empty()) throw core::ValueError("windows must not be empty");
  for (const ClipWindow& w : windows) {
    if (!std::isfinite(w.start) || !std::isfinite(w.end)) {
      throw core::ValueError(fmt::format("Invalid window [{}, {}]: start and end must be finite.",
                                         core::py_float_repr(w.start), core::py_float_repr(w.end)));
    }
    if (!(w.end > w.start)) {
      throw core::ValueError(fmt::format("Invalid window [{}, {}]: end must be > start.", core::py_float_repr(w.start),
                                         core::py_float_repr(w.end)));
    }
  }
}

const ClassDescriptor& GstVideoClipProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<GstVideoClipProcessor>(
      "quor.multimodal.media_toolkit.processor.video_clip_processor.gst_backend", "GstVideoClipProcessor");
  return d;
}

namespace {

core::Value clip_config_value(const core::Options& options) {
  for (const auto& entry : options) {
    if (entry.first != "windows" && entry.first != "config")
      throw core::TypeError("GstVideoClipProcessor() got an unexpected keyword argument " + repr(entry.first));
  }
  core::Value config = options.get("config", core::Value());
  const core::Value* windows = options.find("windows");
  if (!windows || windows->is_none()) return config;
  auto checked = GstVideoClipProcessConfig::model_validate(core::Value(core::Mapping{{"windows", *windows}}));
  auto record = std::make_shared<GstVideoClipConfig>(config.is_none() ? GstVideoClipConfig{}
                                                                      : GstVideoClipConfig::model_validate(config));
  record->default_windows = checked.windows;
  return core::Value::object(record, "GstVideoClipConfig");
}

}  // namespace

GstVideoClipProcessor::GstVideoClipProcessor(core::Options options)
    : MediaToolkit(require_gstreamer(descriptor())),
      BaseGstreamerProcessor(
          Setup{.config = clip_config_value(options), .coerce = &_coerce_config<GstVideoClipConfig>}) {}

const std::vector<std::string>& GstVideoClipProcessor::supported_mimetypes() const {
  return BaseGstreamerProcessor::supported_mimetypes();
}

std::shared_ptr<const GstVideoClipConfig> GstVideoClipProcessor::clip_config() const {
  return std::static_pointer_cast<const GstVideoClipConfig>(config());
}

void GstVideoClipProcessor::set_windows(std::vector<ClipWindow> windows) {
  auto checked =
      GstVideoClipProcessConfig::model_validate(core::Value(core::Mapping{{"windows", core::record::dump(windows)}}));
  auto copy = std::make_shared<GstVideoClipConfig>(*clip_config());
  copy->default_windows = std::move(checked.windows);
  _replace_config(std::move(copy));
}

std::vector<ClipWindow> GstVideoClipProcessor::resolve_windows(const core::Options& options) const {
  if (auto per_call = _process_config_option<GstVideoClipProcessConfig>(options)) return per_call->windows;
  std::shared_ptr<const GstVideoClipConfig> cfg = clip_config();
  if (cfg->default_windows && !cfg->default_windows->empty()) return *cfg->default_windows;
  throw core::RuntimeError(std::string(NO_WINDOWS));
}

backends::FileTranscodeOptions GstVideoClipProcessor::transcode_options(ClipWindow window) const {
  backends::FileTranscodeOptions o;
  o.name = "video_clip";
  o.video_mode = VideoMode::ENCODE;
  o.audio_mode = config()->audio_passthrough ? AudioMode::PASSTHROUGH : AudioMode::REENCODE;
  o.preserve_fps = true;
  o.seek = std::pair{window.start, window.end};
  return o;
}

core::Task<MediaValue> GstVideoClipProcessor::process(MediaValue attachment, core::Options options) {
  std::vector<ClipWindow> windows;
  std::exception_ptr failure;
  try {
    windows = resolve_windows(options);
  } catch (...) {
    failure = std::current_exception();
  }
  return clip_all(std::move(attachment), std::move(windows), failure);
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<MediaValue> GstVideoClipProcessor::_process(MediaValue attachment, core::Options options) {
  std::vector<ClipWindow> windows = resolve_windows(options);
  co_return co_await clip_all(std::move(attachment), std::move(windows), nullptr);
}

core::Task<MediaValue> GstVideoClipProcessor::clip_all(MediaValue attachment, std::vector<ClipWindow> windows,
                                                       std::exception_ptr failure) {
  if (failure) std::rethrow_exception(failure);
  _validate_mimetype(attachment);
  if (auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&attachment)) {
    std::vector<inference::AttachmentPtr> results;
    for (inference::AttachmentPtr& item : *items) {
      MediaValue clips = co_await clip_one(item, windows);
      if (auto* many = std::get_if<std::vector<inference::AttachmentPtr>>(&clips)) {
        results.insert(results.end(), many->begin(), many->end());
      } else {
        results.push_back(std::get<inference::AttachmentPtr>(clips));
      }
    }
    co_return results;
  }
  co_return co_await clip_one(std::get<inference::AttachmentPtr>(attachment), std::move(windows));
}

core::Task<MediaValue> GstVideoClipProcessor::clip_one(inference::AttachmentPtr attachment,
                                                       std::vector<ClipWindow> windows) {
  if (attachment->mime_type.empty()) {
    throw core::ValueError(fmt::format("GstVideoClipProcessor needs a MIME type to clip {}, and it has none.",
                                       repr(attachment->filename)));
  }
  if (!attachment->mime_type.starts_with("video/")) {
    logger().warning("Skipping non-video attachment: %s (mime_type=%s)", repr(attachment->filename),
                     repr(attachment->mime_type));
    co_return attachment;
  }
  std::vector<inference::AttachmentPtr> clips;
  clips.reserve(windows.size());
  for (const ClipWindow& window : windows) clips.push_back(co_await clip(attachment, window, windows));
  if (clips.size() == 1) co_return clips.front();
  co_return clips;
}

core::Task<inference::AttachmentPtr> GstVideoClipProcessor::clip(inference::AttachmentPtr attachment,
                                                                 ClipWindow window,
                                                                 std::vector<ClipWindow> call_windows) {
  StagedRun run;
  try {
    // Every window of the call is checked before the first clip is cut.
    Precheck precheck = [call_windows](const std::string& input_path) {
      const backends::MediaTracks tracks = backends::probe_tracks(input_path);
      backends::require_video_track(tracks, "video clip");
      check_windows_inside(call_windows, tracks.duration);
      return true;
    };
    run = co_await _run_staged(attachment, transcode_options(window), ".mp4", std::move(precheck));
    if (run.output.empty()) {
      throw core::RuntimeError(fmt::format("GStreamer produced no output file for {}.", repr(attachment->filename)));
    }
    // Reads the clip's index, which for a long clip is no small parse.
    auto check = [clip = run.output, window] { require_clip_frames(clip, window); };
    co_await core::asyncify(std::move(check));
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger().error("Failed to clip %s %s: %s", repr(attachment->filename), window_text(window), std::string(e.what()));
    throw;
  }
  auto result = std::make_shared<inference::Attachment>();
  result->data = std::move(run.output);
  result->filename = fmt::format("clip_{:.3f}_{:.3f}_{}", window.start, window.end, attachment->filename);
  result->mime_type = video_encoder_info()->mime;
  result->extension = video_encoder_info()->extension;
  result->metadata = attachment->metadata;
  result->metadata.set("start_time", core::Value(window.start));
  result->metadata.set("end_time", core::Value(window.end));
  result->metadata.set("source_filename", core::Value(attachment->filename));
  co_return result;
}

core::Task<inference::AttachmentPtr> GstVideoClipProcessor::_process_single(inference::AttachmentPtr attachment) {
  std::vector<ClipWindow> windows = resolve_windows({});
  if (windows.size() != 1)
    throw core::ValueError("_process_single clips exactly one configured window; use process for several.");
  co_return co_await clip(std::move(attachment), windows.front(), windows);
}

core::Task<bool> GstVideoClipProcessor::_execute_pipeline(std::string input_path, std::string output_path) {
  std::vector<ClipWindow> windows = resolve_windows({});
  auto run = [this, input_path, output_path, window = windows.front()] {
    _run_file_transcode(input_path, output_path, transcode_options(window), _configured_timeout());
    return true;
  };
  co_return co_await core::asyncify(std::move(run));
}
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::media_toolkit::processor

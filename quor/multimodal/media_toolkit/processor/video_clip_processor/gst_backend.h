// The GStreamer backend of the video clip family.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "quor/multimodal/media_toolkit/processor/video_clip_processor/base.h"

namespace quor::multimodal::media_toolkit::processor {

// The stable configuration: the base fields, then the windows used when a
// call names none.
struct GstVideoClipConfig : backends::GstBaseConfig {
  static constexpr std::string_view record_name = "GstVideoClipConfig";
  std::optional<std::vector<ClipWindow>> default_windows = std::nullopt;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    GstBaseConfig::visit_fields(self, v);
    v("default_windows", self.default_windows);
  }
  static GstVideoClipConfig model_validate(const core::Value& input) {
    return core::record::validate<GstVideoClipConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
};

// The per-call record: the windows to cut, required and not empty.
struct GstVideoClipProcessConfig : backends::ProcessorProcessConfig {
  static constexpr std::string_view record_name = "GstVideoClipProcessConfig";
  std::vector<ClipWindow> windows;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("windows", self.windows, {.required = true, .check = check_windows});
  }
  static GstVideoClipProcessConfig model_validate(const core::Value& input) {
    return core::record::validate<GstVideoClipProcessConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  static void check_windows(const std::vector<ClipWindow>& windows);
};

// Cuts one clip per window, in order: one window gives one attachment, several
// a list. Each is named "clip_{start:.3f}_{end:.3f}_{filename}" and carries
// the input's metadata plus "start_time", "end_time" and "source_filename".
// The windows of a call are fixed when process is called. Options: "windows"
// (as set_windows) and "config" (a mapping, a GstVideoClipConfig or null).
// Overlapping calls are safe; set_windows affects only later calls.
class GstVideoClipProcessor : public backends::BaseGstreamerProcessor, public VideoClipProcessor {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  static constexpr bool IS_DEFAULT = true;
  static const ClassDescriptor& descriptor();

  explicit GstVideoClipProcessor(core::Options options = {});

  const std::vector<std::string>& supported_mimetypes() const override;
  // Validated as a GstVideoClipProcessConfig (ValidationError), then kept as
  // the configuration's default_windows.
  void set_windows(std::vector<ClipWindow> windows) override;
  std::shared_ptr<const GstVideoClipConfig> clip_config() const;

  // Reads the windows before returning the task (RuntimeError "No clipping
  // windows provided. ..." inside the task when there are none).
  core::Task<MediaValue> process(MediaValue attachment, core::Options options = {}) override;

 protected:
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  // Clips the configured windows; ValueError unless there is exactly one.
  core::Task<inference::AttachmentPtr> _process_single(inference::AttachmentPtr attachment) override;
  core::Task<bool> _execute_pipeline(std::string input_path, std::string output_path) override;

 private:
  std::vector<ClipWindow> resolve_windows(const core::Options& options) const;
  core::Task<MediaValue> clip_all(MediaValue attachment, std::vector<ClipWindow> windows, std::exception_ptr failure);
  core::Task<MediaValue> clip_one(inference::AttachmentPtr attachment, std::vector<ClipWindow> windows);
  // Cuts `window`; the staged input is first checked for a video track and
  // for every window of the call starting inside it.
  core::Task<inference::AttachmentPtr> clip(inference::AttachmentPtr attachment, ClipWindow window,
                                            std::vector<ClipWindow> call_windows);
  backends::FileTranscodeOptions transcode_options(ClipWindow window) const;
};

}  // namespace quor::multimodal::media_toolkit::processor

// The GStreamer backend of the frame sampling family.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "quor/multimodal/media_toolkit/processor/frame_sampling_processor/base.h"

namespace quor::multimodal::media_toolkit::processor {

// The stable configuration: the base fields, then the frame rate used when a
// call names none (greater than 0) and the size below which an attachment is
// handed back unchanged (0 or more).
struct GstFrameSamplingConfig : backends::GstBaseConfig {
  static constexpr std::string_view record_name = "GstFrameSamplingConfig";
  std::int64_t default_target_fps = 1;
  std::int64_t min_size_bytes = 0;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    GstBaseConfig::visit_fields(self, v);
    v("default_target_fps", self.default_target_fps, {.check = check_fps});
    v("min_size_bytes", self.min_size_bytes, {.check = check_min_size});
  }
  static GstFrameSamplingConfig model_validate(const core::Value& input) {
    return core::record::validate<GstFrameSamplingConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  static void check_fps(const std::int64_t& fps);
  static void check_min_size(const std::int64_t& size);
};

// The per-call record: a frame rate for this call only.
struct GstFrameSamplingProcessConfig : backends::ProcessorProcessConfig {
  static constexpr std::string_view record_name = "GstFrameSamplingProcessConfig";
  std::optional<std::int64_t> target_fps = std::nullopt;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("target_fps", self.target_fps, {.check = [](const std::optional<std::int64_t>& fps) {
        if (fps) GstFrameSamplingConfig::check_fps(*fps);
      }});
  }
  static GstFrameSamplingProcessConfig model_validate(const core::Value& input) {
    return core::record::validate<GstFrameSamplingProcessConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
};

// Returns each video re-encoded at the target frame rate, named
// "{fps}fps_{filename}", with the input's metadata plus "fps" and "status"
// "downsampled". Non-video attachments and those below min_size_bytes come
// back unchanged; a list gives a list, item by item. Options: "target_fps"
// (replaces the configuration's default_target_fps) and "config" (a mapping,
// a GstFrameSamplingConfig or null). Overlapping calls are safe.
class GstFrameSamplingProcessor : public backends::BaseGstreamerProcessor, public FrameSamplingProcessor {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  static constexpr bool IS_DEFAULT = true;
  static const ClassDescriptor& descriptor();

  explicit GstFrameSamplingProcessor(core::Options options = {});

  const std::vector<std::string>& supported_mimetypes() const override;
  const GstFrameSamplingConfig& sampling_config() const { return *sampling_config_; }

 protected:
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  bool _should_skip_processing(const inference::Attachment& attachment) const override;
  core::Task<inference::AttachmentPtr> _process_single(inference::AttachmentPtr attachment) override;
  core::Task<bool> _execute_pipeline(std::string input_path, std::string output_path) override;

 private:
  core::Task<inference::AttachmentPtr> sample(inference::AttachmentPtr attachment, std::int64_t fps);
  backends::FileTranscodeOptions transcode_options(std::int64_t fps) const;

  std::shared_ptr<const GstFrameSamplingConfig> sampling_config_;
};

}  // namespace quor::multimodal::media_toolkit::processor

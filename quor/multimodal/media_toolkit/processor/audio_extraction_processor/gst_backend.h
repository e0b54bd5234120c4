// The GStreamer backend of the audio extraction family.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "quor/multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

namespace quor::multimodal::media_toolkit::processor {

// The stable configuration: the base fields, then the output sample rate and
// channel count (absent: as decoded) and the output format ("mp3", "wav",
// "m4a" or "ogg"; absent: the first usable audio encoder decides).
struct GstAudioExtractionConfig : backends::GstBaseConfig {
  static constexpr std::string_view record_name = "GstAudioExtractionConfig";
  std::optional<std::int64_t> sample_rate = std::nullopt;
  std::optional<std::int64_t> channels = std::nullopt;
  std::optional<std::string> output_format = std::nullopt;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    GstBaseConfig::visit_fields(self, v);
    v("sample_rate", self.sample_rate);
    v("channels", self.channels);
    v("output_format", self.output_format, {.check = check_output_format});
  }
  static GstAudioExtractionConfig model_validate(const core::Value& input) {
    return core::record::validate<GstAudioExtractionConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
  static void check_output_format(const std::optional<std::string>& format);
};

// The per-call record: sample rate and channel count for this call only.
struct GstAudioExtractionProcessConfig : backends::ProcessorProcessConfig {
  static constexpr std::string_view record_name = "GstAudioExtractionProcessConfig";
  std::optional<std::int64_t> sample_rate = std::nullopt;
  std::optional<std::int64_t> channels = std::nullopt;

  template <class Self, class V>
  static void visit_fields(Self& self, V& v) {
    v("sample_rate", self.sample_rate);
    v("channels", self.channels);
  }
  static GstAudioExtractionProcessConfig model_validate(const core::Value& input) {
    return core::record::validate<GstAudioExtractionProcessConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
};

// Returns the audio track of a video as a new attachment "audio_{stem}.{ext}"
// with the input's metadata plus "source_video", "audio_encoder" and "status"
// "audio_extracted". Non-video input and video without audio come back as the
// same object, with a warning. Options: "config" (a mapping, a
// GstAudioExtractionConfig or null). Overlapping calls are safe.
class GstAudioExtractionProcessor : public backends::BaseGstreamerProcessor, public AudioExtractionProcessor {
 public:
  static inline const std::optional<BackendKey> BACKEND = MediaBackend::GSTREAMER;
  static constexpr bool IS_DEFAULT = true;
  static inline const std::set<std::string> SUPPORTED_AUDIO_OUTPUT_FORMATS = {"mp3", "wav", "m4a", "ogg"};
  static const ClassDescriptor& descriptor();

  explicit GstAudioExtractionProcessor(core::Options options = {});

  // Blanks stripped, lower-cased, leading dots removed; ValueError unless
  // the result is a supported format.
  static std::string _normalize_output_format(std::string_view output_format);
  // The audio table narrowed to the configured output format.
  static backends::FormatMap _audio_formats_for(const backends::GstBaseConfig& config);

  const std::vector<std::string>& supported_mimetypes() const override;
  const GstAudioExtractionConfig& extraction_config() const { return *extraction_config_; }

 protected:
  core::Task<MediaValue> _process(MediaValue attachment, core::Options options) override;
  core::Task<inference::AttachmentPtr> _process_single(inference::AttachmentPtr attachment) override;
  core::Task<bool> _execute_pipeline(std::string input_path, std::string output_path) override;

 private:
  core::Task<inference::AttachmentPtr> extract(inference::AttachmentPtr attachment,
                                               std::optional<GstAudioExtractionProcessConfig> per_call);
  backends::FileTranscodeOptions transcode_options(std::optional<std::int64_t> sample_rate,
                                                   std::optional<std::int64_t> channels) const;

  std::shared_ptr<const GstAudioExtractionConfig> extraction_config_;
};

}  // namespace quor::multimodal::media_toolkit::processor

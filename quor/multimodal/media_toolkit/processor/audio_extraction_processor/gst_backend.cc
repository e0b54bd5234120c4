#include "quor/multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

#include <fmt/format.h>

#include <filesystem>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/multimodal/media_toolkit/processor/backends/track_probe.h"

namespace quor::multimodal::media_toolkit::processor {
namespace {

using backends::AudioMode;
using backends::VideoMode;

std::string repr(const std::string& text) { return core::py_repr(core::Value(text)); }

core::Value extraction_config_value(const core::Options& options) {
  for (const auto& entry : options) {
    if (entry.first != "config")
      throw core::TypeError("GstAudioExtractionProcessor() got an unexpected keyword argument " + repr(entry.first));
  }
  return options.get("config", core::Value());
}

}  // namespace

void GstAudioExtractionConfig::check_output_format(const std::optional<std::string>& format) {
  if (format) GstAudioExtractionProcessor::_normalize_output_format(*format);
}

const ClassDescriptor& GstAudioExtractionProcessor::descriptor() {
  static const ClassDescriptor d = describe_class<GstAudioExtractionProcessor>(
      "quor.multimodal.media_toolkit.processor.audio_extraction_processor.gst_backend", "GstAudioExtractionProcessor");
  return d;
}

std::string GstAudioExtractionProcessor::_normalize_output_format(std::string_view output_format) {
  std::string format = core::ascii_lower(core::py_strip(output_format));
  format.erase(0, format.find_first_not_of('.') == std::string::npos ? format.size() : format.find_first_not_of('.'));
  if (!SUPPORTED_AUDIO_OUTPUT_FORMATS.contains(format)) {
    std::vector<std::string> names;
    for (const std::string& f : SUPPORTED_AUDIO_OUTPUT_FORMATS) names.push_back(repr(f));
    throw core::ValueError(fmt::format("Unsupported output_format {}. Supported formats: [{}]",
                                       repr(std::string(output_format)), core::join(names, ", ")));
  }
  return format;
}

backends::FormatMap GstAudioExtractionProcessor::_audio_formats_for(const backends::GstBaseConfig& config) {
  const auto& own = static_cast<const GstAudioExtractionConfig&>(config);
  if (!own.output_format) return _AUDIO_FORMAT_MAP;
  const std::string format = _normalize_output_format(*own.output_format);
  backends::FormatMap table;
  // Debian's avenc_opus has an untyped source pad that oggmux refuses, so the
  // native Opus encoder leads the Ogg choice.
  if (format == "ogg") table.push_back({"opusenc", {"oggmux", "ogg", "audio/ogg"}});
  for (const auto& row : _AUDIO_FORMAT_MAP)
    if (row.second.extension == format) table.push_back(row);
  return table;
}

GstAudioExtractionProcessor::GstAudioExtractionProcessor(core::Options options)
    : MediaToolkit(require_gstreamer(descriptor())),
      BaseGstreamerProcessor(Setup{.config = extraction_config_value(options),
                                   .coerce = &_coerce_config<GstAudioExtractionConfig>,
                                   .audio_table = &_audio_formats_for,
                                   .enable_video = false}),
      extraction_config_(std::static_pointer_cast<const GstAudioExtractionConfig>(config())) {}

const std::vector<std::string>& GstAudioExtractionProcessor::supported_mimetypes() const {
  return BaseGstreamerProcessor::supported_mimetypes();
}

backends::FileTranscodeOptions GstAudioExtractionProcessor::transcode_options(
    std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> channels) const {
  const backends::EncoderFormatInfo& info = *audio_encoder_info();
  backends::FileTranscodeOptions o;
  o.name = "audio_extractor";
  o.video_mode = VideoMode::DROP;
  o.audio_mode = AudioMode::EXTRACT;
  o.sample_rate = sample_rate;
  o.channels = channels;
  if (info.muxer != info.encoder) o.muxer_name = info.muxer;
  return o;
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::Task<inference::AttachmentPtr> GstAudioExtractionProcessor::extract(
    inference::AttachmentPtr attachment, std::optional<GstAudioExtractionProcessConfig> per_call) {
  const std::string& filename = attachment->filename;
  if (!attachment->mime_type.starts_with("video/")) {
    logger().warning("Skipping non-video attachment: %s (mime_type=%s)", repr(filename), repr(attachment->mime_type));
    co_return attachment;
  }
  const std::optional<std::int64_t> rate =
      per_call && per_call->sample_rate ? per_call->sample_rate : extraction_config_->sample_rate;
  const std::optional<std::int64_t> channels =
      per_call && per_call->channels ? per_call->channels : extraction_config_->channels;
  const backends::EncoderFormatInfo& info = *audio_encoder_info();
  StagedRun run;
  try {
    // The track check comes first: without audio the extract muxer would
    // never end its stream and the run would wait out its time-out.
    // The container tells; when it cannot, the run decides.
    Precheck precheck = [](const std::string& input_path) {
      const backends::MediaTracks tracks = backends::probe_tracks(input_path);
      return !tracks.known || tracks.has_audio;
    };
    run = co_await _run_staged(attachment, transcode_options(rate, channels), "." + info.extension, std::move(precheck));
    if (run.ran && run.audio_linked && run.output.empty()) {
      throw core::RuntimeError(fmt::format("GStreamer produced no output file for {}.", repr(filename)));
    }
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    logger().error("Failed to extract audio from %s: %s", repr(filename), std::string(e.what()));
    throw;
  }
  if (!run.ran || !run.audio_linked) {
    logger().warning("No audio track found in %s, returning original.", repr(filename));
    co_return attachment;
  }
  std::string stem = std::filesystem::path(filename).stem().string();
  if (stem.empty()) stem = "video";
  auto result = std::make_shared<inference::Attachment>();
  result->data = std::move(run.output);
  result->filename = fmt::format("audio_{}.{}", stem, info.extension);
  result->mime_type = info.mime;
  result->extension = info.extension;
  result->metadata = attachment->metadata;
  result->metadata.set("source_video", core::Value(filename));
  result->metadata.set("audio_encoder", core::Value(info.encoder));
  result->metadata.set("status", core::Value("audio_extracted"));
  co_return result;
}

core::Task<MediaValue> GstAudioExtractionProcessor::_process(MediaValue attachment, core::Options options) {
  const std::optional<GstAudioExtractionProcessConfig> per_call =
      _process_config_option<GstAudioExtractionProcessConfig>(options);
  if (auto* items = std::get_if<std::vector<inference::AttachmentPtr>>(&attachment)) {
    std::vector<inference::AttachmentPtr> results;
    results.reserve(items->size());
    for (inference::AttachmentPtr& item : *items) results.push_back(co_await extract(item, per_call));
    co_return results;
  }
  co_return co_await extract(std::get<inference::AttachmentPtr>(attachment), per_call);
}

core::Task<inference::AttachmentPtr> GstAudioExtractionProcessor::_process_single(inference::AttachmentPtr attachment) {
  co_return co_await extract(std::move(attachment), std::nullopt);
}

core::Task<bool> GstAudioExtractionProcessor::_execute_pipeline(std::string input_path, std::string output_path) {
  auto run = [this, input_path, output_path] {
    return _run_file_transcode(input_path, output_path,
                               transcode_options(extraction_config_->sample_rate, extraction_config_->channels),
                               _configured_timeout())
        .second;
  };
  co_return co_await core::asyncify(std::move(run));
}
#pragma GCC diagnostic pop

}  // namespace quor::multimodal::media_toolkit::processor

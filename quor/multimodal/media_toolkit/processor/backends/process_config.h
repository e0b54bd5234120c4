// The records a GStreamer run is described by: the per-call configuration
// marker of every processor and the options of the shared file transcode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quor/core/record.h"
#include "quor/core/str_enum.h"

namespace quor::multimodal::media_toolkit::processor::backends {

// What a transcode does with video pads: wire a video branch, or discard them.
class VideoMode : public core::StrEnum<VideoMode> {
 public:
  static constexpr std::string_view enum_name = "VideoMode";
  static const VideoMode ENCODE;
  static const VideoMode DROP;
  static std::span<const VideoMode* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr VideoMode VideoMode::ENCODE{"ENCODE", "encode"};
inline constexpr VideoMode VideoMode::DROP{"DROP", "drop"};

// What a transcode does with audio pads: mux them still encoded, decode and
// re-encode them into the muxer, or re-encode the first raw stream alone.
class AudioMode : public core::StrEnum<AudioMode> {
 public:
  static constexpr std::string_view enum_name = "AudioMode";
  static const AudioMode PASSTHROUGH;
  static const AudioMode REENCODE;
  static const AudioMode EXTRACT;
  static std::span<const AudioMode* const> members();

 private:
  using StrEnum::StrEnum;
};
inline constexpr AudioMode AudioMode::PASSTHROUGH{"PASSTHROUGH", "passthrough"};
inline constexpr AudioMode AudioMode::REENCODE{"REENCODE", "reencode"};
inline constexpr AudioMode AudioMode::EXTRACT{"EXTRACT", "extract"};

// Options of one file transcode; a plain record, neither frozen nor validated.
struct FileTranscodeOptions {
  std::string name = "transcoder";  // pipeline name
  bool preserve_fps = false;
  std::optional<std::int64_t> target_fps = std::nullopt;
  std::optional<std::pair<double, double>> seek = std::nullopt;  // (start, end) seconds
  VideoMode video_mode = VideoMode::ENCODE;
  AudioMode audio_mode = AudioMode::PASSTHROUGH;
  std::optional<std::int64_t> sample_rate = std::nullopt;
  std::optional<std::int64_t> channels = std::nullopt;
  std::optional<std::string> muxer_name = std::nullopt;  // muxer factory of the extract recipe
};

// The marker base of every per-call processor configuration: a frozen
// validated record with no fields of its own. Each processor derives the
// record of what may change per `process` call; stable settings belong in the
// configuration given at construction.
struct ProcessorProcessConfig {
  static constexpr std::string_view record_name = "ProcessorProcessConfig";
  template <class Self, class V>
  static void visit_fields(Self&, V&) {}
  static ProcessorProcessConfig model_validate(const core::Value& input) {
    return core::record::validate<ProcessorProcessConfig>(input);
  }
  core::Mapping model_dump() const { return core::record::dump_fields(*this); }
};

}  // namespace quor::multimodal::media_toolkit::processor::backends

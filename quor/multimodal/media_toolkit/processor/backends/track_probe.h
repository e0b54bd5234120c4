// What a media file holds, read from its container before a pipeline runs:
// the processors refuse or skip a file by it instead of waiting out a run
// that can produce nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor/core/bytes.h"

namespace quor::multimodal::media_toolkit::processor::backends {

// How long the container read may take, apart from any pipeline time-out.
inline constexpr std::int64_t TRACK_PROBE_TIMEOUT_SECONDS = 30;

struct MediaTracks {
  bool known = false;  // false: the file could not be read in time, nothing below is known
  bool has_video = false;
  bool has_audio = false;
  std::optional<double> duration = std::nullopt;  // seconds, when the container tells it
};

// Reads the streams and duration of the file at `path` with GstDiscoverer,
// every decoder left out, so no frame is decoded whatever the resolution.
// Blocking; safe from several threads at once. Never raises.
MediaTracks probe_tracks(const std::string& path);

// Raises MediaOperationFailedError for `task` ("frame sampling") when the
// probe knows the file has no video track; returns otherwise.
void require_video_track(const MediaTracks& tracks, std::string_view task);

// Whether `media` is a container that libavformat opens and that holds at
// least one packet of a video stream. Reads packets, decodes nothing; never
// raises (bytes it cannot open hold no frame).
bool holds_video_frame(const core::Bytes& media);

}  // namespace quor::multimodal::media_toolkit::processor::backends

// What a test needs to know of produced media: container duration and each
// stream's kind and parameters, read with libavformat from memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::testing {

struct ProbedStream {
  std::string kind;   // "video", "audio", "subtitle", "data" or "other"
  std::string codec;  // libavcodec's codec name ("h264", "aac", "pcm_s16le")
  double fps = 0;     // average frame rate (video)
  int width = 0;      // coded size (video)
  int height = 0;
  // The turn a display matrix asks players to make, in degrees counter-
  // clockwise as ffprobe shows it; absent when the stream has no matrix.
  std::optional<double> rotation;
  bool interlaced = false;  // coded as fields (video)
  int sample_rate = 0;
  int channels = 0;
};

struct MediaProbe {
  std::string format;      // demuxer names ("mov,mp4,m4a,3gp,3g2,mj2")
  double duration = 0;     // seconds; 0 when unknown
  std::vector<ProbedStream> streams;

  int count(const std::string& kind) const;
  // The first stream of `kind`; RuntimeError when there is none.
  const ProbedStream& first(const std::string& kind) const;
};

// RuntimeError when the bytes are no media libavformat recognises.
MediaProbe probe_media(const core::Bytes& data);

// The first video frame at or after `seconds` as ffmpeg shows it (turned
// upright by its display matrix), as 8-bit grey pixels row by row, with its
// size. RuntimeError when ffmpeg fails.
struct GreyFrame {
  int width = 0;
  int height = 0;
  std::string pixels;
};
GreyFrame ffmpeg_grey_frame(const core::Bytes& video, double seconds = 0);
// An encoded still image (PNG, JPEG, ...) read the same way, so that a frame
// a program wrote compares with ffmpeg's own. RuntimeError when libvips or
// ffmpeg cannot read it.
GreyFrame ffmpeg_grey_image(const core::Bytes& image);

// The mean absolute difference of two frames of the same size (0 to 255);
// RuntimeError when their sizes differ.
double mean_abs_difference(const GreyFrame& a, const GreyFrame& b);

}  // namespace quor::testing

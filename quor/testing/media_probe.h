// What a test needs to know of produced media: container duration and each
// stream's kind and parameters, read with libavformat from memory.
#pragma once

#include <string>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::testing {

struct ProbedStream {
  std::string kind;   // "video", "audio", "subtitle", "data" or "other"
  std::string codec;  // libavcodec's codec name ("h264", "aac", "pcm_s16le")
  double fps = 0;     // average frame rate (video)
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

}  // namespace quor::testing

// A libavformat demuxer reading bytes held in memory, closed to everything
// outside them: no protocol may be opened, every nested open (playlists,
// external references) is refused, and only plain audio/video container
// demuxers are allowed. Probing is bounded in bytes and in media time.
// One instance belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "quor/core/bytes.h"

struct AVFormatContext;

namespace quor::multimodal::utils {

// The demuxers an AvMemoryInput may use (libavformat names, comma-separated).
extern const char* const AV_MEMORY_FORMAT_WHITELIST;
inline constexpr std::int64_t AV_MEMORY_PROBE_SIZE_BYTES = 5'000'000;
inline constexpr std::int64_t AV_MEMORY_ANALYZE_DURATION_US = 5'000'000;

class AvMemoryInput {
 public:
  // Opens a demuxer over `data` (shared, not copied) under the nominal name
  // "media" and reads the container header. Null when no allowed demuxer
  // recognises the bytes; RuntimeError when libavformat fails otherwise.
  static std::unique_ptr<AvMemoryInput> open(core::Bytes data);
  ~AvMemoryInput();
  AvMemoryInput(const AvMemoryInput&) = delete;
  AvMemoryInput& operator=(const AvMemoryInput&) = delete;

  // Reads packets, within the probe bounds, to fill in stream parameters the
  // header left out. RuntimeError when libavformat fails.
  void find_stream_info();

  // Owned by this object; valid while it lives.
  AVFormatContext* context() const noexcept { return context_; }

 private:
  struct Source;
  AvMemoryInput(std::unique_ptr<Source> source, AVFormatContext* context);

  std::unique_ptr<Source> source_;
  AVFormatContext* context_;
};

}  // namespace quor::multimodal::utils

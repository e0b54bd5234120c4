// Media the benchmarks make at start-up: a camera-like JPEG through libvips,
// 1080p H.264 MP4 files through ffmpeg and a long 720p video through
// GStreamer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vips/vips8>

#include "bench/peer_comparison.h"
#include "quor/core/bytes.h"
#include "quor/core/tempfile.h"
#include "quor/inference/schema/attachment.h"
#include "quor/testing/media_fixtures.h"

namespace quor::bench {

// A gradient under film-grain noise, so the JPEG carries about as much detail
// as a photograph of that size.
inline core::Bytes photo_jpeg(int width, int height, int quality = 90) {
  if (VIPS_INIT("quor_bench") != 0) std::abort();
  vips::VImage xy = vips::VImage::xyz(width, height);
  vips::VImage base = vips::VImage::bandjoin(
      {xy[0] * (200.0 / width), xy[1] * (200.0 / height), (xy[0] + xy[1]) * (200.0 / (width + height))});
  vips::VImage grain = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 18.0));
  vips::VImage rgb = (base + grain)
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  std::size_t size = 0;
  rgb.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", quality));
  core::Bytes out(static_cast<const unsigned char*>(buffer), size);
  g_free(buffer);
  return out;
}

// `seconds` of 1080p, 30 fps H.264 (x264 defaults: a key frame every 250
// frames) written to `path`; `extra` adds encoder arguments (a bit rate).
inline void write_h264_mp4(const std::string& path, int seconds, const std::string& filters = "",
                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {
      "ffmpeg",   "-hide_banner", "-loglevel",
      "error",    "-y",           "-f",
      "lavfi",    "-i",           "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds) + filters,
      "-c:v",     "libx264",      "-preset",
      "veryfast", "-pix_fmt",     "yuv420p"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  run_peer(argv);
}

// The 10-minute 720p, 25 fps H.264 + AAC MP4 of the processor benchmarks,
// in memory and as "in.mp4" in a private folder; its size is printed.
struct LongVideo {
  core::TempDir dir;
  std::string path;
  inference::AttachmentPtr attachment;
};

inline LongVideo long_720p_video() {
  const core::Bytes video = testing::make_video_mp4(600, 1280, 720, 25, true);
  core::TempDir dir;
  std::string path = dir.path() + "/in.mp4";
  core::write_file(path, video);
  std::printf("input: 10 min 720p H.264 + AAC, %.1f MB\n", static_cast<double>(video.size()) / 1e6);
  return LongVideo{std::move(dir), std::move(path), inference::Attachment::from_bytes(video, "in.mp4")};
}

}  // namespace quor::bench

// The fixed-duration segmenter beside ffmpeg's segment muxer cutting the same
// 10-minute 720p H.264 + AAC MP4, made here, into twenty 30 s segments:
// process() on an in-memory attachment (one clip pipeline per window, staging
// and read-back included) against one ffmpeg run on a file already on disk,
// in alternating runs. The first peer uses the clip processor's fixed encoder
// settings; the second drops its zero-latency tuning, for the record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_media.h"
#include "bench/peer_comparison.h"
#include "quor/core/task.h"
#include "quor/multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

namespace {

constexpr int RUNS = 3;

std::vector<std::string> ffmpeg_segments(const std::string& in, const std::string& out_pattern, bool zero_latency) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error",         "-y",       "-i",
                                in,       "-f",       "segment",   "-segment_time", "30",       "-reset_timestamps",
                                "1",      "-c:v",     "libx264",   "-preset",       "ultrafast"};
  if (zero_latency) argv.insert(argv.end(), {"-tune", "zerolatency"});
  argv.insert(argv.end(), {"-c:a", "aac", out_pattern});
  return argv;
}

}  // namespace

int main() {
  const quor::bench::LongVideo video = quor::bench::long_720p_video();

  quor::multimodal::media_toolkit::segmenter::FixedDurationSegmenter segmenter(std::vector<double>(20, 30.0));
  const std::string out = video.dir.path() + "/out%02d.mp4";
  const std::vector<quor::bench::Peer> peers = {
      {"ffmpeg -i in.mp4 -f segment -segment_time 30 -reset_timestamps 1 -c:v libx264 -preset ultrafast -tune "
       "zerolatency -c:a aac out%02d.mp4",
       ffmpeg_segments(video.path, out, true)},
      {"the same without -tune zerolatency", ffmpeg_segments(video.path, out, false)},
  };
  quor::bench::report_peer_ratios("twenty 30 s segments", "process", peers, RUNS, [&] {
    auto clips =
        std::get<std::vector<quor::inference::AttachmentPtr>>(quor::core::syncify(segmenter.process(video.attachment)));
    if (clips.size() != 20) std::abort();
  });
  return 0;
}

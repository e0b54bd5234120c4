// `quor-media prepare` (audio as WAV, 1 fps video, sixty 10 s segments) on
// the 10-minute 720p H.264 + AAC MP4, made here, beside a script doing the
// same with ffprobe and ffmpeg, in alternating runs. The first peer uses the
// clip processor's fixed encoder settings; the second drops its zero-latency
// tuning, for the record. Both sides start a program and write files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_media.h"
#include "bench/peer_comparison.h"

namespace {

constexpr int RUNS = 3;

std::vector<std::string> peer_script(const std::string& in, const std::string& out, const char* tune) {
  return {"sh", QUOR_SOURCE_DIR "/bench/quor_media_prepare_peer.sh", in, out, tune};
}

}  // namespace

int main() {
  const quor::bench::LongVideo video = quor::bench::long_720p_video();
  const std::string ours_out = video.dir.path() + "/ours";
  const std::string peer_out = video.dir.path() + "/peer";
  const std::vector<quor::bench::Peer> peers = {
      {"ffprobe; ffmpeg -vn out.wav; ffmpeg -r 1 -c:v libx264 -preset ultrafast; ffmpeg -f segment -segment_time 10 "
       "-reset_timestamps 1 -c:v libx264 -preset ultrafast -tune zerolatency",
       peer_script(video.path, peer_out, "zerolatency")},
      {"the same without -tune zerolatency", peer_script(video.path, peer_out, "plain")},
  };
  quor::bench::report_peer_ratios("prepare of 10 min 720p", "quor-media prepare", peers, RUNS, [&] {
    quor::bench::run_peer({QUOR_MEDIA_PROGRAM, "prepare", video.path, "--out", ours_out, "--force", "--quiet"});
    if (!std::filesystem::exists(ours_out + "/in_segment_59.mp4")) std::abort();
  });
  return 0;
}

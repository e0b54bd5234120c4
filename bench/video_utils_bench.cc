// extract_video_frame_at_timestamp at 5.5 s of a 10 s 1080p H.264 file (PNG
// out), beside `ffmpeg -ss 5.5 -i f -frames:v 1 out.png` in the same run
// (goal: ratio at most 1.0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_media.h"
#include "bench/peer_comparison.h"
#include "quor/core/bytes.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/video_utils.h"

namespace {

struct Input {
  quor::core::TempDir dir;
  std::string path = dir.path() + "/f.mp4";
  std::string out = dir.path() + "/out.png";
  Input() { quor::bench::write_h264_mp4(path, 10); }
};

const Input& input() {
  static const Input in;
  return in;
}

std::vector<std::string> ffmpeg_peer() {
  return {"ffmpeg", "-hide_banner", "-loglevel",  "error",     "-y", "-ss",
          "5.5",    "-i",           input().path, "-frames:v", "1",  input().out};
}

void BM_ExtractFrameAt5_5s(benchmark::State& state) {
  for (auto _ : state) {
    quor::core::Bytes png = quor::multimodal::utils::extract_video_frame_at_timestamp(input().path, 5.5);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_ExtractFrameAt5_5s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_FfmpegPeer(benchmark::State& state) {
  for (auto _ : state) quor::bench::run_peer(ffmpeg_peer());
}
BENCHMARK(BM_FfmpegPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return quor::bench::run_benchmarks_then(argc, argv, [] {
    quor::bench::report_peer_ratio(
        "frame at 5.5 s of a 10 s 1080p H.264 MP4 to PNG", "extract_video_frame_at_timestamp",
        "ffmpeg -ss 5.5 -i f -frames:v 1 out.png", ffmpeg_peer(), 11,
        [] { benchmark::DoNotOptimize(quor::multimodal::utils::extract_video_frame_at_timestamp(input().path, 5.5)); });
  });
}

// `quor-media prepare` (audio as WAV, 1 fps video, 10 s segments) beside a
// script doing the same with ffprobe and ffmpeg with the clip processor's
// fixed encoder settings, in alternating runs, on inputs made here once by
// ffmpeg into a private folder: a one-minute 720p clip at 20 Mb/s, a
// ten-minute 1080p clip and a one-minute 1080p clip of about 1 GB. For each:
// the wall and CPU times and their ratio, and the peak resident memory of
// ours beside the largest of the script's programs. Targets: ours at most
// the input's size + 250 MB (the 1 GB input's figure is for the record), and
// a wall time at most the script's. Both sides start programs and write
// files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/peer_comparison.h"
#include "quor/core/tempfile.h"

namespace {

namespace fs = std::filesystem;
using quor::bench::median;

constexpr double MB = 1e6;
constexpr double MEMORY_ALLOWANCE_MB = 250;

struct Input {
  const char* what;
  std::string source;  // lavfi's testsrc2 options
  std::string filters;
  int seconds;
  std::vector<std::string> encoder;
  int runs;
};

// H.264 + AAC in MP4, as ffmpeg writes it.
std::string make_input(const std::string& dir, const Input& input) {
  const std::string path = dir + "/in.mp4";
  const std::string duration = std::to_string(input.seconds);
  const std::string video = "testsrc2=" + input.source + ":duration=" + duration + input.filters;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video,
                                    "-f", "lavfi", "-i", "sine=duration=" + duration, "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p"};
  argv.insert(argv.end(), input.encoder.begin(), input.encoder.end());
  argv.insert(argv.end(), {"-c:a", "aac", path});
  quor::bench::run_peer(argv);
  return path;
}

// Static, so that it goes also when a failed run ends the program.
const quor::core::TempDir& bench_dir() {
  static const quor::core::TempDir dir("quor_media_bench_");
  return dir;
}

void compare(const Input& input) {
  const std::string in = make_input(bench_dir().path(), input);
  const double size_mb = static_cast<double>(fs::file_size(in)) / MB;
  const std::string ours_out = bench_dir().path() + "/ours";
  const std::string peer_out = bench_dir().path() + "/peer";
  const std::vector<std::string> ours = {QUOR_MEDIA_PROGRAM, "prepare", in, "--out", ours_out, "--quiet"};
  const std::vector<std::string> peer = {"sh", QUOR_SOURCE_DIR "/bench/quor_media_prepare_peer.sh", in, peer_out,
                                         "zerolatency"};

  std::vector<double> ours_wall, ours_cpu, ours_peak, peer_wall, peer_cpu, peer_peak;
  double load = 0;
  for (int i = 0; i < input.runs; ++i) {
    load += quor::bench::load_average() / input.runs;
    long peak = 0;
    auto cost = quor::bench::cost_of([&] { peak = quor::bench::child_peak_kb(ours); });
    if (!fs::exists(ours_out + "/summary.json")) {
      std::fprintf(stderr, "quor-media prepare wrote no summary\n");
      std::exit(1);
    }
    ours_wall.push_back(cost.wall_ms);
    ours_cpu.push_back(cost.cpu_ms);
    ours_peak.push_back(static_cast<double>(peak) * 1024 / MB);
    // One side's outputs on disk at a time.
    fs::remove_all(ours_out);
    cost = quor::bench::cost_of([&] { peak = quor::bench::tree_peak_kb(peer); });
    peer_wall.push_back(cost.wall_ms);
    peer_cpu.push_back(cost.cpu_ms);
    peer_peak.push_back(static_cast<double>(peak) * 1024 / MB);
    fs::remove_all(peer_out);
  }
  fs::remove(in);

  const double wall = median(ours_wall), peak = median(ours_peak);
  std::printf("%s, input %.0f MB, median of %d at load %.1f:\n", input.what, size_mb, input.runs, load);
  std::printf("  quor-media prepare %.1f s (CPU %.1f s), peak RSS %.0f MB (target <= %.0f MB: input + %.0f MB)\n",
              wall / 1e3, median(ours_cpu) / 1e3, peak, size_mb + MEMORY_ALLOWANCE_MB, MEMORY_ALLOWANCE_MB);
  std::printf("  ffmpeg script %.1f s (CPU %.1f s), largest program's peak RSS %.0f MB; wall ratio %.2f "
              "(target <= 1)\n",
              median(peer_wall) / 1e3, median(peer_cpu) / 1e3, median(peer_peak), wall / median(peer_wall));
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Noise keeps x264 at the bit rate asked.
  const std::string noise = ",noise=alls=25:allf=t";
  const std::vector<std::string> rate_20m = {"-b:v", "20M", "-maxrate", "20M", "-bufsize", "20M"};
  const std::vector<std::string> rate_120m = {"-b:v", "120M", "-maxrate", "120M", "-bufsize", "120M"};
  compare({"1 min 720p at 20 Mb/s", "size=1280x720:rate=25", noise, 60, rate_20m, 3});
  compare({"10 min 1080p at 4 Mb/s", "size=1920x1080:rate=30", "", 600,
           {"-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M"}, 1});
  compare({"1 min 1080p at 120 Mb/s (about 1 GB)", "size=1920x1080:rate=25", ",noise=alls=40:allf=t", 66,
           rate_120m, 1});
  return 0;
}

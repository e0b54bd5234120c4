// profile_media with rich facts on a 5 MB JPEG and a 20 MB MP4 (1080p H.264,
// index at the end) held in memory (goal: under 2 ms each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <variant>

#include "bench/bench_main.h"
#include "bench/bench_media.h"
#include "bench/peer_comparison.h"
#include "quor/core/bytes.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/core/value.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace {

using quor::core::Bytes;
using quor::core::Value;

const Value& jpeg() {
  static const Value v(quor::bench::photo_jpeg(2900, 2250, 95));
  return v;
}

const Value& mp4() {
  static const Value v = [] {
    quor::core::TempDir dir;
    const std::string path = dir.path() + "/in.mp4";
    quor::bench::write_h264_mp4(path, 10, ",noise=alls=30:allf=t",
                                {"-b:v", "16.5M", "-maxrate", "16.5M", "-bufsize", "16.5M"});
    return Value(quor::core::read_file(path));
  }();
  return v;
}

void profile(benchmark::State& state, const Value& media) {
  for (auto _ : state) {
    auto profile = quor::multimodal::utils::profile_media(media, true);
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(media.as_bytes().size()));
}

void BM_ProfileMediaJpeg5MB(benchmark::State& state) { profile(state, jpeg()); }
BENCHMARK(BM_ProfileMediaJpeg5MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProfileMediaMp420MB(benchmark::State& state) { profile(state, mp4()); }
BENCHMARK(BM_ProfileMediaMp420MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void report(const char* what, const Value& media) {
  std::vector<double> runs;
  quor::core::Mapping facts;
  for (int i = 0; i < 101; ++i) {
    runs.push_back(quor::bench::elapsed_ms([&] {
      auto profile = quor::multimodal::utils::profile_media(media, true);
      facts = std::visit([](const auto& p) { return p.to_debug_info(true); }, profile);
    }));
  }
  std::printf("%s (%.1f MB), median of 101: profile_media(rich) %.3f ms; %s\n", what, media.as_bytes().size() / 1e6,
              quor::bench::median(runs), quor::core::py_repr(Value(facts)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return quor::bench::run_benchmarks_then(argc, argv, [] {
    report("JPEG", jpeg());
    report("MP4", mp4());
  });
}

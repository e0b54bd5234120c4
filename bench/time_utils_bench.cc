// Timestamp normalisation of long transcripts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor/core/schema/multimodal.h"
#include "quor/multimodal/utils/time_utils.h"

namespace {

// Segments a model might write: a mix of absolute seconds and flat MMS, some
// with ends not after their starts.
std::vector<quor::core::AudioTranscript> make_transcript(std::int64_t segments) {
  std::vector<quor::core::AudioTranscript> out;
  out.reserve(static_cast<std::size_t>(segments));
  for (std::int64_t i = 0; i < segments; ++i) {
    const double start = static_cast<double>((i * 7) % 3600);
    const double end = i % 5 == 0 ? start : start + 105.0;
    out.push_back({.text = "segment " + std::to_string(i), .start_time = start, .end_time = end,
                   .lang_id = "en"});
  }
  return out;
}

void BM_NormalizeTranscriptTimestamps(benchmark::State& state) {
  const auto transcripts = make_transcript(state.range(0));
  for (auto _ : state) {
    auto out = quor::multimodal::utils::normalize_transcript_timestamps(
        transcripts, {.video_duration = 4000.0});
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NormalizeTranscriptTimestamps)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// The lenient reader of model replies on a 1 MB valid caption reply, beside
// nlohmann::json::parse of the same text; the median ratio of alternating runs
// is printed at the end (goal: within 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quor/core/lenient_json.h"
#include "quor/core/value.h"
#include "bench/bench_main.h"

namespace {

// A caption reply as models write it, grown to about 1 MB: captions with
// escapes and non-ASCII text, numbers, nested metadata.
const std::string& reply() {
  static const std::string text = [] {
    std::string out = "{\"captions\": [";
    for (int i = 0; out.size() < 900'000; ++i) {
      if (i) out += ", ";
      out += "\"Caption " + std::to_string(i) +
             ": a red \\\"tractor\\\" beside a barn at dusk, caf\\u00e9 sign, \xE2\x80\x94 field no. " +
             std::to_string(i * 7) + "\"";
    }
    out += "], \"metadata\": [";
    for (int i = 0; out.size() < 1'000'000; ++i) {
      if (i) out += ", ";
      out += "{\"id\": " + std::to_string(i) + ", \"score\": 0." + std::to_string(1000 + i) +
             ", \"ok\": true, \"tags\": [\"a\", \"b\", null]}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_ParseLenientJson(benchmark::State& state) {
  for (auto _ : state) {
    quor::core::Value v = quor::core::parse_lenient_json(reply());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().size()));
}
BENCHMARK(BM_ParseLenientJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(reply());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

template <class F>
double millis(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Median of alternating runs, so both sides see the same machine load.
void report_ratio() {
  std::vector<double> ours;
  std::vector<double> peer;
  for (int i = 0; i < 21; ++i) {
    ours.push_back(millis([] { benchmark::DoNotOptimize(quor::core::parse_lenient_json(reply())); }));
    peer.push_back(millis([] { benchmark::DoNotOptimize(nlohmann::json::parse(reply())); }));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(peer.begin(), peer.end());
  const double a = ours[ours.size() / 2];
  const double b = peer[peer.size() / 2];
  std::printf("%.1f kB valid reply, median of 21: parse_lenient_json %.2f ms, nlohmann::json::parse %.2f ms, ratio %.2f\n",
              reply().size() / 1000.0, a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  return quor::bench::run_benchmarks_then(argc, argv, report_ratio);
}

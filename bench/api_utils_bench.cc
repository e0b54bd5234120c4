// Key-whitelist redaction of a large nested configuration mapping, beside a
// plain copy of the same data (the least any redacted copy costs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "quor/core/value.h"
#include "quor/multimodal/utils/api_utils.h"

namespace {

using quor::core::List;
using quor::core::Mapping;
using quor::core::Value;

// About `leaves` leaf values in nested mappings and lists: whitelisted keys
// that are entered, secrets that are masked, lists that are walked.
Value make_config(std::int64_t leaves) {
  List groups;
  for (std::int64_t g = 0; g < leaves / 10; ++g) {
    const std::string id = std::to_string(g);
    Mapping config{{"model", "gpt-4o-mini"},
                   {"api_key", "sk-" + id + "-abcdefghijklmnopqrstuvwxyz"},
                   {"temperature", 0.2},
                   {"system_template", "You describe images in one sentence, group " + id}};
    List routes{Mapping{{"modality", "image"}, {"secret", "s-" + id}},
                Mapping{{"model_id", "google/gemini-2.5-flash"}, {"password", "p-" + id}}};
    groups.emplace_back(Mapping{{"config", std::move(config)}, {"route_mapping", std::move(routes)}});
  }
  return Value(Mapping{{"preset", "bench"}, {"route_mapping", std::move(groups)}});
}

void report(benchmark::State& state, const Value& data) {
  const auto bytes = static_cast<std::int64_t>(data.to_json().dump().size());
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_RedactSensitiveData(benchmark::State& state) {
  const Value data = make_config(state.range(0));
  for (auto _ : state) {
    Value out = quor::multimodal::utils::redact_sensitive_data(data);
    benchmark::DoNotOptimize(out);
  }
  report(state, data);
}

void BM_PlainCopy(benchmark::State& state) {
  const Value data = make_config(state.range(0));
  for (auto _ : state) {
    Value out = data;
    benchmark::DoNotOptimize(out);
  }
  report(state, data);
}

// 35,000 leaves make about 1 MB of JSON.
BENCHMARK(BM_RedactSensitiveData)
    ->Arg(10'000)
    ->Arg(35'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PlainCopy)
    ->Arg(10'000)
    ->Arg(35'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// The main of a benchmark program: Google Benchmark's rows, then the
// program's own report (a comparison printed from alternating runs).
#pragma once

#include <benchmark/benchmark.h>

namespace quor::bench {

template <class Report>
int run_benchmarks_then(int argc, char** argv, Report&& report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  return 0;
}

}  // namespace quor::bench

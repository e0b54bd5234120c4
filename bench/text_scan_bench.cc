// Scans over 90 KB texts: a find-all loop of core::Regex (tagged timestamps,
// few groups, and words, many short matches) and core::py_strip, whose cost
// should not grow with the length of what lies between the ends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "quor/core/regex.h"
#include "quor/core/text.h"

namespace {

using quor::core::Regex;

constexpr std::size_t kTextSize = 90 * 1024;

// A transcript-like answer: words (some not ASCII) each between two
// "<|12.34|>" time tags.
const std::string& tagged_text() {
  static const std::string text = [] {
    std::string out;
    char entry[64];
    for (int i = 0; out.size() < kTextSize; ++i) {
      std::snprintf(entry, sizeof entry, "<|%.2f|>%s%d<|%.2f|> ", i * 0.4, i % 7 ? "word" : "Wörter", i, i * 0.4 + 0.3);
      out += entry;
    }
    return out;
  }();
  return text;
}

template <class Scan>
void find_all(benchmark::State& state, const char* pattern, Scan scan) {
  const Regex regex(pattern);
  const std::string& text = tagged_text();
  std::size_t found = 0;
  for (auto _ : state) {
    found = scan(regex, text);
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = double(found);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::size_t scan_returning_matches(const Regex& regex, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; auto match = regex.search(text, pos); ++n)
    pos = match->end() > match->start() ? match->end() : match->end() + 1;
  return n;
}

std::size_t scan_into_one_match(const Regex& regex, const std::string& text) {
  std::size_t n = 0;
  Regex::Match match;
  for (std::size_t pos = 0; regex.search(text, pos, match); ++n)
    pos = match.end() > match.start() ? match.end() : match.end() + 1;
  return n;
}

constexpr const char* kTimeTag = R"(<\|(\d+)\.(\d+)\|>)";
constexpr const char* kWord = R"(\w+)";

void BM_RegexFindAllTimeTags(benchmark::State& state) { find_all(state, kTimeTag, scan_returning_matches); }
BENCHMARK(BM_RegexFindAllTimeTags)->Unit(benchmark::kMicrosecond);
void BM_RegexFindAllTimeTagsOneMatch(benchmark::State& state) { find_all(state, kTimeTag, scan_into_one_match); }
BENCHMARK(BM_RegexFindAllTimeTagsOneMatch)->Unit(benchmark::kMicrosecond);
void BM_RegexFindAllWords(benchmark::State& state) { find_all(state, kWord, scan_returning_matches); }
BENCHMARK(BM_RegexFindAllWords)->Unit(benchmark::kMicrosecond);
void BM_RegexFindAllWordsOneMatch(benchmark::State& state) { find_all(state, kWord, scan_into_one_match); }
BENCHMARK(BM_RegexFindAllWordsOneMatch)->Unit(benchmark::kMicrosecond);

void BM_PyStrip(benchmark::State& state) {
  const std::string text = "  \u3000" + tagged_text() + " \n\u00a0 ";
  for (auto _ : state) benchmark::DoNotOptimize(quor::core::py_strip(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PyStrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

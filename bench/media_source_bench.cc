// Media source resolution: get_media_binary on 5 MB of in-memory JPEG bytes
// (one libmagic check on a reused per-thread database, no copy of the bytes),
// and a 100 MB HTTP download from loopback timed beside `curl -o /dev/null`
// of the same URL in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quor/core/bytes.h"
#include "quor/core/process.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/utils/media_utils.h"
#include "quor/multimodal/utils/source_utils.h"
#include "quor/testing/loopback_server.h"
#include "bench/bench_main.h"

namespace {

using quor::core::Bytes;

// A JFIF header, 5 MB of incompressible scan data and the end marker: what
// libmagic reads of a large camera JPEG.
Bytes make_jpeg(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(&data[i], &r, 8);
  }
  const unsigned char header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I', 'F',
                                  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::memcpy(data.data(), header, sizeof header);
  data[size - 2] = static_cast<char>(0xFF);
  data[size - 1] = static_cast<char>(0xD9);
  return Bytes(std::move(data));
}

void BM_GetMediaBinaryJpegBytes(benchmark::State& state) {
  const Bytes jpeg = make_jpeg(5 * 1024 * 1024);
  const quor::core::Value source(jpeg);
  for (auto _ : state) {
    auto result = quor::core::syncify(quor::multimodal::utils::get_media_binary(source));
    if (!result.media.same_storage(jpeg)) state.SkipWithError("the bytes were copied");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(jpeg.size()));
}
BENCHMARK(BM_GetMediaBinaryJpegBytes)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr std::size_t kDownloadSize = 100 * 1024 * 1024;

quor::testing::LoopbackServer& download_server() {
  static quor::testing::LoopbackServer server;
  static const bool routed = [] {
    server.respond("GET", "/large.bin", 200, std::string(kDownloadSize, 'x'), "application/octet-stream");
    return true;
  }();
  (void)routed;
  return server;
}

void BM_GetFileFromUrl100MB(benchmark::State& state) {
  const std::string url = download_server().url("/large.bin");
  for (auto _ : state) {
    auto body = quor::core::syncify(quor::multimodal::utils::get_file_from_url(url, 120));
    if (!body || body->size() != kDownloadSize) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDownloadSize));
}
BENCHMARK(BM_GetFileFromUrl100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_CurlPeer100MB(benchmark::State& state) {
  const std::string url = download_server().url("/large.bin");
  for (auto _ : state) {
    const auto result = quor::core::run_process({"curl", "-sS", "-o", "/dev/null", "--", url});
    if (result.exit_code != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDownloadSize));
}
BENCHMARK(BM_CurlPeer100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// Median of alternating runs, so both sides see the same machine load.
void report_download_ratio() {
  const std::string url = download_server().url("/large.bin");
  std::vector<double> ours;
  std::vector<double> curl;
  for (int i = 0; i < 7; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto body = quor::core::syncify(quor::multimodal::utils::get_file_from_url(url, 120));
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    quor::core::run_process({"curl", "-sS", "-o", "/dev/null", "--", url});
    curl.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!body || body->size() != kDownloadSize) std::fprintf(stderr, "download failed\n");
  }
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  const double a = ours[ours.size() / 2];
  const double b = curl[curl.size() / 2];
  std::printf("100 MB loopback download, median of 7: get_file_from_url %.1f ms, curl -o /dev/null %.1f ms, ratio %.2f\n",
              a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  return quor::bench::run_benchmarks_then(argc, argv, report_download_ratio);
}

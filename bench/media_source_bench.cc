// Media source resolution: get_media_binary on 5 MB of in-memory JPEG bytes
// (one libmagic check on a reused per-thread database, no copy of the bytes),
// and a 100 MB HTTP download from loopback timed beside `curl -o /dev/null`
// of the same URL in the same run, in this process and as whole processes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "bench/peer_comparison.h"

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

constexpr const char* kDownloadOnceFlag = "--download-once";

// Downloads the URL once, as a process of its own, for the whole-process row.
int download_once(const char* url) {
  auto body = quor::core::syncify(quor::multimodal::utils::get_file_from_url(url, 120));
  return body && body->size() == kDownloadSize ? 0 : 1;
}

void report_download_ratios() {
  const std::string url = download_server().url("/large.bin");
  const std::vector<quor::bench::Peer> curl{{"curl -o /dev/null", {"curl", "-sS", "-o", "/dev/null", "--", url}}};
  quor::bench::report_peer_ratios("100 MB loopback download", "get_file_from_url", curl, 9, [&] {
    auto body = quor::core::syncify(quor::multimodal::utils::get_file_from_url(url, 120));
    if (!body || body->size() != kDownloadSize) std::fprintf(stderr, "download failed\n");
  });
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  quor::bench::report_peer_ratios("100 MB loopback download, whole processes", "this program downloading once",
                                  curl, 9, [&] { quor::bench::run_peer({self, kDownloadOnceFlag, url}); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kDownloadOnceFlag) == 0) return download_once(argv[2]);
  return quor::bench::run_benchmarks_then(argc, argv, report_download_ratios);
}

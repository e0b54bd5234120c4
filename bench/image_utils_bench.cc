// resize_image of a 4000x3000 camera-sized JPEG to cover 1024x1024 (1366x1024
// out), beside `vipsthumbnail -s 1366x1024!` on the same file in the same run
// (goal: ratio at most 1.0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>
#include <vips/vips8>

#include "bench/bench_main.h"
#include "bench/bench_media.h"
#include "bench/peer_comparison.h"
#include "quor/core/bytes.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/image_utils.h"

namespace {

using quor::core::Bytes;

struct Input {
  quor::core::TempDir dir;
  Bytes jpeg = quor::bench::photo_jpeg(4000, 3000);
  std::string path = dir.path() + "/in.jpg";
  std::string out = dir.path() + "/out.jpg";
  Input() { quor::core::write_file(path, jpeg); }
};

const Input& input() {
  static const Input in;
  return in;
}

void BM_ResizeImageCover1024(benchmark::State& state) {
  for (auto _ : state) {
    Bytes resized = quor::multimodal::utils::resize_image(input().jpeg, 1024, 1024);
    benchmark::DoNotOptimize(resized);
  }
}
BENCHMARK(BM_ResizeImageCover1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

std::vector<std::string> vipsthumbnail_peer() {
  return {"vipsthumbnail", "-s", "1366x1024!", "-o", input().out, "--", input().path};
}

void BM_VipsthumbnailPeer(benchmark::State& state) {
  for (auto _ : state) quor::bench::run_peer(vipsthumbnail_peer());
}
BENCHMARK(BM_VipsthumbnailPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return quor::bench::run_benchmarks_then(argc, argv, [] {
    const Bytes check = quor::multimodal::utils::resize_image(input().jpeg, 1024, 1024);
    vips::VImage out = vips::VImage::new_from_buffer(check.data(), check.size(), "");
    std::printf("input: %.2f MB JPEG 4000x3000; resize_image gives %dx%d\n", input().jpeg.size() / 1e6, out.width(),
                out.height());
    quor::bench::report_peer_ratio(
        "4000x3000 JPEG to cover 1024x1024", "resize_image", "vipsthumbnail -s 1366x1024!", vipsthumbnail_peer(), 21,
        [] { benchmark::DoNotOptimize(quor::multimodal::utils::resize_image(input().jpeg, 1024, 1024)); });
  });
}

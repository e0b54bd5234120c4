// Mono FLAC conversion beside sox doing the same job on the same input, and
// duration of a long FLAC (header only).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/sndfile_memory.h"

namespace {

using quor::core::Bytes;
using quor::multimodal::utils::detail::SndfileWriter;

Bytes make_audio(int format, int channels, int rate, int seconds) {
  SndfileWriter writer(format, channels, rate);
  std::vector<double> chunk(static_cast<std::size_t>(rate * channels));
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < rate; ++i)
      for (int c = 0; c < channels; ++c)
        chunk[static_cast<std::size_t>(i * channels + c)] = 0.3 * std::sin(2 * M_PI * (220 + 110 * c) * i / rate);
    writer.write_frames(chunk.data(), rate);
  }
  return writer.finish();
}

const Bytes& ten_minute_wav() {
  static const Bytes wav = make_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 600);
  return wav;
}

void BM_ConvertAudioToMonoFlac(benchmark::State& state) {
  const Bytes& wav = ten_minute_wav();
  for (auto _ : state) benchmark::DoNotOptimize(quor::multimodal::utils::convert_audio_to_mono_flac(wav));
}
BENCHMARK(BM_ConvertAudioToMonoFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxMonoFlac(benchmark::State& state) {
  quor::core::TempDir dir;
  const std::string in = dir.path() + "/in.wav";
  const std::string out = dir.path() + "/out.flac";
  quor::core::write_file(in, ten_minute_wav());
  for (auto _ : state) {
    auto result = quor::core::run_process({"sox", in, "-c", "1", "-b", "24", out});
    if (result.exit_code != 0) state.SkipWithError("sox failed");
  }
}
BENCHMARK(BM_SoxMonoFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAudioDurationOneHourFlac(benchmark::State& state) {
  static const Bytes flac = make_audio(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, 3600);
  for (auto _ : state) benchmark::DoNotOptimize(quor::multimodal::utils::get_audio_duration(flac));
}
BENCHMARK(BM_GetAudioDurationOneHourFlac)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The Whisper upload-size reduction on a 40-minute 44.1 kHz stereo WAV beside
// sox doing the same job (16 kHz, one channel, 16-bit FLAC) in the same run,
// its peak memory in a process of its own, and the Qwen3-ASR answer parser on
// tagged answers of growing length.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quor/core/process.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "quor/multimodal/utils/sndfile_memory.h"

namespace {

namespace asr = quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr;
using quor::core::Bytes;

constexpr const char* kPeakRssFlag = "--reduce-peak-rss";

// Two tones over white-ish noise: nothing a FLAC encoder finds trivially.
Bytes forty_minute_wav() {
  const int rate = 44100, seconds = 2400;
  quor::multimodal::utils::detail::SndfileWriter writer(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate);
  std::vector<double> chunk(static_cast<std::size_t>(rate) * 2);
  unsigned state = 1;
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < rate; ++i) {
      state = state * 1664525u + 1013904223u;
      double hiss = 0.02 * (double(state >> 8) / double(1u << 24) - 0.5);
      chunk[2 * i] = 0.3 * std::sin(2 * M_PI * 220 * i / rate) + hiss;
      chunk[2 * i + 1] = 0.3 * std::sin(2 * M_PI * 330 * i / rate) - hiss;
    }
    writer.write_frames(chunk.data(), rate);
  }
  return writer.finish();
}

const std::string& wav_path() {
  static quor::core::TempDir dir;
  static const std::string path = [] {
    std::string p = dir.path() + "/in.wav";
    quor::core::write_file(p, forty_minute_wav());
    return p;
  }();
  return path;
}

asr::ASRBasedOpenAIAudioToText& whisper() {
  static asr::ASRBasedOpenAIAudioToText converter({.api_key = "unused", .base_url = "http://127.0.0.1:9/v1"});
  return converter;
}

void BM_ReduceFileSize40MinStereo(benchmark::State& state) {
  const Bytes wav = quor::core::read_file(wav_path());
  for (auto _ : state) benchmark::DoNotOptimize(whisper()._reduce_file_size(wav));
  state.counters["wav_MiB"] = double(wav.size()) / 1048576;
}
BENCHMARK(BM_ReduceFileSize40MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sox16kMonoFlac40MinStereo(benchmark::State& state) {
  const std::string out = wav_path() + ".flac";
  for (auto _ : state) {
    auto result = quor::core::run_process({"sox", wav_path(), "-r", "16000", "-c", "1", "-b", "16", out});
    if (result.exit_code != 0) state.SkipWithError("sox failed");
  }
}
BENCHMARK(BM_Sox16kMonoFlac40MinStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs the reduction once in a child process of this program and reports
// that process's peak resident size against the WAV's size (goal: under 3).
void BM_ReduceFileSizePeakRss(benchmark::State& state) {
  for (auto _ : state) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto result = quor::core::run_process({self, kPeakRssFlag, wav_path()});
    if (result.exit_code != 0) {
      state.SkipWithError("child failed");
      return;
    }
    double peak_bytes = std::stod(result.out) * 1024;
    state.counters["peak_rss_over_wav"] = peak_bytes / double(quor::core::read_file(wav_path()).size());
  }
}
BENCHMARK(BM_ReduceFileSizePeakRss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string tagged_answer(int words) {
  std::string text = "<|language|>English<|text|>";
  std::string stamps = "<|timestamps|>";
  char entry[96];
  for (int i = 0; i < words; ++i) {
    double start = i * 0.4 + (i % 50 == 0 ? 2.5 : 0.0);
    std::snprintf(entry, sizeof entry, "<|%.2f|>word%d<|%.2f|> ", start, i, start + 0.3);
    stamps += entry;
    text += "word" + std::to_string(i) + ' ';
  }
  return text + stamps;
}

void BM_ParseQwenResponse(benchmark::State& state) {
  static const asr::ASRBasedQwenAudioToText qwen({});
  const std::string answer = tagged_answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qwen._parse_qwen_response(answer));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseQwenResponse)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// The process's own peak resident size in KiB. ru_maxrss would not do: a
// spawned child's starts from its parent's before the exec.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

int peak_rss_child(const char* path) {
  benchmark::DoNotOptimize(whisper()._reduce_file_size(quor::core::read_file(path)));
  std::printf("%ld\n", peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kPeakRssFlag) == 0) return peak_rss_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

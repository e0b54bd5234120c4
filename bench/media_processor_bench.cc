// The GStreamer processors beside ffmpeg doing the same job on the same
// 10-minute 720p H.264 + AAC MP4, made here: process() on an in-memory
// attachment (staging, run, read-back and clean-up included) against the
// ffmpeg command on a file already on disk. Prints each median and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quor/core/process.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/testing/media_fixtures.h"

namespace {

namespace processor = quor::multimodal::media_toolkit::processor;
using quor::inference::Attachment;

constexpr int RUNS = 3;

double median_seconds(const std::function<void()>& job) {
  std::vector<double> times;
  for (int i = 0; i < RUNS; ++i) {
    const auto start = std::chrono::steady_clock::now();
    job();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[RUNS / 2];
}

void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  quor::core::ProcessResult r = quor::core::run_process(argv, {.timeout_seconds = 3600});
  if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

void compare(const char* name, processor::BaseGstreamerProcessor& p, const std::shared_ptr<Attachment>& input,
             const quor::core::Options& options, const std::vector<std::string>& peer) {
  const double ours = median_seconds([&] { quor::core::syncify(p.process(input, options)); });
  const double theirs = median_seconds([&] { ffmpeg(peer); });
  std::printf("%-22s process %8.2f s   ffmpeg %8.2f s   ratio %.2fx\n", name, ours, theirs, ours / theirs);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::printf("making a 10-minute 720p H.264 + AAC MP4...\n");
  std::fflush(stdout);
  quor::core::Bytes video = quor::testing::make_video_mp4(600, 1280, 720, 25, true);
  quor::core::TempDir dir;
  const std::string in = dir.path() + "/in.mp4";
  quor::core::write_file(in, video);
  auto input = Attachment::from_bytes(video, "in.mp4");
  std::printf("input: %.1f MB, %d runs each (medians)\n", static_cast<double>(video.size()) / 1e6, RUNS);

  const quor::core::Mapping long_runs{{"timeout", 3600}};
  processor::GstAudioExtractionProcessor extract(
      {{"config", quor::core::Value(quor::core::Mapping{{"timeout", 3600}, {"output_format", "wav"}})}});
  compare("extract to WAV", extract, input, {}, {"-i", in, "-vn", dir.path() + "/out.wav"});

  processor::GstFrameSamplingProcessor sample({{"config", quor::core::Value(long_runs)}, {"target_fps", 1}});
  compare("sample at 1 fps", sample, input, {},
          {"-i", in, "-r", "1", "-c:v", "libx264", "-preset", "ultrafast", dir.path() + "/out_fps.mp4"});

  processor::GstVideoClipProcessor clip({{"config", quor::core::Value(long_runs)}});
  clip.set_windows({{300, 330}});
  compare("clip 30 s", clip, input, {},
          {"-ss", "300", "-to", "330", "-i", in, "-c:v", "libx264", "-preset", "ultrafast", dir.path() + "/out_clip.mp4"});
  return 0;
}

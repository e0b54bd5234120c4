// The GStreamer processors beside ffmpeg doing the same job on the same
// 10-minute 720p H.264 + AAC MP4, made here: process() on an in-memory
// attachment (staging, run, read-back and clean-up included) against the
// ffmpeg command on a file already on disk, in alternating runs.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_media.h"
#include "bench/peer_comparison.h"
#include "quor/core/task.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"

namespace {

namespace processor = quor::multimodal::media_toolkit::processor;
using quor::core::Mapping;
using quor::core::Value;

constexpr int RUNS = 3;

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void compare(const char* what, const char* peer_name, processor::BaseGstreamerProcessor& p,
             const quor::inference::AttachmentPtr& input, const std::vector<std::string>& peer) {
  quor::bench::report_peer_ratio(what, "process", peer_name, peer, RUNS, [&] { quor::core::syncify(p.process(input)); });
  std::fflush(stdout);
}

}  // namespace

int main() {
  const quor::bench::LongVideo video = quor::bench::long_720p_video();
  const quor::core::TempDir& dir = video.dir;
  const std::string& in = video.path;
  const quor::inference::AttachmentPtr& input = video.attachment;

  processor::GstAudioExtractionProcessor extract(
      {{"config", Value(Mapping{{"timeout", 3600}, {"output_format", "wav"}})}});
  compare("audio to WAV", "ffmpeg -i in.mp4 -vn out.wav", extract, input, ffmpeg({"-i", in, "-vn", dir.path() + "/a.wav"}));

  processor::GstFrameSamplingProcessor sample({{"config", Value(Mapping{{"timeout", 3600}})}, {"target_fps", 1}});
  compare("1 fps sampling", "ffmpeg -i in.mp4 -r 1 -c:v libx264 -preset ultrafast out.mp4", sample, input,
          ffmpeg({"-i", in, "-r", "1", "-c:v", "libx264", "-preset", "ultrafast", dir.path() + "/f.mp4"}));

  processor::GstVideoClipProcessor clip({{"config", Value(Mapping{{"timeout", 3600}})}});
  clip.set_windows({{300, 330}});
  compare("30 s clip", "ffmpeg -ss 300 -to 330 -i in.mp4 -c:v libx264 -preset ultrafast out.mp4", clip, input,
          ffmpeg({"-ss", "300", "-to", "330", "-i", in, "-c:v", "libx264", "-preset", "ultrafast",
                  dir.path() + "/c.mp4"}));
  return 0;
}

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

// The extraction, whose ratio has a target, gets more runs.
constexpr int RUNS = 3;
constexpr int EXTRACTION_RUNS = 7;

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void compare(const char* what, processor::BaseGstreamerProcessor& p, const quor::inference::AttachmentPtr& input,
             const std::vector<quor::bench::Peer>& peers, int runs = RUNS) {
  quor::bench::report_peer_ratios(what, "process", peers, runs, [&] { quor::core::syncify(p.process(input)); });
}

}  // namespace

int main() {
  const quor::bench::LongVideo video = quor::bench::long_720p_video();
  const quor::core::TempDir& dir = video.dir;
  const std::string& in = video.path;
  const quor::inference::AttachmentPtr& input = video.attachment;

  // Beside each plain command, one with our output's settings: the
  // decoder's 32-bit float samples, and the x264 tuning the processors fix.
  processor::GstAudioExtractionProcessor extract(
      {{"config", Value(Mapping{{"timeout", 3600}, {"output_format", "wav"}})}});
  const std::string wav = dir.path() + "/a.wav";
  compare("audio to WAV", extract, input,
          {{"ffmpeg -i in.mp4 -vn out.wav", ffmpeg({"-i", in, "-vn", wav})},
           {"ffmpeg -i in.mp4 -vn -c:a pcm_f32le out.wav", ffmpeg({"-i", in, "-vn", "-c:a", "pcm_f32le", wav})}},
          EXTRACTION_RUNS);

  processor::GstFrameSamplingProcessor sample({{"config", Value(Mapping{{"timeout", 3600}})}, {"target_fps", 1}});
  const std::string sampled = dir.path() + "/f.mp4";
  const std::vector<std::string> sample_args{"-i", in, "-r", "1", "-c:v", "libx264", "-preset", "ultrafast"};
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  compare("1 fps sampling", sample, input,
          {{"ffmpeg -i in.mp4 -r 1 -c:v libx264 -preset ultrafast out.mp4", ffmpeg(with(sample_args, {sampled}))},
           {"ffmpeg -i in.mp4 -r 1 -c:v libx264 -preset ultrafast -tune zerolatency -c:a copy out.mp4",
            ffmpeg(with(sample_args, {"-tune", "zerolatency", "-c:a", "copy", sampled}))}});

  processor::GstVideoClipProcessor clip({{"config", Value(Mapping{{"timeout", 3600}})}});
  clip.set_windows({{300, 330}});
  const std::string clipped = dir.path() + "/c.mp4";
  const std::vector<std::string> clip_args{"-ss", "300", "-to", "330", "-i", in, "-c:v", "libx264", "-preset",
                                           "ultrafast"};
  compare("30 s clip", clip, input,
          {{"ffmpeg -ss 300 -to 330 -i in.mp4 -c:v libx264 -preset ultrafast out.mp4", ffmpeg(with(clip_args, {clipped}))},
           {"ffmpeg -ss 300 -to 330 -i in.mp4 -c:v libx264 -preset ultrafast -tune zerolatency out.mp4",
            ffmpeg(with(clip_args, {"-tune", "zerolatency", clipped}))}});
  return 0;
}

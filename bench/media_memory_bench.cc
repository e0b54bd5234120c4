// Peak memory of the GStreamer processors beside ffmpeg doing the same job on
// the same 10 s 4K H.264 + AAC MP4, made here. Each side runs as a child
// process (ours: this program with --child), in alternating runs, and its own
// VmHWM is compared; the target is ours <= 1.2x ffmpeg's.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/peer_comparison.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/multimodal/media_toolkit/processor/processor.h"
#include "quor/testing/media_fixtures.h"

namespace {

namespace processor = quor::multimodal::media_toolkit::processor;
using quor::core::Mapping;
using quor::core::Value;

constexpr int RUNS = 3;
constexpr double TARGET_RATIO = 1.2;

// One job of a child: the processor's whole process() call on the file read
// into an attachment, as a caller would make it.
int run_child(const std::string& job, const std::string& path) {
  const auto input = quor::inference::Attachment::from_bytes(quor::core::read_file(path), "in.mp4");
  const Value config(Mapping{{"timeout", 3600}});
  std::shared_ptr<processor::BaseGstreamerProcessor> p;
  if (job == "sample") {
    p = std::make_shared<processor::GstFrameSamplingProcessor>(quor::core::Options{{"config", config}, {"target_fps", 1}});
  } else if (job == "extract") {
    p = std::make_shared<processor::GstAudioExtractionProcessor>(
        quor::core::Options{{"config", Value(Mapping{{"timeout", 3600}, {"output_format", "wav"}})}});
  } else {
    auto clip = std::make_shared<processor::GstVideoClipProcessor>(quor::core::Options{{"config", config}});
    clip->set_windows({{2, 5}});
    p = clip;
  }
  const auto out = std::get<quor::inference::AttachmentPtr>(quor::core::syncify(p->process(input)));
  return out != input && !out->data.empty() ? 0 : 1;
}

std::string self_path() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : "";
}

std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void compare(const std::string& job, const std::string& in, const char* peer_name,
             const std::vector<std::string>& peer) {
  std::vector<double> ours, theirs;
  for (int i = 0; i < RUNS; ++i) {
    ours.push_back(static_cast<double>(quor::bench::child_peak_kb({self_path(), "--child", job, in})) / 1024);
    theirs.push_back(static_cast<double>(quor::bench::child_peak_kb(peer)) / 1024);
  }
  const double a = quor::bench::median(ours), b = quor::bench::median(theirs);
  std::printf("%s, peak RSS median of %d: process %.0f MB, `%s` %.0f MB, ratio %.2f (target <= %.1f), load %s\n",
              job.c_str(), RUNS, a, peer_name, b, a / b, TARGET_RATIO, load_average().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return run_child(argv[2], argv[3]);
  quor::core::TempDir dir;
  const std::string in = dir.path() + "/in.mp4";
  quor::core::write_file(in, quor::testing::make_video_mp4(10, 3840, 2160, 30, true));
  std::printf("input: 10 s 4K H.264 + AAC, load %s\n", load_average().c_str());
  // Each child reopens stdout, which would write out a copy of anything still buffered.
  std::fflush(stdout);
  const std::string out = dir.path() + "/out";
  compare("sample", in, "ffmpeg -i in.mp4 -r 1 -c:v libx264 -preset ultrafast -tune zerolatency -c:a copy out.mp4",
          ffmpeg({"-i", in, "-r", "1", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-c:a",
                  "copy", out + ".mp4"}));
  compare("extract", in, "ffmpeg -i in.mp4 -vn out.wav", ffmpeg({"-i", in, "-vn", out + ".wav"}));
  compare("clip", in,
          "ffmpeg -ss 2 -to 5 -i in.mp4 -c:v libx264 -preset ultrafast -tune zerolatency -c:a copy out.mp4",
          ffmpeg({"-ss", "2", "-to", "5", "-i", in, "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                  "-c:a", "copy", out + ".mp4"}));
  return 0;
}

// Profiles the image named on the command line, prints what it found, and
// builds a segmenter as an application would.
#include <cstdio>
#include <exception>
#include <variant>

#include "quor/core/tempfile.h"
#include "quor/multimodal/media_toolkit/package.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace utils = quor::multimodal::utils;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const auto profile = utils::profile_media(quor::core::Value(quor::core::read_file(argv[1])), true);
    const auto& image = std::get<utils::ImageMediaProfile>(profile);
    std::printf("%s %lldx%lld\n", image.mime_type.c_str(), static_cast<long long>(image.width.value_or(0)),
                static_cast<long long>(image.height.value_or(0)));
    const quor::multimodal::media_toolkit::FixedDurationSegmenter segmenter({10.0, 5.0});
    std::printf("segments of %zu durations\n", segmenter.segment_durations().size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}

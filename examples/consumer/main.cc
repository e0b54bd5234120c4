// Profiles the image named on the command line and prints what it found.
#include <cstdio>
#include <exception>
#include <variant>

#include "quor/core/tempfile.h"
#include "quor/multimodal/utils/media_profiler.h"

namespace utils = quor::multimodal::utils;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const auto profile = utils::profile_media(quor::core::Value(quor::core::read_file(argv[1])), true);
    const auto& image = std::get<utils::ImageMediaProfile>(profile);
    std::printf("%s %lldx%lld\n", image.mime_type.c_str(), static_cast<long long>(image.width.value_or(0)),
                static_cast<long long>(image.height.value_or(0)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}

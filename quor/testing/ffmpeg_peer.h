// ffmpeg, the peer tool media outputs are compared with, run on media made in
// a test. Every call raises RuntimeError with ffmpeg's message when it fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::testing {

// Runs `ffmpeg -nostdin -v error -y <args> <out>` and returns the bytes it
// wrote to <out>, a private temporary file named with `output_suffix`.
core::Bytes run_ffmpeg(const std::vector<std::string>& args, std::string_view output_suffix);

}  // namespace quor::testing

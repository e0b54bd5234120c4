#include "quor/testing/ffmpeg_peer.h"

#include "quor/core/exceptions.h"
#include "quor/core/process.h"
#include "quor/core/tempfile.h"

namespace quor::testing {

core::Bytes run_ffmpeg(const std::vector<std::string>& args, std::string_view output_suffix) {
  core::TempFile out(output_suffix);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.path());
  const core::ProcessResult r = core::run_process(argv, {.timeout_seconds = 300});
  if (r.exit_code != 0) throw core::RuntimeError("ffmpeg failed: " + r.err);
  return out.read();
}

}  // namespace quor::testing

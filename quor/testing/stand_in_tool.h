// A stand-in for an outside program, for tests that must not run the real one.
// Not for use from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/tempfile.h"

namespace quor::testing {

// An executable POSIX shell script in a private folder. Each run first records
// its arguments, environment and working directory, then runs `body`, in which "$@" holds
// the arguments as given. The folder goes away with the object.
class StandInTool {
 public:
  explicit StandInTool(std::string_view body = {}, std::string_view name = "tool");

  const std::string& path() const noexcept { return path_; }
  // The private folder that holds the script; the body may keep files there.
  const std::string& folder() const noexcept { return dir_.path(); }

  bool ran() const;
  // Of the last run: the arguments after the program name (each kept whole,
  // line breaks included), and the working directory with links resolved.
  std::vector<std::string> last_args() const;
  std::string last_working_dir() const;
  // Of the last run: the value of an environment variable, absent when unset.
  std::optional<std::string> last_env(std::string_view name) const;

 private:
  core::TempDir dir_;
  std::string path_;
};

}  // namespace quor::testing

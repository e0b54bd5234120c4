// The library's log during one run: shown on standard error from the level
// the command line asks for, and its failures kept for the command to report.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quor/core/logging.h"

namespace quor::cli {

// The text without GStreamer's debug details (". Debug: ..." after a
// "GStreamer pipeline failed: ..." message): the source file and element
// path mean nothing to a user.
std::string without_gstreamer_debug(std::string text);

// Installs its handlers on the root logger while alive. Verbosity 0 shows
// errors only, without GStreamer's debug details; 1 shows INFO and up, 2
// DEBUG and up, both as the library wrote them. Failures (a record at ERROR
// or above, or at WARNING carrying an error) are kept whatever is shown.
// The handlers may be called from any thread.
class LibraryLog {
 public:
  explicit LibraryLog(int verbosity);
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  // The reason of the last failure logged: the text of the error it
  // carries, else its message. Absent when none was logged.
  std::optional<std::string> last_failure() const;

 private:
  class Shown;
  class Failures;
  std::shared_ptr<Shown> shown_;
  std::shared_ptr<Failures> failures_;
};

}  // namespace quor::cli

// The folder prepare writes into, changed only by a finished run: outputs
// are written into a private staging folder inside it and moved into place,
// summary.json last, once every step has finished. A run that does not
// finish (a failure, a cancel) removes its staging folder, and the folder
// too when it made it, so the folder is as it was before. One instance
// serves one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::cli {

inline constexpr std::string_view SUMMARY_FILE = "summary.json";

class OutputFolder {
 public:
  // Creates the folder (and its parents) when missing, and the staging
  // folder in it. Without `force`, a summary already there is refused
  // (OSError): it marks a finished run. OSError or PermissionError when a
  // folder cannot be made.
  OutputFolder(std::string path, bool force);
  // Unless finished: removes the staging folder and every folder made here.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // A processor's output name cut to its last path component, so nothing is
  // written outside the folder, with its suffix replaced by `extension` (the
  // attachment's) where they differ; ValueError when no usable name is left.
  static std::string output_name(std::string_view name, std::string_view extension);

  // Writes `data` as `name` into the staging folder, so that the caller can
  // let go of it. OSError or PermissionError when it cannot be written.
  void stage(const std::string& name, const core::Bytes& data);

  // Moves the staged files into place and writes `summary` as summary.json.
  // A file of a staged name already in the folder is refused (OSError)
  // before anything moves, unless `force` is given and the earlier summary
  // lists it. With `force`, the earlier summary and every file it lists go
  // (read defensively: only plain names inside the folder); nothing else in
  // the folder is touched.
  void finish(const core::Bytes& summary);

 private:
  std::string path_;
  bool force_;
  std::vector<std::string> made_;  // the folders made here, innermost first
  std::string staging_;
  std::vector<std::string> staged_;
  bool finished_ = false;
};

}  // namespace quor::cli

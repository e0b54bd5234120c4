// The folder prepare writes into. Every file is first written under a
// private temporary name inside the folder and renamed once complete, so
// nobody sees a partial file. One instance serves one thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::cli {

inline constexpr std::string_view SUMMARY_FILE = "summary.json";

class OutputFolder {
 public:
  // Creates the folder (and its parents) when missing. Without `force`, a
  // summary already there is refused (OSError): it marks a finished
  // run. OSError when the folder cannot be made.
  OutputFolder(std::string path, bool force);

  // A processor's output name cut to its last path component, so nothing is
  // written outside the folder; ValueError when no usable name is left.
  static std::string output_name(std::string_view name);

  // Writes every (name, bytes) under temporary names, then renames them
  // into place. Without `force`, an existing file of any of the names is a
  // FileExistsError before anything is written. On any failure the
  // temporary files are removed and the error passes.
  void commit(const std::vector<std::pair<std::string, core::Bytes>>& files) const;

 private:
  std::string path_;
  bool force_;
};

}  // namespace quor::cli

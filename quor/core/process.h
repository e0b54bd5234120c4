// Running an outside program by argument vector: no shell is ever involved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::core {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or on time-out
  std::string out{};
  std::string err{};
  bool timed_out = false;
};

struct ProcessOptions {
  std::optional<std::string> cwd{};
  std::vector<std::pair<std::string, std::string>> extra_env{};
  // 0: no limit. At the limit the program and every process it started are
  // killed, also those that left its process group or session.
  double timeout_seconds = 0;
  Bytes stdin_data{};
};

// argv[0] is looked up on PATH when it holds no slash. A program that cannot
// be started raises FileNotFoundError. The run lasts until the program has
// ended and its output is closed (by it and by whatever it started).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The full path of `program` on PATH, if any.
std::optional<std::string> find_program(const std::string& program);

}  // namespace quor::core

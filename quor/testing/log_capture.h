// Records what reaches one logger (the root when no name is given) while alive.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/logging.h"

namespace quor::testing {

struct CapturedLog {
  int level;
  std::string logger_name;
  std::string text;  // the record's final message
  core::LogRecord record;
};

class LogCapture {
 public:
  // Installs a capturing handler on the logger; when `level` is not NOTSET the
  // logger's own level is set to it while the capture lives (so DEBUG records
  // of a WARNING-level hierarchy are seen), then restored.
  explicit LogCapture(std::string_view logger_name = {}, int level = core::DEBUG);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLog> records() const;
  std::vector<std::string> texts() const;
  // Final texts of the records at exactly `level`.
  std::vector<std::string> texts_at(int level) const;
  std::size_t size() const;
  std::size_t count(int level) const;
  // Whether any record's final text contains `fragment`.
  bool contains(std::string_view fragment) const;
  // Whether any record at `level` has a final text containing `fragment`.
  bool contains(int level, std::string_view fragment) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<core::Logger> logger_;
  std::shared_ptr<Sink> sink_;
  int saved_level_;
};

}  // namespace quor::testing

#include "library_log.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

namespace quor::cli {

std::string without_gstreamer_debug(std::string text) {
  constexpr std::string_view kFailed = "GStreamer pipeline failed: ";
  constexpr std::string_view kDebug = ". Debug: ";
  const std::size_t failed = text.find(kFailed);
  if (failed == std::string::npos) return text;
  const std::size_t debug = text.find(kDebug, failed + kFailed.size());
  if (debug == std::string::npos) return text;
  text.erase(debug);
  if (!text.ends_with('.')) text += '.';
  return text;
}

class LibraryLog::Shown : public core::Handler {
 public:
  explicit Shown(bool details) : details_(details) {}

 protected:
  void emit(const core::LogRecord& record) override {
    std::string line = format(record);
    if (!details_) line = without_gstreamer_debug(std::move(line));
    // One write per record, so progress lines never split one.
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  const bool details_;
};

class LibraryLog::Failures : public core::Handler {
 public:
  std::optional<std::string> last() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }

 protected:
  void emit(const core::LogRecord& record) override {
    if (record.levelno < core::ERROR && !record.exc_info) return;
    std::string reason = record.get_message();
    if (record.exc_info) {
      try {
        std::rethrow_exception(record.exc_info);
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
    }
    const std::lock_guard lock(mutex_);
    last_ = std::move(reason);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_;
};

LibraryLog::LibraryLog(int verbosity)
    : shown_(std::make_shared<Shown>(verbosity > 0)), failures_(std::make_shared<Failures>()) {
  const int level = verbosity > 1 ? core::DEBUG : verbosity == 1 ? core::INFO : core::WARNING;
  shown_->set_level(verbosity > 0 ? level : core::ERROR);
  failures_->set_level(core::WARNING);
  const auto root = core::LoggerManager().root();
  root->set_level(core::Value(static_cast<std::int64_t>(level)));
  root->add_handler(shown_);
  root->add_handler(failures_);
}

LibraryLog::~LibraryLog() {
  const auto root = core::LoggerManager().root();
  root->remove_handler(failures_);
  root->remove_handler(shown_);
}

std::optional<std::string> LibraryLog::last_failure() const { return failures_->last(); }

}  // namespace quor::cli

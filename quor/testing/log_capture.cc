#include "quor/testing/log_capture.h"

namespace quor::testing {

class LogCapture::Sink : public core::Handler {
 public:
  std::vector<CapturedLog> snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void emit(const core::LogRecord& record) override {
    CapturedLog entry{record.levelno, record.name, record.get_message(), record};
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(entry));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLog> records_;
};

LogCapture::LogCapture(std::string_view logger_name, int level)
    : logger_(core::LoggerManager().get_logger(logger_name)),
      sink_(std::make_shared<Sink>()),
      saved_level_(logger_->level()) {
  if (level != core::NOTSET) logger_->set_level(level);
  logger_->add_handler(sink_);
}

LogCapture::~LogCapture() {
  logger_->remove_handler(sink_);
  logger_->set_level(saved_level_);
}

std::vector<CapturedLog> LogCapture::records() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (auto& r : sink_->snapshot()) out.push_back(std::move(r.text));
  return out;
}

std::vector<std::string> LogCapture::texts_at(int level) const {
  std::vector<std::string> out;
  for (auto& r : sink_->snapshot())
    if (r.level == level) out.push_back(std::move(r.text));
  return out;
}

std::size_t LogCapture::size() const { return sink_->snapshot().size(); }

std::size_t LogCapture::count(int level) const { return texts_at(level).size(); }

bool LogCapture::contains(std::string_view fragment) const {
  for (const auto& r : sink_->snapshot())
    if (r.text.find(fragment) != std::string::npos) return true;
  return false;
}

bool LogCapture::contains(int level, std::string_view fragment) const {
  for (const auto& r : sink_->snapshot())
    if (r.level == level && r.text.find(fragment) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace quor::testing

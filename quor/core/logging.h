// Python-style named loggers: a dotted hierarchy, levels, handlers and
// propagation. Records keep the %-template and its arguments apart until a
// handler formats them, so wrappers can mask arguments before a record exists.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/value.h"

namespace quor::core {

enum LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", ... or "Level N".
std::string level_name(int level);
// A level given as a number or as a name ("DEBUG"); ValueError for an unknown
// name, TypeError for any other kind of value.
int level_from_value(const Value& level);

struct LogRecord {
  std::string name;
  int levelno = NOTSET;
  std::string levelname;
  Value msg;               // usually text; may be any value
  std::vector<Value> args; // positional %-arguments
  Mapping extra;
  std::exception_ptr exc_info;
  std::chrono::system_clock::time_point created;

  // The final text: msg %-formatted with args (msg printed with py_str when
  // there are no args). Formatting errors yield an explanatory text, never throw.
  std::string get_message() const;
};

class Handler {
 public:
  virtual ~Handler() = default;
  void set_level(int level) noexcept { level_ = level; }
  int level() const noexcept { return level_; }
  // Applies the handler's level, then emits. An error while emitting is
  // reported on standard error and never reaches the logging call.
  void handle(const LogRecord& record);

 protected:
  virtual void emit(const LogRecord& record) = 0;
  // "LEVEL:name:message", followed when the record carries an error by its
  // type and text and a "Caused by:" line for each error it was raised from.
  static std::string format(const LogRecord& record);

 private:
  std::atomic<int> level_ = NOTSET;
  std::recursive_mutex mutex_;  // a handler that logs while emitting must not deadlock
};

// Writes "LEVEL:name:message" lines to standard error.
class StderrHandler : public Handler {
 protected:
  void emit(const LogRecord& record) override;
};

// The handler used when a record finds no handler at all on its way up
// (default: a StderrHandler at WARNING). Replacing it returns the previous one;
// null means such records are dropped.
std::shared_ptr<Handler> last_resort_handler();
std::shared_ptr<Handler> set_last_resort_handler(std::shared_ptr<Handler> handler);

struct LogCallOptions {
  std::exception_ptr exc_info = nullptr;
  Mapping extra = {};
  bool stack_info = false;
  int stacklevel = 1;
};

class Logger {
 public:
  explicit Logger(std::string name, int level = NOTSET);
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }
  int level() const noexcept { return level_; }
  virtual void set_level(const Value& level);
  // The first level set on this logger or an ancestor; NOTSET when none is.
  virtual int get_effective_level() const;
  virtual bool is_enabled_for(int level) const;
  virtual void add_handler(std::shared_ptr<Handler> handler);
  virtual void remove_handler(const std::shared_ptr<Handler>& handler);
  // True when this logger or an ancestor reached by propagation has a handler.
  virtual bool has_handlers() const;
  std::vector<std::shared_ptr<Handler>> handlers() const;

  std::atomic<bool> propagate = true;
  Logger* parent() const noexcept { return parent_; }

  template <class... A>
  void debug(Value msg, A&&... args) { level_call(DEBUG, std::move(msg), {Value(std::forward<A>(args))...}); }
  template <class... A>
  void info(Value msg, A&&... args) { level_call(INFO, std::move(msg), {Value(std::forward<A>(args))...}); }
  template <class... A>
  void warning(Value msg, A&&... args) { level_call(WARNING, std::move(msg), {Value(std::forward<A>(args))...}); }
  template <class... A>
  void error(Value msg, A&&... args) { level_call(ERROR, std::move(msg), {Value(std::forward<A>(args))...}); }
  template <class... A>
  void critical(Value msg, A&&... args) { level_call(CRITICAL, std::move(msg), {Value(std::forward<A>(args))...}); }
  // ERROR with the exception being handled attached; call it inside a catch block.
  template <class... A>
  void exception(Value msg, A&&... args) {
    level_call(ERROR, std::move(msg), {Value(std::forward<A>(args))...},
               LogCallOptions{.exc_info = std::current_exception()});
  }

  // Checks the level, then emits through _log.
  virtual void log(int level, Value msg, std::vector<Value> args = {}, LogCallOptions options = {});
  // The internal step every level method calls: builds a record and hands it
  // to the handlers with no level check. Wrappers override it to mask inputs.
  virtual void _log(int level, Value msg, std::vector<Value> args, LogCallOptions options = {});
  // Passes a record to this logger's handlers and, while propagating, its ancestors';
  // falls back to the last-resort handler when nobody handles it.
  void call_handlers(const LogRecord& record) const;

 protected:
  void level_call(int level, Value msg, std::vector<Value> args, LogCallOptions options = {}) {
    if (is_enabled_for(level)) _log(level, std::move(msg), std::move(args), std::move(options));
  }

 private:
  friend class LoggerManager;
  std::string name_;
  std::atomic<int> level_;
  std::atomic<Logger*> parent_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// Hands out the one shared logger per dotted name (the root, named "root" and
// at WARNING, for an empty name). A logger's parent is its nearest existing
// ancestor; creating an intermediate logger later re-parents its descendants.
// Every instance sees the same process-wide hierarchy; loggers live as long as
// the process.
class LoggerManager {
 public:
  std::shared_ptr<Logger> get_logger(std::string_view name = {}) const;
  std::shared_ptr<Logger> root() const;
};

}  // namespace quor::core

#include "quor/core/logging.h"

#include <cstdio>
#include <unordered_map>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

namespace {

struct LevelName {
  const char* name;
  int level;
};

// Names accepted by set_level; the first entry of a level is the one shown.
constexpr LevelName kLevelNames[] = {
    {"CRITICAL", CRITICAL}, {"FATAL", CRITICAL}, {"ERROR", ERROR}, {"WARNING", WARNING},
    {"WARN", WARNING},      {"INFO", INFO},      {"DEBUG", DEBUG}, {"NOTSET", NOTSET},
};

// "Type: message", then one "Caused by:" line per error it was raised from.
std::string describe_exception(std::exception_ptr e) {
  std::string text;
  // Bounded, in case a cause chain loops back on itself.
  for (int depth = 0; e && depth < 16; ++depth) {
    if (depth > 0) text += "\nCaused by: ";
    std::exception_ptr next;
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      text += ex.type_name() + ": " + ex.message();
      next = ex.cause();
    } catch (const std::exception& ex) {
      text += exception_type_name(ex) + ": " + ex.what();
    } catch (...) {
      text += "unknown exception";
    }
    e = next;
  }
  return text;
}

void report_logging_error(const std::string& detail) noexcept {
  std::fprintf(stderr, "--- Logging error ---\n%s\n", detail.c_str());
}

class Registry {
 public:
  Registry() : root_(std::make_shared<Logger>("root", WARNING)) {}

  std::shared_ptr<Logger> root() const { return root_; }

  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;

 private:
  std::shared_ptr<Logger> root_;
};

// Process-wide and never destroyed, so loggers stay valid during static destruction.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

std::mutex& last_resort_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Handler>& last_resort_slot() {
  static std::shared_ptr<Handler>* slot = [] {
    auto handler = std::make_shared<StderrHandler>();
    handler->set_level(WARNING);
    return new std::shared_ptr<Handler>(std::move(handler));
  }();
  return *slot;
}

}  // namespace

std::string level_name(int level) {
  for (const auto& entry : kLevelNames)
    if (entry.level == level) return entry.name;
  return "Level " + std::to_string(level);
}

int level_from_value(const Value& level) {
  if (level.is_int()) return static_cast<int>(level.as_int());
  if (level.is_str()) {
    for (const auto& entry : kLevelNames)
      if (level.as_str() == entry.name) return entry.level;
    throw ValueError("Unknown level: " + py_repr(level));
  }
  throw TypeError("Level not an integer or a valid string: " + py_repr(level));
}

std::string LogRecord::get_message() const {
  try {
    std::string text = py_str(msg);
    if (args.empty()) return text;
    return percent_format(text, args);
  } catch (const std::exception& e) {
    std::string shown_args;
    try {
      shown_args = py_repr(Value(args));
    } catch (const std::exception&) {
      shown_args = "<unprintable>";
    }
    std::string shown_msg;
    try {
      shown_msg = py_repr(msg);
    } catch (const std::exception&) {
      shown_msg = "<unprintable>";
    }
    return "<unformattable log message (" + exception_type_name(e) + ": " + e.what() +
           "); message: " + shown_msg + ", arguments: " + shown_args + ">";
  }
}

void Handler::handle(const LogRecord& record) {
  if (record.levelno < level_) return;
  try {
    std::lock_guard lock(mutex_);
    emit(record);
  } catch (const std::exception& e) {
    report_logging_error(exception_type_name(e) + ": " + e.what() + "\nLogger: " + record.name);
  } catch (...) {
    report_logging_error("unknown error\nLogger: " + record.name);
  }
}

std::string Handler::format(const LogRecord& record) {
  std::string line = record.levelname + ":" + record.name + ":" + record.get_message();
  if (record.exc_info) line.append("\n").append(describe_exception(record.exc_info));
  return line;
}

void StderrHandler::emit(const LogRecord& record) {
  std::string line = format(record);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::shared_ptr<Handler> last_resort_handler() {
  std::lock_guard lock(last_resort_mutex());
  return last_resort_slot();
}

std::shared_ptr<Handler> set_last_resort_handler(std::shared_ptr<Handler> handler) {
  std::lock_guard lock(last_resort_mutex());
  std::swap(last_resort_slot(), handler);
  return handler;
}

Logger::Logger(std::string name, int level) : name_(std::move(name)), level_(level) {}

void Logger::set_level(const Value& level) { level_ = level_from_value(level); }

int Logger::get_effective_level() const {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent_) {
    if (int level = logger->level_; level != NOTSET) return level;
  }
  return NOTSET;
}

bool Logger::is_enabled_for(int level) const { return level >= get_effective_level(); }

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  if (!handler) throw ValueError("handler must not be null");
  std::lock_guard lock(mutex_);
  for (const auto& h : handlers_)
    if (h == handler) return;
  handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard lock(mutex_);
  std::erase(handlers_, handler);
}

bool Logger::has_handlers() const {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent_) {
    {
      std::lock_guard lock(logger->mutex_);
      if (!logger->handlers_.empty()) return true;
    }
    if (!logger->propagate) break;
  }
  return false;
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void Logger::log(int level, Value msg, std::vector<Value> args, LogCallOptions options) {
  if (is_enabled_for(level)) _log(level, std::move(msg), std::move(args), std::move(options));
}

void Logger::_log(int level, Value msg, std::vector<Value> args, LogCallOptions options) {
  LogRecord record;
  record.name = name_;
  record.levelno = level;
  record.levelname = level_name(level);
  record.msg = std::move(msg);
  record.args = std::move(args);
  record.extra = std::move(options.extra);
  record.exc_info = std::move(options.exc_info);
  record.created = std::chrono::system_clock::now();
  call_handlers(record);
}

void Logger::call_handlers(const LogRecord& record) const {
  bool found = false;
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent_) {
    // Handlers run outside the lock: one may log, or change handlers, itself.
    for (const auto& handler : logger->handlers()) {
      found = true;
      if (record.levelno >= handler->level()) handler->handle(record);
    }
    if (!logger->propagate) break;
  }
  if (found) return;
  if (auto fallback = last_resort_handler(); fallback && record.levelno >= fallback->level())
    fallback->handle(record);
}

std::shared_ptr<Logger> LoggerManager::get_logger(std::string_view name) const {
  Registry& reg = registry();
  if (name.empty()) return reg.root();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.loggers.find(std::string(name)); it != reg.loggers.end()) return it->second;

  auto logger = std::make_shared<Logger>(std::string(name));
  Logger* parent = reg.root().get();
  for (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0;
       dot = name.rfind('.', dot - 1)) {
    if (auto it = reg.loggers.find(std::string(name.substr(0, dot))); it != reg.loggers.end()) {
      parent = it->second.get();
      break;
    }
  }
  logger->parent_ = parent;

  // Descendants created earlier hang from an ancestor above the new logger:
  // they now belong below it.
  const std::string prefix = std::string(name) + ".";
  for (auto& [child_name, child] : reg.loggers) {
    if (!starts_with(child_name, prefix)) continue;
    Logger* current = child->parent_;
    if (!starts_with(current->name_, prefix)) child->parent_ = logger.get();
  }
  reg.loggers.emplace(std::string(name), logger);
  return logger;
}

std::shared_ptr<Logger> LoggerManager::root() const { return registry().root(); }

}  // namespace quor::core

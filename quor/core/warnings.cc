#include "quor/core/warnings.h"

#include <mutex>

#include "quor/core/logging.h"

namespace quor::core {

namespace {

void log_warning(const WarningMessage& message) {
  LoggerManager().get_logger("py.warnings")->warning("%s: %s", warning_category_name(message.category),
                                                      message.text);
}

struct SinkSlot {
  std::mutex mutex;
  WarningSink sink = log_warning;
};

SinkSlot& sink_slot() {
  static SinkSlot* slot = new SinkSlot();
  return *slot;
}

}  // namespace

std::string warning_category_name(WarningCategory category) {
  switch (category) {
    case WarningCategory::UserWarning:
      return "UserWarning";
    case WarningCategory::DeprecationWarning:
      return "DeprecationWarning";
    case WarningCategory::RuntimeWarning:
      return "RuntimeWarning";
  }
  return "Warning";
}

void warn(WarningCategory category, std::string text) {
  WarningSink sink;
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    sink = slot.sink;
  }
  // Called outside the lock so that a sink may itself warn or swap sinks.
  sink(WarningMessage{category, std::move(text)});
}

WarningSink set_warning_sink(WarningSink sink) {
  if (!sink) sink = log_warning;
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.sink, sink);
  return sink;
}

std::string deprecation_text(const std::string& what, const DeprecationInfo& info) {
  std::string text = what.empty() ? std::string("This") : what;
  text += " is deprecated since version " + info.deprecated_in + " and will be removed in version " +
          info.removed_in + " (current version: " + info.current_version + ").";
  if (!info.details.empty()) text += " " + info.details;
  return text;
}

void warn_deprecated(const std::string& what, const DeprecationInfo& info) {
  warn(WarningCategory::DeprecationWarning, deprecation_text(what, info));
}

}  // namespace quor::core

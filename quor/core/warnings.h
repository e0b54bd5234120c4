// Process-wide warnings and the deprecation facility.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quor::core {

enum class WarningCategory { UserWarning, DeprecationWarning, RuntimeWarning };
// "UserWarning", "DeprecationWarning", "RuntimeWarning".
std::string warning_category_name(WarningCategory category);

struct WarningMessage {
  WarningCategory category;
  std::string text;
};

// Emits a warning to the current sink (default: logger "py.warnings" at
// WARNING, as "Category: text"). Every call reaches the sink; nothing is
// deduplicated.
void warn(WarningCategory category, std::string text);

using WarningSink = std::function<void(const WarningMessage&)>;
// Replaces the sink; returns the previous one. An empty sink restores the
// default. Thread-safe.
WarningSink set_warning_sink(WarningSink sink);

struct DeprecationInfo {
  std::string deprecated_in;
  std::string removed_in;
  std::string current_version;
  std::string details;
};
// The deprecation warning text built from `what` and the four values.
std::string deprecation_text(const std::string& what, const DeprecationInfo& info);
// Emits one DeprecationWarning for `what` now.
void warn_deprecated(const std::string& what, const DeprecationInfo& info);

// Wraps a callable so that every call emits one deprecation warning, then runs
// it and returns its result (for a coroutine: the warning comes when it is
// called, the task is returned unstarted).
template <class F>
auto deprecated(DeprecationInfo info, std::string what, F f) {
  return [info = std::move(info), what = std::move(what), f = std::move(f)](auto&&... args)
             -> decltype(auto) {
    warn_deprecated(what, info);
    return f(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace quor::core

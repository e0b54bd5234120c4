// The logger of an object named after its most-derived class.
#pragma once

#include <memory>
#include <mutex>
#include <typeinfo>

#include "quor/core/logging.h"

namespace quor::core {

// Looked up on first use, because during a base constructor the dynamic type
// is still the base's. Thread-safe; neither copyable nor movable.
class ClassLogger {
 public:
  // The logger named core::unqualified_type_name(most_derived) (pass
  // typeid(*this)); the first call fixes it.
  Logger& get(const std::type_info& most_derived) const;

 private:
  mutable std::once_flag once_;
  mutable std::shared_ptr<Logger> logger_;
};

}  // namespace quor::core

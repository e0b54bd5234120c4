#include "quor/core/class_logger.h"

#include "quor/core/type_name.h"

namespace quor::core {

Logger& ClassLogger::get(const std::type_info& most_derived) const {
  std::call_once(once_, [&] { logger_ = LoggerManager().get_logger(unqualified_type_name(most_derived)); });
  return *logger_;
}

}  // namespace quor::core

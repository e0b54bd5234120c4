// The readers under fuzzing log every input they reject; a fuzz run would
// drown in those lines. Raises the named loggers to CRITICAL, once per entry.
#pragma once

#include <initializer_list>

#include "quor/core/logging.h"

namespace quor::fuzz {

inline void quiet_loggers(std::initializer_list<const char*> names) {
  for (const char* name : names) core::LoggerManager().get_logger(name)->set_level(core::Value(core::CRITICAL));
}

}  // namespace quor::fuzz

// Watching processes that are not children of the test, such as what a
// program under test started and should have been killed with it.
#pragma once

#include <sys/types.h>

namespace quor::testing {

// Waits, woken by the kernel rather than by polling, until process `pid` has
// ended (a zombie has) or `seconds` passed; true when it ended.
bool wait_for_process_end(pid_t pid, double seconds);

// True while `pid` names a process, a zombie included.
bool process_exists(pid_t pid);

}  // namespace quor::testing

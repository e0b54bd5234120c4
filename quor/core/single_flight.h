// One piece of asynchronous work in flight at a time: the first caller runs
// it, callers that arrive meanwhile (on any executors) wait for it and share
// its failure. Callers keep their own state (a cached token, an index built)
// and check it again after each join: a run cut short by its own caller's
// cancellation wakes the waiters without a failure, so one of them runs anew.
// One instance may be used from several threads and coroutines at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "quor/core/task.h"

namespace quor::core {

class SingleFlight {
 public:
  using Work = std::function<Task<void>()>;

  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `work` when no run is in flight and raises its failure; otherwise
  // waits for the run in flight and raises its failure unless it was a
  // cancellation. Cancelling a waiting caller raises CancelledError for it
  // alone.
  Task<void> join(Work work);

 private:
  struct Waiter;
  std::mutex mutex_;
  bool running_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quor::core

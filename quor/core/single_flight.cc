#include "quor/core/single_flight.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quor/core/exceptions.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::core {
namespace {

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// A caller waiting for the run in flight. The channel is thread-safe and
// buffers the one wake-up, so it may be sent before the wait begins. It
// belongs to the caller's loop, which may end as soon as the caller is woken:
// the caller destroys it once its wait is over, under `guard`, so that the
// run's thread, which may drop the last reference to the Waiter later, never
// destroys it after that loop has gone.
struct SingleFlight::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : wake(std::in_place, executor, 1) {}
  std::mutex guard;
  std::optional<asio::experimental::concurrent_channel<void(asio::error_code, bool)>> wake;
  std::exception_ptr error;  // the run's failure, set before the wake-up
};

Task<void> SingleFlight::join(Work work) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      waiter = std::make_shared<Waiter>(executor);
      waiters_.push_back(waiter);
    } else {
      running_ = true;
    }
  }
  if (waiter) {
    std::exception_ptr aborted;
    try {
      co_await waiter->wake->async_receive(asio::use_awaitable);
    } catch (...) {
      aborted = std::current_exception();
    }
    {
      std::lock_guard lock(waiter->guard);
      waiter->wake.reset();
    }
    if (aborted) {
      try {
        std::rethrow_exception(aborted);
      } catch (const std::system_error& e) {
        throw_if_aborted(e, "waiting for work in flight cancelled");
        throw;
      }
    }
    if (waiter->error) std::rethrow_exception(waiter->error);
    co_return;
  }

  std::exception_ptr failure;
  try {
    auto running = work();
    co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    waiting.swap(waiters_);
  }
  // A cancelled run is this caller's own: the others try again.
  const bool share_failure = failure && !is_cancellation(failure);
  for (const auto& w : waiting) {
    std::lock_guard lock(w->guard);
    if (!w->wake) continue;  // the caller stopped waiting
    if (share_failure) w->error = failure;
    w->wake->try_send(asio::error_code(), true);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quor::core

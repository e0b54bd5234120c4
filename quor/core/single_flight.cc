#include "quor/core/single_flight.h"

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
// belongs to the waiting caller's executor, whose io_context may be gone by
// the time the run's thread lets go of the waiter, so the caller itself
// destroys it (release) on every way out, and the run wakes only a channel
// still there.
struct SingleFlight::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : wake(std::in_place, executor, 1) {}

  void notify(std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    if (!wake) return;
    error = std::move(failure);
    wake->try_send(asio::error_code(), true);
  }
  void release() {
    std::lock_guard lock(mutex);
    wake.reset();
  }
  // Releases the waiter when its caller leaves join, however it leaves.
  struct Guard {
    Waiter& waiter;
    ~Guard() { waiter.release(); }
  };

  std::mutex mutex;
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
    Waiter::Guard release{*waiter};
    try {
      co_await waiter->wake->async_receive(asio::use_awaitable);
    } catch (const std::system_error& e) {
      throw_if_aborted(e, "waiting for work in flight cancelled");
      throw;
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
  for (const auto& w : waiting) w->notify(share_failure ? failure : nullptr);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quor::core

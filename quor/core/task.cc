#include "quor/core/task.h"

#include <algorithm>
#include <string>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include "quor/core/exceptions.h"

namespace quor::core {

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

Task<void> sleep(std::chrono::duration<double> seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds));
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::system_error& e) {
    throw_if_aborted(e, "sleep cancelled");
    throw;
  }
}

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive task.h describes).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<void> run_uncancelled(Task<void> task) {
  // A coroutine of its own, whose cancellation slot nobody emits on.
  auto executor = co_await asio::this_coro::executor;
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  auto op = asio::co_spawn(executor, std::move(task), std::move(token));
  std::exception_ptr error;
  try {
    co_await std::move(op);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}
#pragma GCC diagnostic pop

void throw_if_aborted(const std::system_error& error, std::string_view what) {
  if (error.code() == asio::error::operation_aborted) throw CancelledError(std::string(what));
}

}  // namespace quor::core

#include "quor/core/task.h"

#include <algorithm>
#include <string>
#include <thread>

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

void throw_if_aborted(const std::system_error& error, std::string_view what) {
  if (error.code() == asio::error::operation_aborted) throw CancelledError(std::string(what));
}

}  // namespace quor::core

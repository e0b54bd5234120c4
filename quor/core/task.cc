#include "quor/core/task.h"

#include <algorithm>
#include <thread>

namespace quor::core {

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

Task<void> sleep(std::chrono::duration<double> seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quor::core

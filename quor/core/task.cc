#include "quor/core/task.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/post.hpp>

#include <curl/curl.h>

#include "quor/core/exceptions.h"

namespace quor::core {

namespace {

// libcurl's set-up registers OpenSSL's exit handler. Made before the pool, it
// runs after the pool's threads are joined at exit, so their per-thread state
// is freed instead of reported as leaked.
asio::thread_pool make_worker_pool() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
}

}  // namespace

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool = make_worker_pool();
  return pool;
}

namespace {

thread_local std::stop_token current_token;

// Passes a stop of the job that started a call on to the call's own token
// (a task run by syncify inside a job, awaiting a job of its own).
struct ForwardStop {
  std::stop_source target;
  void operator()() const noexcept { target.request_stop(); }
};

struct WorkerCall {
  std::function<void(std::stop_token)> job;
  std::stop_source stop;
  std::optional<std::stop_callback<ForwardStop>> outer;
  std::exception_ptr error;
};

}  // namespace

std::stop_token current_stop_token() noexcept { return current_token; }

bool wait_unless_stopped(const std::stop_token& token, std::chrono::duration<double> seconds) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, token, std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds),
                 [] { return false; });
  return !token.stop_requested();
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
Task<void> detail::run_on_worker(std::function<void(std::stop_token)> job) {
  auto call = std::make_shared<WorkerCall>();
  call->job = std::move(job);
  if (current_token.stop_possible()) call->outer.emplace(current_token, ForwardStop{call->stop});
  auto initiate = [call](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([call](asio::cancellation_type) { call->stop.request_stop(); });
    // The work guard keeps the caller's loop running while only the job is left.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(worker_pool(), [call, handler = std::move(handler), work = std::move(work)]() mutable {
      const std::stop_token token = call->stop.get_token();
      const std::stop_token previous = std::exchange(current_token, token);
      try {
        call->job(token);
      } catch (...) {
        call->error = std::current_exception();
      }
      current_token = previous;
      auto caller = work.get_executor();
      asio::post(caller, std::move(handler));
      work.reset();
    });
  };
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
  co_await std::move(waiting);
  if (call->stop.stop_requested()) throw CancelledError("blocking call cancelled");
  if (call->error) std::rethrow_exception(call->error);
}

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
  // A cancelled channel receive ends with the channel's own code.
  if (error.code() == asio::error::operation_aborted || error.code() == asio::experimental::error::channel_cancelled)
    throw CancelledError(std::string(what));
}

}  // namespace quor::core

// Asynchrony: a Task is an Asio awaitable run on the caller's executor.
// Blocking work goes through asyncify so the caller's loop never blocks.
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quor::core {

template <class T = void>
using Task = asio::awaitable<T>;

// The library's worker pool for blocking calls.
asio::thread_pool& worker_pool();

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (a false positive); the pairing is Asio's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Raises CancelledError for an Asio wait that ended as aborted (the awaiting
// coroutine was cancelled); returns for any other error. Every wait of the
// library maps Asio's "operation aborted" through here.
void throw_if_aborted(const std::system_error& error, std::string_view what);

// The stop token of the asyncify job running on this thread; a token that can
// never be stopped anywhere else. Blocking steps deep inside a job (an HTTP
// transfer, a pause between polls) watch it without being handed it.
std::stop_token current_stop_token() noexcept;

// Waits `seconds` unless `token` is stopped first; returns whether the full
// wait passed. For pauses inside blocking jobs.
bool wait_unless_stopped(const std::stop_token& token, std::chrono::duration<double> seconds);

namespace detail {
// Runs `job` on the worker pool with a fresh stop token (also its thread's
// current_stop_token()) and resumes on the caller's executor. Cancelling the
// awaiting coroutine requests the stop, still awaits the job (it may use what
// the caller owns), and raises CancelledError.
Task<void> run_on_worker(std::function<void(std::stop_token)> job);

template <class R, class G>
Task<R> asyncify_impl(G g) {
  static_assert(!std::is_reference_v<R>, "an asyncify job returns a value");
  // Everything the co_await needs is a named local: g++ 12 destroys or
  // bit-copies temporaries of a co_await full-expression incorrectly. The job
  // may refer to this frame: run_on_worker returns only after it ended.
  if constexpr (std::is_void_v<R>) {
    std::function<void(std::stop_token)> job = [&g](std::stop_token stop) { g(std::move(stop)); };
    auto running = run_on_worker(std::move(job));
    co_await std::move(running);
  } else {
    std::optional<R> result;
    std::function<void(std::stop_token)> job = [&g, &result](std::stop_token stop) {
      result.emplace(g(std::move(stop)));
    };
    auto running = run_on_worker(std::move(job));
    co_await std::move(running);
    co_return std::move(*result);
  }
}
}  // namespace detail

// Runs the blocking callable `f` on the worker pool and resumes on the
// caller's executor with its result or error; the caller's loop never blocks.
// `f` may take a std::stop_token: cancelling the awaiting coroutine sets it,
// and the caller gets CancelledError as soon as `f` returns, its result or
// error dropped. A job that runs long watches its token:
//   auto run = [path](std::stop_token stop) {
//     while (!stop.stop_requested()) { ... }
//     return result;
//   };
//   auto result = co_await core::asyncify(std::move(run));
// Blocking HTTP transfers inside `f` abort on the token by themselves.
template <class F>
  requires std::invocable<F&, std::stop_token> || std::invocable<F&>
auto asyncify(F f) {
  if constexpr (std::invocable<F&, std::stop_token>) {
    return detail::asyncify_impl<std::invoke_result_t<F&, std::stop_token>>(std::move(f));
  } else {
    auto with_token = [fn = std::move(f)](std::stop_token) mutable { return fn(); };
    return detail::asyncify_impl<std::invoke_result_t<F&>>(std::move(with_token));
  }
}
#pragma GCC diagnostic pop

// Runs `task` to completion on a private io_context in the calling thread,
// returning its result or rethrowing its error. Safe inside a coroutine: the
// caller's loop is simply not serviced until it returns.
template <class T>
T syncify(Task<T> task) {
  asio::io_context ctx;
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) { error = e; });
    ctx.run();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result.emplace(std::move(value));
    });
    ctx.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

// Awaitable sleep on the caller's executor; cancelling it raises CancelledError.
Task<void> sleep(std::chrono::duration<double> seconds);

// Awaits `task` to its end in a coroutine of its own that no cancellation of
// the caller reaches, for clean-up that must not be cut short; its error, if
// any, is raised. Asio refuses every await of a cancelled coroutine, so a
// caller awaiting this after a cancellation first allows it:
//   bool refuse = co_await asio::this_coro::throw_if_cancelled();
//   co_await asio::this_coro::throw_if_cancelled(false);
//   ... co_await run_uncancelled(...) ...
//   co_await asio::this_coro::throw_if_cancelled(refuse);
Task<void> run_uncancelled(Task<void> task);

}  // namespace quor::core

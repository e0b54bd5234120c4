// Asynchrony: a Task is an Asio awaitable run on the caller's executor.
// Blocking work goes through asyncify so the caller's loop never blocks.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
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

// Runs the blocking callable `f` on the worker pool and resumes on the
// caller's executor with its result or error.
// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (a false positive); the pairing is Asio's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Raises CancelledError for an Asio wait that ended as aborted (the awaiting
// coroutine was cancelled); returns for any other error.
void throw_if_aborted(const std::system_error& error, std::string_view what);

template <class F>
auto asyncify(F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Everything the co_await needs is a named local: g++ 12 destroys or
  // bit-copies temporaries of a co_await full-expression incorrectly.
  auto caller = co_await asio::this_coro::executor;
  auto work = [fn = std::make_shared<F>(std::move(f))]() -> Task<R> { co_return (*fn)(); };
  auto token = asio::bind_executor(caller, asio::use_awaitable);
  auto op = asio::co_spawn(worker_pool(), std::move(work), std::move(token));
  co_return co_await std::move(op);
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

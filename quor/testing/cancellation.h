// Cancelling a task at a chosen moment: the test states the moment as a
// condition (a request arrived, a log line appeared) instead of a delay.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"

namespace quor::testing {

// Runs `task` on a fresh io_context and emits a terminal cancellation as soon
// as `ready()` holds (checked every few milliseconds on the same loop).
// Returns the task's error, or null when it finished; a task still running
// after `limit` is a RuntimeError.
inline std::exception_ptr run_and_cancel_when(core::Task<void> task, std::function<bool()> ready,
                                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::io_context ctx;
  asio::cancellation_signal signal;
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(ctx, std::move(task), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                   done = true;
                   error = e;
                 }));
  asio::steady_timer poll(ctx);
  std::function<void()> check = [&] {
    if (done) return;
    if (ready()) {
      signal.emit(asio::cancellation_type::terminal);
      return;
    }
    poll.expires_after(std::chrono::milliseconds(5));
    poll.async_wait([&](const asio::error_code& ec) {
      if (!ec) check();
    });
  };
  check();
  ctx.run_for(limit);
  if (!done) throw core::RuntimeError("the task neither finished nor stopped after its cancellation");
  return error;
}

}  // namespace quor::testing

#include "quor/core/task.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "quor/core/exceptions.h"
#include "quor/testing/cancellation.h"

namespace quor::core {
namespace {

using namespace std::chrono_literals;

Task<int> add_later(int a, int b) {
  co_await sleep(1ms);
  co_return a + b;
}

Task<std::string> fail_later() {
  co_await sleep(1ms);
  throw FileNotFoundError("no such file: a.wav");
}

// Runs `task` on a fresh io_context with a deadline, so a deadlock fails the
// test instead of hanging it. Returns whether the task finished.
template <class T>
bool run_with_deadline(Task<T> task, std::exception_ptr& error) {
  asio::io_context ctx;
  std::atomic<bool> done = false;
  asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, auto&&...) {
    error = e;
    done = true;
  });
  ctx.run_for(10s);
  return done;
}

TEST(Syncify, ReturnsTheResult) { EXPECT_EQ(syncify(add_later(2, 3)), 5); }

TEST(Syncify, RethrowsTheTasksError) {
  try {
    syncify(fail_later());
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.message(), "no such file: a.wav");
  }
}

TEST(Syncify, VoidTask) {
  bool ran = false;
  syncify([&]() -> Task<void> {
    co_await sleep(1ms);
    ran = true;
  }());
  EXPECT_TRUE(ran);
}

TEST(Syncify, InsideARunningCoroutineDoesNotDeadlock) {
  std::exception_ptr error;
  int inner = 0;
  const bool finished = run_with_deadline(
      [&]() -> Task<void> {
        co_await sleep(1ms);
        // The inner task waits on a timer and on the worker pool; both must
        // complete on syncify's own context while the outer loop is busy here.
        inner = syncify([]() -> Task<int> {
          const int base = co_await add_later(1, 1);
          co_return base + co_await asyncify([] { return 40; });
        }());
      }(),
      error);
  ASSERT_TRUE(finished) << "syncify deadlocked inside a coroutine";
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(inner, 42);
}

TEST(Asyncify, CallersLoopKeepsRunningDuringTheBlockingCall) {
  asio::io_context ctx;
  std::promise<void> released;
  std::future<void> release_signal = released.get_future();
  std::optional<bool> blocking_call_saw_release;

  // The blocking call can only finish early if a timer on the caller's own
  // loop fires while the call is still running.
  asio::steady_timer timer(ctx, 20ms);
  timer.async_wait([&](const asio::error_code&) { released.set_value(); });

  asio::co_spawn(
      ctx,
      [&]() -> Task<void> {
        blocking_call_saw_release = co_await asyncify(
            [&] { return release_signal.wait_for(5s) == std::future_status::ready; });
      },
      asio::detached);
  ctx.run_for(10s);
  ASSERT_TRUE(blocking_call_saw_release.has_value());
  EXPECT_TRUE(*blocking_call_saw_release) << "the caller's loop was blocked";
}

TEST(Asyncify, RunsOnAWorkerAndResumesOnTheCallersThread) {
  std::thread::id worker, resumed;
  std::exception_ptr error;
  const std::thread::id loop = std::this_thread::get_id();
  ASSERT_TRUE(run_with_deadline(
      [&]() -> Task<void> {
        worker = co_await asyncify([] { return std::this_thread::get_id(); });
        resumed = std::this_thread::get_id();
      }(),
      error));
  EXPECT_EQ(error, nullptr);
  EXPECT_NE(worker, loop);
  EXPECT_EQ(resumed, loop);
}

TEST(Asyncify, ErrorsPropagateToTheAwaitingCoroutine) {
  std::exception_ptr error;
  std::string caught;
  ASSERT_TRUE(run_with_deadline(
      [&]() -> Task<void> {
        try {
          co_await asyncify([]() -> int { throw PermissionError("denied: /root"); });
        } catch (const OSError& e) {
          caught = std::string(e.type_name()) + ": " + e.message();
        }
      }(),
      error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(caught, "PermissionError: denied: /root");

  // Uncaught, the error leaves the task with its kind intact.
  EXPECT_THROW(syncify([]() -> Task<void> {
                 co_await asyncify([] { throw ValueError("bad"); });
               }()),
               ValueError);
}

TEST(Asyncify, CallablesOwningStateAndMoveOnlyResults) {
  auto owned = std::make_unique<int>(7);
  std::string text(64, 'x');  // long enough to live on the heap
  auto work = [p = std::move(owned), text]() mutable {
    *p += static_cast<int>(text.size());
    return std::move(p);
  };
  std::unique_ptr<int> result = syncify([&]() -> Task<std::unique_ptr<int>> {
    auto r = co_await asyncify(std::move(work));
    co_return r;
  }());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*result, 71);
}

// A cancelled await reaches its job through the stop token, is answered by
// CancelledError once the job returns, and drops what the job made; the
// token is also the job thread's current one.
TEST(Asyncify, CancellingTheAwaitStopsTheJobAndDropsItsResult) {
  struct Case {
    const char* name;
    bool job_fails;
  };
  for (const Case c : {Case{"result", false}, Case{"error", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> started = false, saw_stop = false, current_matches = false;
    bool resumed_with_result = false;
    auto task = [&]() -> Task<void> {
      auto job = [&](std::stop_token stop) {
        started = true;
        saw_stop = wait_unless_stopped(stop, 120s) == false;
        current_matches = current_stop_token() == stop;
        if (c.job_fails) throw ValueError("the job failed after the stop");
        return 42;
      };
      const int value = co_await asyncify(std::move(job));
      resumed_with_result = value == 42;
    };
    std::exception_ptr error = testing::run_and_cancel_when(task(), [&] { return started.load(); });
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(current_matches);
    EXPECT_FALSE(resumed_with_result);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
  }
}

// A job that takes no token still runs to its end before the caller resumes
// (it may use what the caller owns), and outside jobs no stop can be asked.
TEST(Asyncify, AJobWithoutATokenFinishesBeforeTheCancelledCallerResumes) {
  EXPECT_FALSE(current_stop_token().stop_possible());
  std::atomic<bool> started = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool job_finished = false;
  auto task = [&]() -> Task<void> {
    auto job = [&] {
      started = true;
      released.wait();
      job_finished = true;
    };
    auto running = asyncify(std::move(job));
    try {
      co_await std::move(running);
    } catch (const CancelledError&) {
      EXPECT_TRUE(job_finished);
      throw;
    }
  };
  std::thread releaser;
  std::exception_ptr error = testing::run_and_cancel_when(task(), [&] {
    if (!started) return false;
    if (!releaser.joinable()) releaser = std::thread([&] { release.set_value(); });
    return true;
  });
  releaser.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

// A task that syncify runs inside a job, awaiting a job of its own, is
// stopped along with the outer job.
TEST(Asyncify, TheStopReachesJobsStartedInsideAJob) {
  std::atomic<bool> inner_started = false, inner_saw_stop = false;
  auto task = [&]() -> Task<void> {
    auto outer = [&] {
      auto inner = [&](std::stop_token stop) {
        inner_started = true;
        inner_saw_stop = !wait_unless_stopped(stop, 120s);
      };
      syncify(asyncify(std::move(inner)));
    };
    co_await asyncify(std::move(outer));
  };
  std::exception_ptr error = testing::run_and_cancel_when(task(), [&] { return inner_started.load(); });
  EXPECT_TRUE(inner_saw_stop);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

TEST(Sleep, WaitsAtLeastTheDurationWithoutBlockingOthers) {
  asio::io_context ctx;
  std::atomic<int> finished = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx,
        [&]() -> Task<void> {
          co_await sleep(200ms);
          ++finished;
        },
        asio::detached);
  }
  ctx.run_for(10s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(finished, 3);
  EXPECT_GE(elapsed, 200ms);
  // Three concurrent sleeps take one sleep's time, not three.
  EXPECT_LT(elapsed, 600ms);
}

TEST(Sleep, CancellingTheWaitRaisesCancelledError) {
  asio::io_context ctx;
  asio::cancellation_signal signal;
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(
      ctx, []() -> Task<void> { co_await sleep(60s); },
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
        finished = true;
        error = e;
      }));
  asio::post(ctx, [&] { signal.emit(asio::cancellation_type::terminal); });
  ctx.run_for(10s);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

// Clean-up awaited after a cancellation runs to its end and may itself wait;
// the caller's cancellation shows again once it refuses awaits again.
TEST(RunUncancelled, CleanUpOutlivesTheCancellation) {
  asio::io_context ctx;
  asio::cancellation_signal signal;
  std::exception_ptr error;
  bool finished = false, cleaned = false, resumed = false;
  auto clean_up = [&]() -> Task<void> {
    co_await sleep(0.05s);
    cleaned = true;
  };
  auto work = [&]() -> Task<void> {
    try {
      co_await sleep(60s);
    } catch (const CancelledError&) {
    }
    bool refuse = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto removal = run_uncancelled(clean_up());
    co_await std::move(removal);
    resumed = true;
    co_await asio::this_coro::throw_if_cancelled(refuse);
    co_await sleep(0.01s);
  };
  asio::co_spawn(ctx, work(), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                   finished = true;
                   error = e;
                 }));
  asio::post(ctx, [&] { signal.emit(asio::cancellation_type::terminal); });
  ctx.run_for(10s);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(cleaned);
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(error);

  // Its own error reaches the caller.
  auto failing = []() -> Task<void> {
    co_await sleep(0.001s);
    throw ValueError("clean-up failed");
  };
  EXPECT_THROW(syncify(run_uncancelled(failing())), ValueError);
}

}  // namespace
}  // namespace quor::core

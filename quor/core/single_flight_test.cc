#include "quor/core/single_flight.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "quor/core/exceptions.h"
#include "quor/testing/cancellation.h"

namespace quor::core {
namespace {

// Joins on several threads: the work runs once while the others wait, then
// each sees the shared state.
TEST(SingleFlightTest, ConcurrentCallersShareOneRun) {
  SingleFlight flight;
  std::atomic<int> runs = 0;
  std::atomic<bool> done = false;
  auto caller = [&]() -> Task<void> {
    while (!done) {
      SingleFlight::Work work = [&]() -> Task<void> {
        if (done) co_return;
        ++runs;
        co_await sleep(std::chrono::milliseconds(50));
        done = true;
      };
      co_await flight.join(std::move(work));
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { syncify(caller()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(done);
}

// A waiter cancelled on a loop that is gone before the run ends: the run's
// thread must not touch what belonged to that loop when it lets go of the
// waiter (a use after free under ASan otherwise).
TEST(SingleFlightTest, TheRunOutlivesTheLoopOfACancelledWaiter) {
  SingleFlight flight;
  std::promise<void> started;
  std::atomic<bool> finish = false;
  std::thread runner([&] {
    SingleFlight::Work work = [&]() -> Task<void> {
      started.set_value();
      while (!finish) co_await sleep(std::chrono::milliseconds(5));
    };
    syncify(flight.join(std::move(work)));
  });
  started.get_future().wait();
  SingleFlight::Work never = []() -> Task<void> {
    ADD_FAILURE() << "a waiter ran the work";
    co_return;
  };
  int polls = 0;
  // The second poll comes after the join has started waiting on the loop.
  std::exception_ptr error =
      testing::run_and_cancel_when(flight.join(std::move(never)), [&] { return ++polls > 1; });
  finish = true;
  runner.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

TEST(SingleFlightTest, FailureReachesTheWaitersAndTheNextCallRunsAgain) {
  SingleFlight flight;
  asio::io_context ctx;
  int runs = 0;
  std::vector<std::string> seen;
  SingleFlight::Work failing = [&]() -> Task<void> {
    ++runs;
    co_await sleep(std::chrono::milliseconds(20));
    throw ValueError("broken");
  };
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx,
        [&]() -> Task<void> {
          try {
            SingleFlight::Work work = failing;
            co_await flight.join(std::move(work));
          } catch (const ValueError& e) {
            seen.emplace_back(e.what());
          }
        },
        asio::detached);
  }
  ctx.run();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, (std::vector<std::string>(3, "broken")));
  EXPECT_THROW(syncify(flight.join(failing)), ValueError);  // outside any coroutine
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quor::core

// Progress lines on standard error: one when a step starts, one every few
// seconds while it runs, and one with its elapsed time when it ends. A quiet
// reporter writes none. One reporter serves one command on one event loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

namespace quor::cli {

class Progress {
 public:
  class Step;

  explicit Progress(bool quiet, std::chrono::milliseconds tick = std::chrono::seconds(5));

  // Starts the step named `what` on `executor`, whose loop prints the
  // lines in between. Dropping the step without done() (a failure, a
  // cancel) ends its lines without a last one.
  Step begin(const asio::any_io_executor& executor, std::string_view what) const;

  // A line that shows even when quiet: something the outputs lack.
  static void notice(std::string_view line);

 private:
  bool quiet_;
  std::chrono::milliseconds tick_;
};

class Progress::Step {
 public:
  Step(Step&&) noexcept;
  ~Step();
  // Prints the elapsed time and stops the lines in between.
  void done();

 private:
  friend class Progress;
  struct State;
  explicit Step(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quor::cli

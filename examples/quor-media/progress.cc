#include "progress.h"

#include <cstdio>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

namespace quor::cli {

namespace {
void write_line(const std::string& line) {
  // One write per line, so lines of the library's log never split one.
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

struct Progress::Step::State {
  State(const asio::any_io_executor& executor, std::string_view what, std::chrono::milliseconds tick)
      : what(what), tick(tick), timer(executor) {}

  void arm() {
    timer.expires_after(tick);
    // The timer is cancelled before the state goes: an aborted wait touches nothing.
    timer.async_wait([this](const std::error_code& ec) {
      if (ec) return;
      write_line(fmt::format("quor-media: {}: {:.0f} s so far", what, elapsed()));
      arm();
    });
  }
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::string what;
  std::chrono::milliseconds tick;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  asio::steady_timer timer;
};

Progress::Progress(bool quiet, std::chrono::milliseconds tick) : quiet_(quiet), tick_(tick) {}

Progress::Step Progress::begin(const asio::any_io_executor& executor, std::string_view what) const {
  if (quiet_) return Step(nullptr);
  auto state = std::make_unique<Step::State>(executor, what, tick_);
  write_line(fmt::format("quor-media: {}", what));
  state->arm();
  return Step(std::move(state));
}

void Progress::notice(std::string_view line) { write_line(fmt::format("quor-media: {}", line)); }

Progress::Step::Step(std::unique_ptr<State> state) : state_(std::move(state)) {}
Progress::Step::Step(Step&&) noexcept = default;
Progress::Step::~Step() {
  if (state_) state_->timer.cancel();
}

void Progress::Step::done() {
  if (!state_) return;
  state_->timer.cancel();
  write_line(fmt::format("quor-media: {}: done in {:.1f} s", state_->what, state_->elapsed()));
  state_.reset();
}

}  // namespace quor::cli

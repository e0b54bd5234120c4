// quor-media: the library's media preparation and model conversions as a
// command. Results go to standard output as JSON; progress and errors go
// to standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "command_line.h"
#include "library_log.h"
#include "models.h"
#include "prepare.h"
#include "progress.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"

namespace {

using quor::cli::Command;
using quor::cli::CommandLine;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

void print_error(std::string message, int verbosity = 0) {
  if (verbosity == 0) message = quor::cli::without_gstreamer_debug(std::move(message));
  // One line, whatever the message holds.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::fputs(("quor-media: error: " + message + "\n").c_str(), stderr);
}

quor::core::Task<quor::core::Json> run_command(CommandLine line, const quor::cli::Progress& progress,
                                               const quor::cli::LibraryLog& log) {
  switch (line.command) {
    case Command::PREPARE: return quor::cli::run_prepare(std::move(line), progress);
    case Command::CAPTION_IMAGE: return quor::cli::run_caption_image(std::move(line), progress, log);
    case Command::TRANSCRIBE: return quor::cli::run_transcribe(std::move(line), progress, log);
    case Command::CAPTION_VIDEO: return quor::cli::run_caption_video(std::move(line), progress, log);
    case Command::HELP:
    case Command::VERSION: break;
  }
  std::abort();
}

// Runs the command on one event loop; the first SIGINT or SIGTERM cancels it
// through Asio (running media steps stop and remove their files), a second
// one ends the process at once.
int run(CommandLine line) {
  asio::io_context loop;
  asio::cancellation_signal cancel;
  asio::signal_set signals(loop, SIGINT, SIGTERM);
  int signal_number = 0;
  signals.async_wait([&](const std::error_code& ec, int number) {
    if (ec) return;
    signal_number = number;
    cancel.emit(asio::cancellation_type::terminal);
    signals.async_wait([](const std::error_code& again, int second) {
      if (!again) std::_Exit(128 + second);
    });
  });

  const int verbosity = line.verbosity;
  const quor::cli::LibraryLog log(verbosity);
  const quor::cli::Progress progress(line.quiet);
  std::exception_ptr error;
  quor::core::Json output;
  auto task = run_command(std::move(line), progress, log);
  asio::co_spawn(loop, std::move(task),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, quor::core::Json result) {
                   error = e;
                   output = std::move(result);
                   signals.cancel();
                 }));
  loop.run();
  // The worker threads end here, before the libraries' exit handlers run
  // (OpenSSL's frees its per-thread state only for threads still running).
  quor::core::worker_pool().join();

  if (!error) {
    std::fputs((output.dump(2) + "\n").c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kFailure;
  }
  try {
    std::rethrow_exception(error);
  } catch (const quor::core::CancelledError&) {
    if (signal_number != 0) return 128 + signal_number;
    print_error("cancelled");
  } catch (const quor::cli::UsageError& e) {
    print_error(e.what());
    return kUsage;
  } catch (const std::exception& e) {
    print_error(e.what(), verbosity);
  } catch (...) {
    print_error("an unknown failure");
  }
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = quor::cli::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const quor::cli::UsageError& e) {
    print_error(std::string(e.what()) + " (see quor-media --help)");
    return kUsage;
  }
  if (line.command == Command::VERSION) {
    std::fputs("quor-media " QUOR_MEDIA_VERSION "\n", stdout);
    return 0;
  }
  if (line.command == Command::HELP || line.help) {
    const std::string_view text = quor::cli::help_text(line.help ? line.command : Command::HELP);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (line.command != Command::PREPARE) {
    try {
      quor::cli::check_model_command(line);
    } catch (const quor::cli::UsageError& e) {
      print_error(e.what());
      return kUsage;
    }
  }
  return run(std::move(line));
}

// A small FTP server on 127.0.0.1 for tests that check whether a client ever
// fetches over ftp: it serves one file by passive-mode RETR to any login and
// counts what reached it. It listens on an ephemeral port from construction to
// destruction; each control connection is served on its own thread. The
// counters may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/bytes.h"

namespace quor::testing {

class FtpResponder {
 public:
  FtpResponder(std::string file_name, core::Bytes content);
  ~FtpResponder();
  FtpResponder(const FtpResponder&) = delete;
  FtpResponder& operator=(const FtpResponder&) = delete;

  // "ftp://127.0.0.1:{port}/{file_name}".
  std::string url() const;
  // Control connections accepted, and files sent whole.
  std::size_t connections() const noexcept { return connections_.load(); }
  std::size_t retrievals() const noexcept { return retrievals_.load(); }

 private:
  void accept_loop();
  void serve(int control);

  std::string file_name_;
  core::Bytes content_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> retrievals_{0};
  std::mutex mutex_;  // guards open_ and sessions_
  std::vector<int> open_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

}  // namespace quor::testing

#include "quor/testing/ftp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::testing {
namespace {

// A listening socket on 127.0.0.1 at an ephemeral port; the port is returned.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw core::OSError("cannot open the FTP stand-in's socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw core::OSError("cannot listen on 127.0.0.1 for the FTP stand-in");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool reply(int fd, std::string_view line) { return send_all(fd, std::string(line) + "\r\n"); }

// The next command line without its line end; absent once the peer is gone.
std::optional<std::string> read_line(int fd, std::string& buffer) {
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[512];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// The client's data connection on `listener`, waited for generously.
int accept_data(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 60'000) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

FtpResponder::FtpResponder(std::string file_name, core::Bytes content)
    : file_name_(std::move(file_name)), content_(std::move(content)) {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FtpResponder::~FtpResponder() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // wakes sessions blocked in recv
  for (std::thread& session : sessions_) session.join();
  for (int fd : open_) ::close(fd);
}

std::string FtpResponder::url() const { return fmt::format("ftp://127.0.0.1:{}/{}", port_, file_name_); }

void FtpResponder::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

// One control connection: any login, then SIZE, PASV/EPSV and RETR of the one
// file; the socket itself is closed by the destructor.
void FtpResponder::serve(int control) {
  int passive = -1;
  auto close_passive = [&passive] {
    if (passive >= 0) ::close(passive);
    passive = -1;
  };
  auto named = [this](std::string_view arg) {
    while (!arg.empty() && arg.front() == '/') arg.remove_prefix(1);
    return arg == file_name_;
  };
  std::string buffer;
  bool open = reply(control, "220 quor test FTP");
  while (open) {
    const std::optional<std::string> line = read_line(control, buffer);
    if (!line) break;
    const std::size_t space = line->find(' ');
    const std::string verb = core::ascii_upper(line->substr(0, space));
    const std::string arg = space == std::string::npos ? std::string() : line->substr(space + 1);
    if (verb == "USER") {
      open = reply(control, "331 Password please");
    } else if (verb == "PASS") {
      open = reply(control, "230 Logged in");
    } else if (verb == "SYST") {
      open = reply(control, "215 UNIX Type: L8");
    } else if (verb == "PWD") {
      open = reply(control, "257 \"/\"");
    } else if (verb == "CWD" || verb == "TYPE" || verb == "NOOP" || verb == "MODE" || verb == "STRU") {
      open = reply(control, "200 OK");
    } else if (verb == "SIZE") {
      open = reply(control, named(arg) ? fmt::format("213 {}", content_.size()) : "550 No such file");
    } else if (verb == "PASV" || verb == "EPSV") {
      close_passive();
      int port = 0;
      passive = listen_on_loopback(port);
      open = reply(control, verb == "PASV" ? fmt::format("227 Entering Passive Mode (127,0,0,1,{},{})", port / 256,
                                                         port % 256)
                                           : fmt::format("229 Entering Extended Passive Mode (|||{}|)", port));
    } else if (verb == "RETR") {
      if (!named(arg)) {
        open = reply(control, "550 No such file");
      } else if (passive < 0) {
        open = reply(control, "425 Use PASV first");
      } else {
        open = reply(control, fmt::format("150 Opening BINARY mode data connection ({} bytes)", content_.size()));
        const int data = accept_data(passive);
        close_passive();
        const bool sent = data >= 0 && send_all(data, content_.view());
        if (data >= 0) ::close(data);
        if (sent) ++retrievals_;
        open = open && reply(control, sent ? "226 Transfer complete" : "426 Transfer aborted");
      }
    } else if (verb == "QUIT") {
      reply(control, "221 Bye");
      break;
    } else {
      open = reply(control, "502 Not implemented");
    }
  }
  close_passive();
}

}  // namespace quor::testing

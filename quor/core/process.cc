#include "quor/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

extern char** environ;

namespace quor::core {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(fmt::format("pipe failed: {}", std::strerror(errno)));
  return {Fd(fds[0]), Fd(fds[1])};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> build_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  std::map<std::string, std::size_t, std::less<>> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    index[entry.substr(0, entry.find('='))] = env.size();
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) {
    if (name.empty() || name.find('=') != std::string::npos)
      throw ValueError(fmt::format("invalid environment variable name {}", py_repr(Value(name))));
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      env[it->second] = std::move(entry);
    } else {
      index[name] = env.size();
      env.push_back(std::move(entry));
    }
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Spawn settings released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

[[noreturn]] void raise_spawn_error(int err, const std::string& program, const ProcessOptions& options) {
  std::string message = fmt::format("[Errno {}] {}: {}", err, std::strerror(err), py_repr(Value(program)));
  if (options.cwd) message += fmt::format(" (working folder {})", py_repr(Value(*options.cwd)));
  if (err == ENOENT || err == ENOTDIR) throw FileNotFoundError(message);
  if (err == EACCES || err == EPERM) throw PermissionError(message);
  throw OSError(message);
}

// Blocks SIGPIPE in this thread while feeding stdin, so a child that exits
// early makes write() fail with EPIPE instead of killing the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos)
    return is_executable_file(program) ? std::optional(program) : std::nullopt;
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = path.find(':');
    std::string dir(path.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw ValueError("run_process needs a program to run");
  if (std::isnan(options.timeout_seconds) || options.timeout_seconds < 0)
    throw ValueError("timeout must be a non-negative number of seconds");
  // A path is spawned as given, so a file that is not executable reports
  // PermissionError rather than looking missing.
  std::optional<std::string> program =
      argv[0].find('/') != std::string::npos ? std::optional(argv[0]) : find_program(argv[0]);
  if (!program) raise_spawn_error(ENOENT, argv[0], options);

  std::vector<std::string> args(argv);
  std::vector<char*> c_args = c_strings(args);
  std::vector<std::string> env = build_env(options.extra_env);
  std::vector<char*> c_env = c_strings(env);

  Pipe out = make_pipe();
  Pipe err = make_pipe();
  std::optional<Pipe> in;
  if (!options.stdin_data.empty()) in = make_pipe();

  SpawnSetup setup;
  auto& actions = setup.actions;
  if (in)
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // Own process group, so a time-out can kill everything the program started;
  // default signal handling and an empty mask whatever this process uses.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &setup.attr, c_args.data(), c_env.data());
  if (rc != 0) raise_spawn_error(rc, argv[0], options);

  out.write.reset();
  err.write.reset();
  if (in) in->read.reset();

  ProcessResult result;
  SigpipeGuard sigpipe_guard;
  std::string_view pending = options.stdin_data.view();
  for (int fd : {out.read.get(), err.read.get(), in ? in->write.get() : -1})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const bool limited = options.timeout_seconds > 0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         std::min(options.timeout_seconds, 1.0e9)));
  char buffer[65536];
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    auto add = [&](Fd& fd, short events) {
      if (fd.get() >= 0) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(out.read, POLLIN);
    add(err.read, POLLIN);
    if (in) add(in->write, POLLOUT);
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left + 1, 60000));
    }
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      throw OSError(fmt::format("poll failed: {}", std::strerror(e)));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (in && fds[i].fd == in->write.get()) {
        ssize_t n = ::write(fds[i].fd, pending.data(), std::min<std::size_t>(pending.size(), 65536));
        if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in->write.reset();
        continue;
      }
      bool is_out = fds[i].fd == out.read.get();
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (is_out ? out.read : err.read).reset();
      }
    }
  }
  if (in) in->write.reset();

  // A program may close its output and keep running: the limit still holds.
  int status = 0;
  while (!result.timed_out) {
    pid_t done = ::waitpid(pid, &status, limited ? WNOHANG : 0);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (Clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      ::usleep(5000);
    }
  }
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace quor::core

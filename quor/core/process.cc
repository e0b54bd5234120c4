#include "quor/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The program runs under a small intermediate process, forked from this one,
// that makes itself a child subreaper: every orphan of the program's tree
// becomes its child, wherever it went (setsid, a daemon's double fork), so
// at the time limit it can find and kill them all. Being a child of a
// threaded process, it makes only async-signal-safe calls, and it never
// returns.
//
// It reports to the caller through `report`, one int each: the result of
// starting the program (0 or an errno), then the program's wait status. The
// caller answers through `control`: one byte to kill everything, or end of
// file to leave.
struct Keeping {
  const char* path;
  char* const* argv;
  char* const* envp;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attr;
  int report;   // write end
  int control;  // read end
};

void report_int(int fd, int value) { [[maybe_unused]] ssize_t n = ::write(fd, &value, sizeof value); }

// Sends SIGKILL to each child of this process; false when the kernel does not
// list them.
bool kill_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  pid_t pid = 0;
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else {
        if (pid > 0) ::kill(pid, SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) ::kill(pid, SIGKILL);
  ::close(fd);
  return n == 0;
}

// Kills the program's tree and reaps it. Each death hands the dead one's
// children to this process before it can be reaped, so listing the children
// again after each reaping reaches every descendant.
void kill_tree(pid_t program, bool program_reaped) {
  // The group number is the program's own, which cannot be reused before it
  // is reaped.
  if (!program_reaped) ::kill(-program, SIGKILL);
  for (;;) {
    if (!kill_children()) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return;
    }
    if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;
  }
}

void close_all_but(std::array<int, 3> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);
}

// Runs in the forked child with every signal blocked.
[[noreturn]] void keep_program(const Keeping& k) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_action, nullptr);  // an ignored SIGCHLD would reap the program unseen
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  const int children = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
  if (children < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report_int(k.report, errno);
    ::_exit(127);
  }
  pid_t program = -1;
  const int rc = ::posix_spawn(&program, k.path, k.actions, k.attr, k.argv, k.envp);
  report_int(k.report, rc);
  if (rc != 0) ::_exit(127);
  close_all_but({k.report, k.control, children});
  bool reaped = false;
  for (;;) {
    pollfd fds[2] = {{k.control, POLLIN, 0}, {children, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kill_tree(program, reaped);
      ::_exit(1);
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(children, &info, sizeof info) > 0) {
      }
      int status = 0;
      pid_t done;
      while ((done = ::waitpid(-1, &status, WNOHANG)) > 0)
        if (done == program) {
          reaped = true;
          report_int(k.report, status);
        }
    }
    if (fds[0].revents != 0) {
      char command;
      if (::read(k.control, &command, 1) == 1) kill_tree(program, reaped);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      ::_exit(0);
    }
  }
}

// The caller's side of the intermediate process: on every path it is told to
// finish (killing everything unless the run is over) and reaped.
class Keeper {
 public:
  Keeper(pid_t pid, Fd control) : pid_(pid), control_(std::move(control)) {}
  ~Keeper() { finish(true); }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  void finish(bool kill_all) {
    if (pid_ < 0) return;
    if (kill_all) {
      [[maybe_unused]] ssize_t n = ::write(control_.get(), "k", 1);
    }
    control_.reset();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
  Fd control_;
};

// One int from the intermediate process; absent at end of file.
std::optional<int> read_report(int fd) {
  int value = 0;
  ssize_t n;
  while ((n = ::read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof value) ? std::optional(value) : std::nullopt;
}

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

  // Own process group, so a time-out kills at once what stayed in it;
  // default signal handling and an empty mask whatever this process uses.
  sigset_t none, all, old_mask;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Pipe report = make_pipe();
  Pipe control = make_pipe();
  const Keeping keeping{.path = program->c_str(), .argv = c_args.data(), .envp = c_env.data(),
                        .actions = &actions, .attr = &setup.attr,
                        .report = report.write.get(), .control = control.read.get()};
  SigpipeGuard sigpipe_guard;  // outlives the keeper, which may write to an ended one
  // No handler of this process may run in the intermediate one.
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t keeper_pid = ::fork();
  if (keeper_pid == 0) keep_program(keeping);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (keeper_pid < 0) throw OSError(fmt::format("fork failed: {}", std::strerror(fork_error)));
  Keeper keeper(keeper_pid, std::move(control.write));

  report.write.reset();
  control.read.reset();
  out.write.reset();
  err.write.reset();
  if (in) in->read.reset();

  const std::optional<int> started = read_report(report.read.get());
  if (started != 0) {
    keeper.finish(false);
    if (!started) throw OSError(fmt::format("could not start {}", py_repr(Value(argv[0]))));
    raise_spawn_error(*started, argv[0], options);
  }

  ProcessResult result;
  std::optional<int> wait_status;
  std::string_view pending = options.stdin_data.view();
  for (int fd : {out.read.get(), err.read.get(), report.read.get(), in ? in->write.get() : -1})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const bool limited = options.timeout_seconds > 0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         std::min(options.timeout_seconds, 1.0e9)));
  char buffer[65536];
  // A program may close its output and keep running, and what it started may
  // hold the output after it ended: the run lasts until both are over.
  while (out.read.get() >= 0 || err.read.get() >= 0 || report.read.get() >= 0) {
    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](Fd& fd, short events) {
      if (fd.get() >= 0) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(out.read, POLLIN);
    add(err.read, POLLIN);
    add(report.read, POLLIN);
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
      throw OSError(fmt::format("poll failed: {}", std::strerror(errno)));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == report.read.get()) {
        wait_status = read_report(fds[i].fd);
        report.read.reset();  // the status is its last word
        continue;
      }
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

  keeper.finish(result.timed_out);
  if (!result.timed_out && wait_status && WIFEXITED(*wait_status)) result.exit_code = WEXITSTATUS(*wait_status);
  return result;
}

}  // namespace quor::core

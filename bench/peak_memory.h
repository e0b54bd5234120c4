// The peak resident memory of a program, measured the same way for ours and
// for a peer: the child's own high-water mark (VmHWM), read while the kernel
// holds it at its exit, so neither the parent's pages nor the forked copy
// before exec count.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quor::bench {

inline long vm_hwm_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Runs `argv` (stdout and stderr to /dev/null) and returns its peak in kB;
// exits the benchmark loudly when the program fails, since a peak of a run
// that did nothing would mean nothing.
inline long child_peak_kb(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // the stop after exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long peak = -1;
  for (;;) {
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) {
      if ((status >> 16) == PTRACE_EVENT_EXIT) peak = vm_hwm_kb(pid);
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak < 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv.front().c_str(), status);
    std::exit(1);
  }
  return peak;
}

// The largest peak in kB among the processes of `argv` (stdout and stderr
// to /dev/null) and every process they waited for, such as a script's
// programs: the children's ru_maxrss seen by a helper forked to run it. A
// child's figure starts from its parent's size at the fork, so this process
// must be small when it calls. Exits the benchmark loudly when `argv` fails.
inline long tree_peak_kb(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t helper = fork();
  if (helper == 0) {
    close(fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
        _exit(126);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const long peak = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
    _exit(write(fds[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(helper, nullptr, 0);
  if (peak < 0) {
    std::fprintf(stderr, "%s failed\n", argv.front().c_str());
    std::exit(1);
  }
  return peak;
}

}  // namespace quor::bench

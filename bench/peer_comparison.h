// Times a call of ours beside peer programs doing the same work in the same
// run: runs alternate, so all sides see the same machine load, and the
// medians and the ratios (ours / peer) are printed with the load average.
// Wall time is the targets' measure; CPU time (user + system of this process
// and of the processes it waited for) is printed beside it because it moves
// far less when other work shares the machine.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/process.h"

namespace quor::bench {

// Wall and CPU milliseconds of one run.
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

inline double cpu_ms() {
  auto ms = [](int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto of = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return of(usage.ru_utime) + of(usage.ru_stime);
  };
  return ms(RUSAGE_SELF) + ms(RUSAGE_CHILDREN);
}

template <class F>
double elapsed_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
Cost cost_of(F&& f) {
  const double cpu_before = cpu_ms();
  const double wall = elapsed_ms(f);
  return {wall, cpu_ms() - cpu_before};
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The one-minute load average, to print beside a figure.
inline double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Runs `peer` (an argument vector) and fails loudly when it fails: a ratio
// against a peer that did nothing would mean nothing.
inline void run_peer(const std::vector<std::string>& peer) {
  const core::ProcessResult result = core::run_process(peer, {.timeout_seconds = 600});
  if (result.exit_code != 0) {
    std::fprintf(stderr, "%s failed (%d): %s\n", peer.front().c_str(), result.exit_code, result.err.c_str());
    std::exit(1);
  }
}

// A peer command and how the report shows it.
struct Peer {
  std::string name;
  std::vector<std::string> argv;
};

template <class Ours>
void report_peer_ratios(const char* what, const char* ours_name, const std::vector<Peer>& peers, int runs,
                        Ours&& ours) {
  std::vector<double> ours_wall, ours_cpu;
  std::vector<std::vector<double>> peer_wall(peers.size()), peer_cpu(peers.size());
  double load = 0;
  for (int i = 0; i < runs; ++i) {
    load += load_average() / runs;
    const Cost mine = cost_of(ours);
    ours_wall.push_back(mine.wall_ms);
    ours_cpu.push_back(mine.cpu_ms);
    for (std::size_t p = 0; p < peers.size(); ++p) {
      const Cost theirs = cost_of([&] { run_peer(peers[p].argv); });
      peer_wall[p].push_back(theirs.wall_ms);
      peer_cpu[p].push_back(theirs.cpu_ms);
    }
  }
  const double wall = median(ours_wall), cpu = median(ours_cpu);
  std::printf("%s, median of %d at load %.1f: %s %.1f ms (CPU %.1f ms)\n", what, runs, load, ours_name, wall, cpu);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    const double peer_w = median(peer_wall[p]), peer_c = median(peer_cpu[p]);
    std::printf("  `%s` %.1f ms (CPU %.1f ms): ratio %.2f (CPU %.2f)\n", peers[p].name.c_str(), peer_w, peer_c,
                wall / peer_w, cpu / peer_c);
  }
  std::fflush(stdout);
}

template <class Ours>
void report_peer_ratio(const char* what, const char* ours_name, const char* peer_name,
                       const std::vector<std::string>& peer, int runs, Ours&& ours) {
  report_peer_ratios(what, ours_name, {{peer_name, peer}}, runs, std::forward<Ours>(ours));
}

}  // namespace quor::bench

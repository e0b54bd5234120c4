// Times a call of ours beside a peer program doing the same work in the same
// run: runs alternate, so both sides see the same machine load, and the two
// medians and their ratio (ours / peer) are printed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quor/core/process.h"

namespace quor::bench {

template <class F>
double elapsed_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  const char* name;
  std::vector<std::string> argv;
};

// Each round runs ours, then every peer in turn; one line per peer.
template <class Ours>
void report_peer_ratios(const char* what, const char* ours_name, const std::vector<Peer>& peers, int runs,
                        Ours&& ours) {
  std::vector<double> a;
  std::vector<std::vector<double>> b(peers.size());
  for (int i = 0; i < runs; ++i) {
    a.push_back(elapsed_ms(ours));
    for (std::size_t p = 0; p < peers.size(); ++p) b[p].push_back(elapsed_ms([&] { run_peer(peers[p].argv); }));
  }
  const double ours_ms = median(a);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    const double peer_ms = median(b[p]);
    std::printf("%s, median of %d: %s %.1f ms, `%s` %.1f ms, ratio %.2f\n", what, runs, ours_name, ours_ms,
                peers[p].name, peer_ms, ours_ms / peer_ms);
  }
}

// `peer_name` is how the report shows the peer's command.
template <class Ours>
void report_peer_ratio(const char* what, const char* ours_name, const char* peer_name,
                       const std::vector<std::string>& peer, int runs, Ours&& ours) {
  report_peer_ratios(what, ours_name, {Peer{peer_name, peer}}, runs, ours);
}

}  // namespace quor::bench

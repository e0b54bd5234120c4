// Keeps media source resolution on this machine for a test's lifetime: the
// Drive and S3 endpoints point at a loopback server (which answers 404 unless
// the test adds routes), and no cloud credentials come in from the
// environment. Any text source then reaches loopback or nothing.
#pragma once

#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"

namespace quor::testing {

class OfflineMediaSources {
 public:
  OfflineMediaSources();
  OfflineMediaSources(const OfflineMediaSources&) = delete;
  OfflineMediaSources& operator=(const OfflineMediaSources&) = delete;

  // The stand-in behind "/gdrive", "/gdrive-api" and "/s3".
  LoopbackServer& server() noexcept { return server_; }

 private:
  LoopbackServer server_;
  ScopedEnv env_;
};

}  // namespace quor::testing

// One short clip offered as every text source kind the audio readers take,
// for tests of the converters' source chains.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/bytes.h"
#include "quor/core/tempfile.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/loopback_server.h"
#include "quor/testing/stand_in_tool.h"

namespace quor::testing {

class AudioSourceKinds {
 public:
  static constexpr const char* YOUTUBE_LINK = "https://youtu.be/vid1";

  // While this lives, the environment variable `tool_env` names a stand-in
  // for the YouTube download tool that delivers the clip for YouTube links
  // (video id "vid1") and fails for any other.
  AudioSourceKinds(core::Bytes clip, const std::string& tool_env);

  const core::Bytes& clip() const noexcept { return clip_; }
  // The clip as a file, as base64 text, and as a loopback link (followed by
  // `query`); page() is a link on the same server to a page that is not audio.
  const std::string& path() const noexcept { return path_; }
  std::string base64() const;
  std::string link(std::string_view query = {}) const;
  std::string page() const;

  LoopbackServer& files() noexcept { return files_; }
  const StandInTool& youtube_tool() const noexcept { return tool_; }

 private:
  core::Bytes clip_;
  core::TempDir dir_;
  std::string path_;
  LoopbackServer files_;
  StandInTool tool_;
  ScopedEnv env_;
};

}  // namespace quor::testing

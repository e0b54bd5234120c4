// A loopback stand-in for YouTube's watch page, player and timed-text
// endpoints, answering as the transcript client expects the service to.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quor/testing/loopback_server.h"

namespace quor::testing {

struct StandInTrack {
  std::string language_code;
  bool generated = false;
  // Served as the timed text; empty: the track answers 200 with no body.
  std::string timed_text_xml;
};

// Videos it knows from the start (all ids are 11 characters):
//   okvideo0001  an "en" generated and a "de" manual track
//   consentpage  the watch page is a consent form until the CONSENT cookie comes
//   botcheck001  the watch page is a captcha wall
//   ratelimited  the watch page answers 429
//   nocaptions1  playable, no captions
//   unavailable  "This video is unavailable"
//   notabot0001  the bot check ("Sign in to confirm you’re not a bot")
//   agerestrict  age restricted
// The player refuses (400) a context whose client is not ANDROID, and the
// timed text refuses (400) an address that still carries "fmt=". Requests
// may come directly or through it as an HTTP proxy (absolute-form targets);
// caption addresses point at the host the request named.
class YouTubeStandIn {
 public:
  static constexpr const char* API_KEY = "AIzaTestKey123";
  static constexpr const char* CONSENT_VALUE = "cb.20250101-00-p0.en+FX+123";
  // The "en" track of okvideo0001.
  static constexpr const char* EXAMPLE_TIMED_TEXT =
      R"(<?xml version="1.0" encoding="utf-8" ?><transcript><text start="0.06" dur="3.21">Hey there, it&amp;#39;s me</text><text start="3.27" dur="2.5">[Music]</text><text start="5.77" dur="1.9"><font color="#E5E5E5">second</font> line)"
      "\n"
      R"(continued</text></transcript>)";

  YouTubeStandIn();

  // Adds or replaces a playable video with these tracks, in listing order.
  void add_video(const std::string& video_id, std::vector<StandInTrack> tracks);

  std::string base_url() const { return server_.url(""); }
  LoopbackServer& server() { return server_; }

 private:
  std::vector<StandInTrack> tracks_of(const std::string& video_id);

  std::mutex mutex_;
  std::map<std::string, std::vector<StandInTrack>> videos_;
  LoopbackServer server_;
};

}  // namespace quor::testing

// Lists and fetches the caption tracks that YouTube publishes for a video,
// through the endpoints its own players use (no API key, no sign-in).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/clients/youtube/timed_text.h"
#include "quor/core/exceptions.h"
#include "quor/core/http.h"

namespace quor::clients::youtube {

// The transcripts of a video cannot be retrieved: the video is unavailable
// or unplayable, transcripts are disabled or none has the asked language, or
// YouTube refuses the client (rate limit, captcha, bot check). Transport
// failures (refused connection, time-out) stay core::OSError.
class CouldNotRetrieveTranscript : public virtual core::RuntimeError {
 public:
  CouldNotRetrieveTranscript(std::string video_id, std::string reason);
  std::string type_name() const override { return "CouldNotRetrieveTranscript"; }
  const std::string& video_id() const noexcept { return video_id_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string video_id_;
  std::string reason_;
};

struct TranscriptTrack {
  std::string language_code;  // "en", "pt-BR"
  std::string language;       // display name ("English (auto-generated)")
  bool is_generated = false;  // made by speech recognition
  bool is_translatable = false;
  std::string base_url;       // timed-text address, absolute
};

struct FetchedTranscript {
  std::string video_id;
  std::string language_code;
  bool is_generated = false;
  std::vector<TranscriptSnippet> snippets;
};

struct TranscriptClientOptions {
  // Where the service answers; else QUOR_YOUTUBE_BASE_URL, else the public host.
  std::optional<std::string> base_url{};
  // Proxy for every request of the client (an https-only service needs no
  // other); none: direct.
  std::optional<std::string> https_proxy{};
  double timeout_seconds = 30.0;
  // The player context the caption list is asked for; the accepted versions
  // change over time, so both are settings.
  std::string client_name = "ANDROID";
  std::string client_version = "20.10.38";
};

inline constexpr std::string_view YOUTUBE_BASE_URL_ENV = "QUOR_YOUTUBE_BASE_URL";
inline constexpr std::string_view YOUTUBE_PUBLIC_BASE_URL = "https://www.youtube.com";

// Blocking client; each call makes its requests one after another in one
// cookie session shared by the client's calls. One client may be used from
// several threads at once.
class TranscriptClient {
 public:
  explicit TranscriptClient(TranscriptClientOptions options = {});
  ~TranscriptClient();
  TranscriptClient(const TranscriptClient&) = delete;
  TranscriptClient& operator=(const TranscriptClient&) = delete;

  // The video's tracks in the order YouTube lists them. `video_id` must be 11
  // characters of [A-Za-z0-9_-]. Raises CouldNotRetrieveTranscript.
  std::vector<TranscriptTrack> list(std::string_view video_id);

  // The first of `language_codes` that has a track, a manual track before a
  // generated one of the same code; its snippets in order. Raises
  // CouldNotRetrieveTranscript, also when no code matches, the track's
  // address is neither on this client's host nor an https YouTube host, or
  // the service answers with an empty body.
  FetchedTranscript fetch(std::string_view video_id, const std::vector<std::string>& language_codes);
  // The same from the tracks a list() of the video gave, which is not asked again.
  FetchedTranscript fetch(std::string_view video_id, const std::vector<std::string>& language_codes,
                          const std::vector<TranscriptTrack>& tracks);

  const std::string& base_url() const noexcept { return base_url_; }

 private:
  core::HttpResponse send(core::HttpRequest request);
  std::string innertube_key(const std::string& video_id);

  struct ConsentCookie;
  TranscriptClientOptions options_;
  std::string base_url_;
  std::unique_ptr<core::HttpSession> session_;
  std::unique_ptr<ConsentCookie> consent_;
};

}  // namespace quor::clients::youtube

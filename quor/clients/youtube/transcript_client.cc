#include "quor/clients/youtube/transcript_client.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "quor/core/parse_json.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/core/url_parts.h"

namespace quor::clients::youtube {
namespace {

using Json = nlohmann::json;

// Markers of the watch page; the service changes them without notice, so
// they stand together here.
constexpr std::string_view CONSENT_MARKER = R"(action="https://consent.youtube.com/s")";
constexpr std::string_view CAPTCHA_MARKER = R"(class="g-recaptcha")";
constexpr std::string_view DESKTOP_USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";

bool is_video_id(std::string_view id) {
  if (id.size() != 11) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A display text given as {"simpleText": …} or {"runs": [{"text": …}, …]}.
std::string display_text(const Json* node) {
  if (!node) return {};
  if (const Json* simple = member(*node, "simpleText"); simple && simple->is_string()) return simple->get<std::string>();
  std::string joined;
  if (const Json* runs = member(*node, "runs"); runs && runs->is_array())
    for (const Json& run : *runs) joined += text_member(run, "text");
  return joined;
}

std::string py_list(const std::vector<std::string>& codes) {
  core::List list(codes.begin(), codes.end());
  return core::py_repr(core::Value(std::move(list)));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> fragments) {
  for (std::string_view f : fragments)
    if (text.find(f) != std::string_view::npos) return true;
  return false;
}

// Why a video that is not "OK" cannot be played, in the terms the service
// uses (it answers in English because every request asks for it).
std::string playability_reason(const Json& status_node) {
  std::string status = text_member(status_node, "status");
  std::string reason = text_member(status_node, "reason");
  if (reason.empty()) {
    const Json* screen = member(status_node, "errorScreen");
    const Json* renderer = screen ? member(*screen, "playerErrorMessageRenderer") : nullptr;
    if (renderer) reason = display_text(member(*renderer, "reason"));
  }
  if (status == "LOGIN_REQUIRED" && contains_any(reason, {"not a bot"}))
    return "YouTube blocks the request and asks to confirm that it does not come from a bot";
  if (status == "AGE_VERIFICATION_REQUIRED" || status == "AGE_CHECK_REQUIRED" ||
      (status == "LOGIN_REQUIRED" && contains_any(reason, {"inappropriate", "confirm your age"})))
    return "the video is age restricted";
  if (status == "ERROR" && contains_any(reason, {"unavailable"})) return "the video is unavailable";
  return "the video is unplayable: " + (reason.empty() ? status : reason);
}

std::string without_format_parameter(const std::string& url) {
  std::size_t question = url.find('?');
  if (question == std::string::npos) return url;
  std::string out = url.substr(0, question);
  char separator = '?';
  std::string_view query(url);
  query.remove_prefix(question + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (!item.starts_with("fmt=") && !item.empty()) {
      out += separator;
      out += item;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// `url` is on the host `base_url` names (same scheme and authority), or is
// https to youtube.com or one of its subdomains.
bool is_caption_host(const std::string& url, const std::string& base_url) {
  try {
    const core::UrlParts track = core::split_url(url);
    const core::UrlParts own = core::split_url(base_url);
    if (track.scheme == own.scheme && core::ascii_lower(track.netloc) == core::ascii_lower(own.netloc)) return true;
    if (track.scheme != "https" || track.netloc.find('@') != std::string::npos) return false;
    const std::string host = core::ascii_lower(core::netloc_host(track.netloc));
    return host == "youtube.com" || host.ends_with(".youtube.com");
  } catch (const core::ValueError&) {
    return false;  // not a URL at all
  }
}

}  // namespace

CouldNotRetrieveTranscript::CouldNotRetrieveTranscript(std::string video_id, std::string reason)
    : core::Exception("Could not retrieve a transcript for video " + video_id + ": " + reason),
      video_id_(std::move(video_id)),
      reason_(std::move(reason)) {}

struct TranscriptClient::ConsentCookie {
  std::mutex mutex;
  std::string value;  // "CONSENT=YES+…" once the consent page was met
};

TranscriptClient::TranscriptClient(TranscriptClientOptions options)
    : options_(std::move(options)),
      session_(std::make_unique<core::HttpSession>()),
      consent_(std::make_unique<ConsentCookie>()) {
  if (options_.base_url) {
    base_url_ = *options_.base_url;
  } else if (const char* env = std::getenv(std::string(YOUTUBE_BASE_URL_ENV).c_str()); env && *env) {
    base_url_ = env;
  } else {
    base_url_ = YOUTUBE_PUBLIC_BASE_URL;
  }
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  if (options_.https_proxy && options_.https_proxy->empty()) options_.https_proxy.reset();
}

TranscriptClient::~TranscriptClient() = default;

core::HttpResponse TranscriptClient::send(core::HttpRequest request) {
  request.headers.emplace_back("Accept-Language", "en-US");
  {
    std::lock_guard lock(consent_->mutex);
    if (!consent_->value.empty()) request.headers.emplace_back("Cookie", consent_->value);
  }
  request.timeout_seconds = options_.timeout_seconds;
  request.proxy = options_.https_proxy;
  return session_->send(request);
}

std::string TranscriptClient::innertube_key(const std::string& video_id) {
  static const core::Regex consent_value(R"re(name="v"\s+value="([^"]*)")re");
  static const core::Regex api_key(R"re("INNERTUBE_API_KEY":\s*"([A-Za-z0-9_-]+)")re");
  core::HttpRequest watch{.url = base_url_ + "/watch", .headers = {{"User-Agent", std::string(DESKTOP_USER_AGENT)}},
                          .query = {{"v", video_id}}};
  core::HttpResponse page = send(watch);
  for (int attempt = 0;; ++attempt) {
    if (page.status == 429) throw CouldNotRetrieveTranscript(video_id, "YouTube answers with too many requests (429)");
    if (page.status != 200)
      throw CouldNotRetrieveTranscript(video_id, "the watch page answered with status " + std::to_string(page.status));
    if (page.body.view().find(CONSENT_MARKER) == std::string_view::npos) break;
    // The consent form's own POST is not needed: the cookie it would set is
    // enough, and it is tried once only so a changed page cannot loop.
    auto value = consent_value.search(page.body.view());
    if (attempt > 0 || !value) throw CouldNotRetrieveTranscript(video_id, "could not create the consent cookie");
    {
      std::lock_guard lock(consent_->mutex);
      consent_->value = "CONSENT=YES+" + std::string(value->group(1));
    }
    page = send(watch);
  }
  std::string_view html = page.body.view();
  if (html.find(CAPTCHA_MARKER) != std::string_view::npos)
    throw CouldNotRetrieveTranscript(video_id, "YouTube blocks this IP address with a captcha");
  auto key = api_key.search(html);
  if (!key) throw CouldNotRetrieveTranscript(video_id, "could not extract the API key from the watch page");
  return std::string(key->group(1));
}

std::vector<TranscriptTrack> TranscriptClient::list(std::string_view video_id_text) {
  std::string video_id(video_id_text);
  if (!is_video_id(video_id))
    throw CouldNotRetrieveTranscript(video_id, "a video id is 11 characters of letters, digits, '_' and '-'");
  std::string key = innertube_key(video_id);

  Json body = {{"context", {{"client", {{"clientName", options_.client_name},
                                        {"clientVersion", options_.client_version},
                                        {"hl", "en"}}}}},
               {"videoId", video_id}};
  core::HttpRequest player{.method = "POST",
                           .url = base_url_ + "/youtubei/v1/player",
                           .headers = {{"Content-Type", "application/json"}},
                           .query = {{"key", key}, {"prettyPrint", "false"}},
                           .body = core::Bytes(body.dump())};
  core::HttpResponse answer = send(player);
  if (answer.status == 429) throw CouldNotRetrieveTranscript(video_id, "YouTube answers with too many requests (429)");
  if (answer.status != 200)
    throw CouldNotRetrieveTranscript(video_id, "the player request answered with status " + std::to_string(answer.status));
  Json reply;
  try {
    reply = core::parse_json(answer.body.view());
  } catch (const core::ValueError& e) {
    throw CouldNotRetrieveTranscript(video_id, e.message());
  }
  if (!reply.is_object()) throw CouldNotRetrieveTranscript(video_id, "the player answer is not a JSON object");

  if (const Json* status = member(reply, "playabilityStatus")) {
    std::string state = text_member(*status, "status");
    if (!state.empty() && state != "OK") throw CouldNotRetrieveTranscript(video_id, playability_reason(*status));
  }
  const Json* captions = member(reply, "captions");
  const Json* renderer = captions ? member(*captions, "playerCaptionsTracklistRenderer") : nullptr;
  const Json* tracks = renderer ? member(*renderer, "captionTracks") : nullptr;
  if (!tracks || !tracks->is_array() || tracks->empty())
    throw CouldNotRetrieveTranscript(video_id, "transcripts are disabled for this video");

  std::vector<TranscriptTrack> out;
  for (const Json& track : *tracks) {
    TranscriptTrack t{.language_code = text_member(track, "languageCode"),
                      .language = display_text(member(track, "name")),
                      .is_generated = text_member(track, "kind") == "asr",
                      .base_url = text_member(track, "baseUrl")};
    const Json* translatable = member(track, "isTranslatable");
    t.is_translatable = translatable && translatable->is_boolean() && translatable->get<bool>();
    if (t.language_code.empty() || t.base_url.empty()) continue;
    if (t.base_url.starts_with("/")) t.base_url = base_url_ + t.base_url;
    out.push_back(std::move(t));
  }
  if (out.empty()) throw CouldNotRetrieveTranscript(video_id, "transcripts are disabled for this video");
  return out;
}

FetchedTranscript TranscriptClient::fetch(std::string_view video_id, const std::vector<std::string>& language_codes) {
  return fetch(video_id, language_codes, list(video_id));
}

FetchedTranscript TranscriptClient::fetch(std::string_view video_id_text, const std::vector<std::string>& language_codes,
                                          const std::vector<TranscriptTrack>& tracks) {
  std::string video_id(video_id_text);
  const TranscriptTrack* chosen = nullptr;
  for (const std::string& code : language_codes) {
    for (bool generated : {false, true}) {
      for (const TranscriptTrack& t : tracks)
        if (!chosen && t.language_code == code && t.is_generated == generated) chosen = &t;
    }
    if (chosen) break;
  }
  if (!chosen) {
    std::vector<std::string> manual, generated;
    for (const TranscriptTrack& t : tracks) (t.is_generated ? generated : manual).push_back(t.language_code);
    throw CouldNotRetrieveTranscript(video_id, "no transcript in any of the languages " + py_list(language_codes) +
                                                   "; manual: " + py_list(manual) +
                                                   ", generated: " + py_list(generated));
  }

  // The address comes from the player answer: it may lead only where the
  // client already talks, or to YouTube itself.
  if (!is_caption_host(chosen->base_url, base_url_))
    throw CouldNotRetrieveTranscript(video_id, "the caption track is not on a YouTube host");
  core::HttpRequest timed_text{.url = without_format_parameter(chosen->base_url)};
  core::HttpResponse answer = send(timed_text);
  if (answer.status == 429) throw CouldNotRetrieveTranscript(video_id, "YouTube answers with too many requests (429)");
  if (answer.status != 200)
    throw CouldNotRetrieveTranscript(video_id, "the caption track answered with status " + std::to_string(answer.status));
  // An empty body is what a track that needs a token the client cannot make
  // answers; it is no proof of silence.
  if (answer.body.empty())
    throw CouldNotRetrieveTranscript(video_id, "the caption track answered with no content");
  return FetchedTranscript{.video_id = video_id,
                           .language_code = chosen->language_code,
                           .is_generated = chosen->is_generated,
                           .snippets = parse_timed_text(answer.body.view())};
}

}  // namespace quor::clients::youtube

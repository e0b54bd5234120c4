#include "quor/testing/youtube_stand_in.h"

#include <nlohmann/json.hpp>

#include "quor/core/http.h"

namespace quor::testing {
namespace {

using Json = nlohmann::json;

// A direct request's path is "/watch"; a proxied one's "http://host/watch".
constexpr const char* ANY_ORIGIN = "(?:https?://[^/]+)?";

std::string watch_page(const std::string& video_id, const RecordedRequest& request) {
  if (video_id == "botcheck001") return R"(<html><div class="g-recaptcha" data-sitekey="x"></div></html>)";
  std::string cookie = request.header("Cookie").value_or("");
  if (video_id == "consentpage" &&
      cookie.find(std::string("CONSENT=YES+") + YouTubeStandIn::CONSENT_VALUE) == std::string::npos)
    return std::string(R"(<form action="https://consent.youtube.com/s" method="POST"><input type="hidden" name="v" value=")") +
           YouTubeStandIn::CONSENT_VALUE + R"("></form>)";
  return std::string(R"(<html><script>var ytcfg={"INNERTUBE_API_KEY":")") + YouTubeStandIn::API_KEY +
         R"("};var ytInitialPlayerResponse = {"playabilityStatus":{"status":"OK"}};</script></html>)";
}

Json unplayable(const std::string& status, const std::string& reason) {
  return {{"playabilityStatus", {{"status", status}, {"reason", reason}}}};
}

}  // namespace

YouTubeStandIn::YouTubeStandIn() {
  videos_["okvideo0001"] = {{.language_code = "en", .generated = true, .timed_text_xml = EXAMPLE_TIMED_TEXT},
                            {.language_code = "de",
                             .timed_text_xml = R"(<transcript><text start="1" dur="2">Hallo</text></transcript>)"}};
  videos_["consentpage"] = videos_["okvideo0001"];

  server_.route("GET", std::string(ANY_ORIGIN) + "/watch", [](const RecordedRequest& request, ScriptedResponse& res) {
    std::string video_id = request.param("v").value_or("");
    if (video_id == "ratelimited") {
      res.status = 429;
      return;
    }
    res.content_type = "text/html";
    res.body = watch_page(video_id, request);
  });

  server_.route("POST", std::string(ANY_ORIGIN) + "/youtubei/v1/player",
                [this](const RecordedRequest& request, ScriptedResponse& res) {
                  Json body = Json::parse(request.body, nullptr, false);
                  bool android = body.is_object() && body.contains("context") &&
                                 body["context"].value("client", Json::object()).value("clientName", "") == "ANDROID";
                  if (request.param("key") != API_KEY || !android) {
                    res.status = 400;
                    return;
                  }
                  std::string video_id = body.value("videoId", "");
                  Json answer;
                  if (video_id == "unavailable") {
                    answer = unplayable("ERROR", "This video is unavailable");
                  } else if (video_id == "notabot0001") {
                    answer = unplayable("LOGIN_REQUIRED", "Sign in to confirm you\u2019re not a bot");
                  } else if (video_id == "agerestrict") {
                    answer = unplayable("LOGIN_REQUIRED", "This video may be inappropriate for some users.");
                  } else {
                    answer = {{"playabilityStatus", {{"status", "OK"}}}, {"videoDetails", {{"videoId", video_id}}}};
                    std::vector<StandInTrack> tracks = tracks_of(video_id);
                    if (!tracks.empty()) {
                      std::string origin = "http://" + request.header("Host").value_or("127.0.0.1");
                      Json list = Json::array();
                      for (const StandInTrack& t : tracks) {
                        std::string url = origin + "/api/timedtext?v=" + core::url_encode(video_id) +
                                          "&lang=" + core::url_encode(t.language_code) + "&fmt=srv3";
                        Json track = {{"baseUrl", url},
                                      {"name", {{"simpleText", t.language_code}}},
                                      {"vssId", (t.generated ? "a." : ".") + t.language_code},
                                      {"languageCode", t.language_code},
                                      {"isTranslatable", true}};
                        if (t.generated) {
                          track["kind"] = "asr";
                          url += "&kind=asr";
                          track["baseUrl"] = url;
                        }
                        list.push_back(track);
                      }
                      answer["captions"] = {{"playerCaptionsTracklistRenderer", {{"captionTracks", list}}}};
                    }
                  }
                  res.content_type = "application/json";
                  res.body = answer.dump();
                });

  server_.route("GET", std::string(ANY_ORIGIN) + "/api/timedtext",
                [this](const RecordedRequest& request, ScriptedResponse& res) {
                  if (request.param("fmt")) {
                    res.status = 400;
                    return;
                  }
                  std::string lang = request.param("lang").value_or("");
                  for (const StandInTrack& t : tracks_of(request.param("v").value_or("")))
                    if (t.language_code == lang) {
                      res.content_type = "text/xml";
                      res.body = t.timed_text_xml;
                      return;
                    }
                  res.status = 404;
                });
}

void YouTubeStandIn::add_video(const std::string& video_id, std::vector<StandInTrack> tracks) {
  std::lock_guard lock(mutex_);
  videos_[video_id] = std::move(tracks);
}

std::vector<StandInTrack> YouTubeStandIn::tracks_of(const std::string& video_id) {
  std::lock_guard lock(mutex_);
  auto it = videos_.find(video_id);
  return it == videos_.end() ? std::vector<StandInTrack>{} : it->second;
}

}  // namespace quor::testing

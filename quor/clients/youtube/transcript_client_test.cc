#include "quor/clients/youtube/transcript_client.h"

#include <gtest/gtest.h>

#include "quor/core/value.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/youtube_stand_in.h"

namespace quor::clients::youtube {
namespace {

class TranscriptClientTest : public ::testing::Test {
 protected:
  testing::YouTubeStandIn stand_in;
  TranscriptClient client{{.base_url = stand_in.base_url(), .timeout_seconds = 60}};
};

TEST_F(TranscriptClientTest, ListsTracksInListingOrderAndCanBeWalkedAgain) {
  std::vector<TranscriptTrack> tracks = client.list("okvideo0001");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].language_code, "en");
  EXPECT_TRUE(tracks[0].is_generated);
  EXPECT_EQ(tracks[1].language_code, "de");
  EXPECT_FALSE(tracks[1].is_generated);

  for (const testing::RecordedRequest& r : stand_in.server().requests())
    EXPECT_EQ(r.header("Accept-Language"), "en-US") << r.target;
  auto requests = stand_in.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/watch");
  EXPECT_EQ(requests[1].param("key"), testing::YouTubeStandIn::API_KEY);
}

TEST_F(TranscriptClientTest, FetchesTheTimedTextWithoutItsFormatParameter) {
  FetchedTranscript fetched = client.fetch("okvideo0001", {"fr", "en"});
  EXPECT_EQ(fetched.language_code, "en");
  EXPECT_TRUE(fetched.is_generated);
  ASSERT_EQ(fetched.snippets.size(), 3u);
  EXPECT_EQ(fetched.snippets[0].text, "Hey there, it's me");
  auto requests = stand_in.server().requests();
  EXPECT_FALSE(requests.back().param("fmt"));
  EXPECT_EQ(requests.back().param("lang"), "en");
}

TEST_F(TranscriptClientTest, PrefersAManualTrackOfTheSameCode) {
  stand_in.add_video("twotracks01",
                     {{.language_code = "en", .generated = true,
                       .timed_text_xml = R"(<transcript><text start="0">generated</text></transcript>)"},
                      {.language_code = "en", .timed_text_xml = R"(<transcript><text start="0">manual</text></transcript>)"}});
  // Both tracks share the address the stand-in builds from the code, so the
  // choice shows in the flag.
  FetchedTranscript fetched = client.fetch("twotracks01", {"en"});
  EXPECT_FALSE(fetched.is_generated);
}

TEST_F(TranscriptClientTest, SetsTheConsentCookieOnceAndGoesOn) {
  std::vector<TranscriptTrack> tracks = client.list("consentpage");
  EXPECT_EQ(tracks.size(), 2u);
  auto requests = stand_in.server().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Cookie"),
            std::string("CONSENT=YES+") + testing::YouTubeStandIn::CONSENT_VALUE);
}

TEST_F(TranscriptClientTest, RefusalsAreCouldNotRetrieveTranscript) {
  stand_in.add_video("emptytrack1", {{.language_code = "en", .generated = false, .timed_text_xml = ""}});
  struct Case {
    const char* video_id;
    const char* reason_fragment;
  } cases[] = {
      {"ratelimited", "too many requests"},   {"botcheck001", "captcha"},
      {"nocaptions1", "disabled"},            {"unavailable", "unavailable"},
      {"notabot0001", "bot"},                 {"agerestrict", "age restricted"},
      {"emptytrack1", "no content"},          {"okvideo0001", "no transcript in any of the languages ['pt']"},
      {"short", "11 characters"},             {"../../admin", "11 characters"},
  };
  for (const Case& c : cases) {
    try {
      client.fetch(c.video_id, {std::string(c.video_id) == "okvideo0001" ? "pt" : "en"});
      ADD_FAILURE() << c.video_id << " gave a transcript";
    } catch (const CouldNotRetrieveTranscript& e) {
      EXPECT_EQ(e.video_id(), c.video_id);
      EXPECT_NE(e.reason().find(c.reason_fragment), std::string::npos) << c.video_id << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.video_id), std::string::npos);
    }
  }
}

TEST_F(TranscriptClientTest, TransportFailuresStayOSError) {
  std::string closed;
  {
    testing::LoopbackServer gone;
    closed = gone.url("");
  }
  TranscriptClient unreachable({.base_url = closed});
  EXPECT_THROW(unreachable.list("okvideo0001"), core::OSError);
}

TEST(TranscriptClientSettingsTest, BaseUrlComesFromTheOptionThenTheEnvironmentThenThePublicHost) {
  {
    testing::ScopedEnv env;
    env.set(std::string(YOUTUBE_BASE_URL_ENV), "http://127.0.0.1:9/");
    EXPECT_EQ(TranscriptClient().base_url(), "http://127.0.0.1:9");
    EXPECT_EQ(TranscriptClient({.base_url = "http://127.0.0.1:8"}).base_url(), "http://127.0.0.1:8");
  }
  testing::ScopedEnv unset;
  unset.unset(std::string(YOUTUBE_BASE_URL_ENV));
  EXPECT_EQ(TranscriptClient().base_url(), YOUTUBE_PUBLIC_BASE_URL);
}

TEST(TranscriptClientProxyTest, EveryRequestGoesThroughTheProxy) {
  testing::YouTubeStandIn proxy;  // answers absolute-form requests for any host
  TranscriptClient client({.base_url = "http://youtube.invalid", .https_proxy = proxy.base_url()});
  FetchedTranscript fetched = client.fetch("okvideo0001", {"de"});
  ASSERT_EQ(fetched.snippets.size(), 1u);
  EXPECT_EQ(fetched.snippets[0].text, "Hallo");
  auto requests = proxy.server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const testing::RecordedRequest& r : requests)
    EXPECT_TRUE(r.target.starts_with("http://youtube.invalid/")) << r.target;
}

// The player answer names the caption address; one that leads anywhere but
// this client's host or an https YouTube host is never fetched.
TEST_F(TranscriptClientTest, CaptionTracksElsewhereAreNeverFetched) {
  for (const std::string& url : std::vector<std::string>{"http://other.invalid/api/timedtext?lang=en", "http://www.youtube.com/api/timedtext",
                                "https://youtube.com.other.invalid/api/timedtext", "https://x@www.youtube.com/api/timedtext",
                                "file:///etc/passwd", stand_in.server().url("").replace(0, 4, "https")}) {
    SCOPED_TRACE(url);
    const core::Json track = {{"baseUrl", url}, {"languageCode", "en"}, {"name", {{"simpleText", "English"}}}};
    const core::Json answer = {{"playabilityStatus", {{"status", "OK"}}},
                               {"captions", {{"playerCaptionsTracklistRenderer", {{"captionTracks", core::Json::array({track})}}}}}};
    stand_in.server().respond_json("POST", "/youtubei/v1/player", answer.dump());
    stand_in.server().clear_requests();
    try {
      client.fetch("okvideo0001", {"en"});
      ADD_FAILURE() << "no error";
    } catch (const CouldNotRetrieveTranscript& e) {
      EXPECT_EQ(e.reason(), "the caption track is not on a YouTube host");
    }
    EXPECT_EQ(stand_in.server().request_count(), 2u) << "the watch page and the player only";
  }
}

// Tracks listed once serve the fetch: no second watch page or player request.
TEST_F(TranscriptClientTest, AFetchFromListedTracksAsksOnlyForTheTimedText) {
  const std::vector<TranscriptTrack> tracks = client.list("okvideo0001");
  stand_in.server().clear_requests();
  FetchedTranscript fetched = client.fetch("okvideo0001", {"de"}, tracks);
  ASSERT_EQ(fetched.snippets.size(), 1u);
  EXPECT_EQ(fetched.snippets[0].text, "Hallo");
  const auto requests = stand_in.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/timedtext");
}

TEST_F(TranscriptClientTest, ADeepPlayerAnswerIsCouldNotRetrieveTranscript) {
  stand_in.server().respond_json("POST", "/youtubei/v1/player", testing::deeply_nested_json());
  try {
    client.list("okvideo0001");
    ADD_FAILURE() << "no error";
  } catch (const CouldNotRetrieveTranscript& e) {
    EXPECT_EQ(e.reason(), testing::DEEP_JSON_MESSAGE);
  }
}

}  // namespace
}  // namespace quor::clients::youtube

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/task.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/stand_in_tool.h"
#include "quor/testing/youtube_stand_in.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch {
namespace {

using testing::StandInTrack;

std::string timed_text(std::initializer_list<std::string> elements) {
  std::string xml = "<transcript>";
  for (const std::string& e : elements) xml += e;
  return xml + "</transcript>";
}

// A converter talking to the loopback stand-in, with the metadata extractor
// switched off unless a test asks for the stand-in tool.
class YouTubeTranscriptTest : public ::testing::Test {
 protected:
  YouTubeTranscriptTest() { env.set(std::string(clients::youtube::YOUTUBE_BASE_URL_ENV), service.base_url()); }

  FetchBasedYouTubeAudioToText converter(YouTubeTranscriptOptions options = {}) {
    return FetchBasedYouTubeAudioToText(std::move(options));
  }

  testing::YouTubeStandIn service;
  testing::ScopedEnv env;
};

class NoExtractorTest : public YouTubeTranscriptTest {
 protected:
  core::ScopedUnavailablePackages no_extractor{{std::string(utils::YOUTUBE_DOWNLOAD_MODULE)}};
};

TEST_F(NoExtractorTest, PreferredLanguagesDefaultWhenNoneOrEmpty) {
  EXPECT_EQ(converter().preferred_lang_ids, (std::vector<std::string>{"id", "en"}));
  EXPECT_EQ(converter({.preferred_lang_ids = std::vector<std::string>{}}).preferred_lang_ids,
            (std::vector<std::string>{"id", "en"}));
  EXPECT_EQ(converter({.preferred_lang_ids = std::vector<std::string>{"en"}}).preferred_lang_ids,
            (std::vector<std::string>{"en"}));
}

TEST_F(NoExtractorTest, AMissingTranscriptClientFailsConstruction) {
  core::ScopedUnavailablePackages no_client({std::string(YOUTUBE_TRANSCRIPT_CLIENT_MODULE)});
  try {
    converter();
    FAIL() << "expected ImportError";
  } catch (const core::ImportError& e) {
    EXPECT_EQ(e.extra(), "audio");
  }
}

TEST_F(NoExtractorTest, ConvertsAWatchLinkIntoTimedSegments) {
  service.add_video("abcdefghijk",
                    {{.language_code = "en",
                      .generated = false,
                      .timed_text_xml = timed_text({R"(<text start="1.5" dur="2.25"> first </text>)",
                                                    R"(<text start="4" dur="1">second</text>)"})}});
  testing::LogCapture logs("FetchBasedYouTubeAudioToText");
  auto yt = converter();
  std::vector<core::AudioTranscript> segments =
      core::syncify(yt.convert({.audio_source = core::Value("https://www.youtube.com/watch?v=abcdefghijk")}));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, " first ");
  EXPECT_DOUBLE_EQ(segments[0].start_time, 1.5);
  EXPECT_DOUBLE_EQ(segments[0].end_time, 3.75);
  EXPECT_EQ(segments[0].lang_id, "en");
  EXPECT_EQ(segments[1].text, "second");
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{
                              "Converting YouTube URL: https://www.youtube.com/watch?v=abcdefghijk",
                              "yt-dlp unavailable, trying regex fallback: " + [] {
                                try {
                                  core::check_optional_packages(std::string(utils::YOUTUBE_DOWNLOAD_MODULE), "audio");
                                } catch (const core::ImportError& e) {
                                  return std::string(e.what());
                                }
                                return std::string();
                              }(),
                              "Extracted video ID: abcdefghijk",
                              "Available manual language IDs: ['en']",
                              "Available auto generated language IDs: []",
                              "Selected language ID: en",
                              "Getting transcript for video ID: abcdefghijk, language ID: en",
                              "Successfully fetched transcript with 2 snippets",
                          }));
  // One conversion asks for the watch page and the player once each.
  std::vector<std::string> paths;
  for (const auto& request : service.server().requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/watch", "/youtubei/v1/player", "/api/timedtext"}));
}

TEST_F(NoExtractorTest, AnEmptyTranscriptGivesNoSegments) {
  service.add_video("emptytrans1", {{.language_code = "id", .generated = false, .timed_text_xml = timed_text({})}});
  testing::LogCapture logs("FetchBasedYouTubeAudioToText");
  EXPECT_TRUE(converter()._get_transcript("emptytrans1", "id").empty());
  EXPECT_TRUE(logs.contains("Successfully fetched transcript with 0 snippets"));
}

TEST_F(NoExtractorTest, BytesAreRefusedAfterTheDebugLine) {
  testing::LogCapture logs("FetchBasedYouTubeAudioToText");
  auto yt = converter();
  try {
    core::syncify(yt.convert({.audio_source = core::Value(core::Bytes(std::string("abc")))}));
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Bytes are not supported as audio source for FetchBasedYouTubeAudioToText. Please provide a YouTube URL.");
  }
  EXPECT_EQ(logs.texts(), std::vector<std::string>{"Converting YouTube URL: <bytes>"});
}

struct LinkCase {
  const char* link;
  const char* id;  // empty: no id
};

class LinkPatternTest : public NoExtractorTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkPatternTest, FindsTheIdOrRefusesTheLink) {
  const LinkCase& c = GetParam();
  auto yt = converter();
  if (*c.id) {
    EXPECT_EQ(yt._extract_video_id(c.link), c.id);
    return;
  }
  try {
    yt._extract_video_id(c.link);
    FAIL() << "expected ValueError for " << c.link;
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Unable to identify video ID from the provided YouTube URL: ") + c.link + ".");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkPatternTest,
    ::testing::Values(LinkCase{"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://youtu.be/dQw4w9WgXcQ?t=42", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/e/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"https://www.youtube.com/watch?v=dQw4w9WgXcQX", "dQw4w9WgXcQ"},
                      LinkCase{"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
                      LinkCase{"youtube.com/watch?v=ünïcödé_-ab", "ünïcödé_-ab"},
                      LinkCase{"https://www.youtube.com/watch?v=dQw4w9WgXc", ""},
                      LinkCase{"https://www.YOUTUBE.com/watch?v=dQw4w9WgXcQ", ""},
                      LinkCase{"https://example.com/watch?x=dQw4w9WgXcQ", ""}));

struct ChoiceCase {
  std::vector<std::string> manual;
  std::vector<std::string> generated;
  std::vector<std::string> preferred;
  bool allow_non_preferred;
  bool allow_generated;
  const char* chosen;  // empty: "No suitable transcript found"
};

class LanguageChoiceTest : public NoExtractorTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(LanguageChoiceTest, FollowsTheOrderedRules) {
  const ChoiceCase& c = GetParam();
  std::vector<StandInTrack> tracks;
  for (const std::string& code : c.manual) tracks.push_back({.language_code = code, .generated = false, .timed_text_xml = "x"});
  for (const std::string& code : c.generated) tracks.push_back({.language_code = code, .generated = true, .timed_text_xml = "x"});
  service.add_video("choosevideo", tracks);
  auto yt = converter({.preferred_lang_ids = c.preferred,
                       .allow_non_preferred_lang_ids = c.allow_non_preferred,
                       .allow_auto_generated_transcripts = c.allow_generated});
  if (*c.chosen) {
    EXPECT_EQ(yt._select_best_transcript_lang_id("choosevideo"), c.chosen);
    return;
  }
  try {
    yt._select_best_transcript_lang_id("choosevideo");
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "No suitable transcript found - either no transcripts are available in preferred languages, or "
                 "auto-generated/non-preferred language transcripts are disabled in settings");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LanguageChoiceTest,
    ::testing::Values(ChoiceCase{{"en"}, {"id"}, {"id", "en"}, false, false, "en"},
                      ChoiceCase{{"en"}, {"id"}, {"id", "en"}, false, true, "en"},
                      ChoiceCase{{"fr"}, {"en"}, {"id", "en"}, false, true, "en"},
                      ChoiceCase{{"fr"}, {"en"}, {"id", "en"}, true, true, "fr"},
                      ChoiceCase{{}, {"fr"}, {"id", "en"}, false, true, ""},
                      ChoiceCase{{}, {"fr"}, {"id", "en"}, true, true, "fr"},
                      ChoiceCase{{}, {"fr"}, {"id", "en"}, true, false, ""},
                      ChoiceCase{{"id", "en"}, {}, {"en", "id"}, false, false, "en"},
                      ChoiceCase{{"en-GB"}, {}, {"en"}, false, false, ""}));

TEST_F(NoExtractorTest, ServiceRefusalsBecomeValueErrorsWithTheClientErrorAsCause) {
  service.add_video("emptytrack1", {{.language_code = "en", .generated = false, .timed_text_xml = ""}});
  auto yt = converter({.allow_auto_generated_transcripts = true});
  struct Case {
    const char* video_id;
    const char* prefix;
  } cases[] = {
      {"unavailable", "Failed to fetch available transcripts - Video ID: unavailable, Error: "},
      {"emptytrack1", "Failed to fetch transcript - Video ID: emptytrack1, Language: en, with error: "},
  };
  for (const Case& c : cases) {
    try {
      if (std::string(c.video_id) == "unavailable")
        yt._select_best_transcript_lang_id(c.video_id);
      else
        yt._get_transcript(c.video_id, "en");
      ADD_FAILURE() << c.video_id;
    } catch (const core::ValueError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.prefix)) << e.what();
      ASSERT_TRUE(e.cause());
      EXPECT_THROW(std::rethrow_exception(e.cause()), clients::youtube::CouldNotRetrieveTranscript);
    }
  }
}

TEST_F(NoExtractorTest, OtherClientErrorsPassUnchanged) {
  std::string closed;
  {
    testing::LoopbackServer gone;
    closed = gone.url("");
  }
  env.set(std::string(clients::youtube::YOUTUBE_BASE_URL_ENV), closed);
  auto yt = converter();
  EXPECT_THROW(yt._select_best_transcript_lang_id("okvideo0001"), core::OSError);
}

// The metadata extractor, played by a stand-in program.
class ExtractorTest : public YouTubeTranscriptTest {
 protected:
  void use_tool(std::string_view body) {
    tool = std::make_unique<testing::StandInTool>(body, "yt-dlp");
    env.set(std::string(utils::YOUTUBE_DOWNLOAD_TOOL_ENV), tool->path());
  }
  std::unique_ptr<testing::StandInTool> tool;
};

TEST_F(ExtractorTest, TheExtractorsIdWinsOverTheLink) {
  use_tool(R"(echo '{"id": "fromtool001", "title": "t"}')");
  auto yt = converter({.proxy = "http://user:secret@127.0.0.1:3128"});
  EXPECT_EQ(yt._extract_video_id("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), "fromtool001");
  std::vector<std::string> args = tool->last_args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  for (const std::string& a : args) EXPECT_EQ(a.find("secret"), std::string::npos) << a;
  EXPECT_EQ(tool->last_env("https_proxy"), "http://user:secret@127.0.0.1:3128");

  auto direct = converter();
  direct._extract_video_id("https://youtu.be/dQw4w9WgXcQ");
  EXPECT_FALSE(tool->last_env("https_proxy"));
}

TEST_F(ExtractorTest, LinksOfOtherSitesNeverReachTheExtractor) {
  use_tool(R"(echo '{"id": "fromtool001"}')");
  auto yt = converter();
  EXPECT_THROW(yt._extract_video_id("https://vimeo.com/watch?v=12345678901"), core::ValueError);
  EXPECT_FALSE(tool->ran());
}

TEST_F(ExtractorTest, AFailedReadFallsBackToThePatternsAndIsQuotedWhenNoneMatches) {
  use_tool("echo 'ERROR: [youtube] private video' >&2; exit 1");
  testing::LogCapture logs("FetchBasedYouTubeAudioToText");
  auto yt = converter();
  EXPECT_EQ(yt._extract_video_id("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), "dQw4w9WgXcQ");
  EXPECT_TRUE(logs.contains("yt-dlp failed to extract video ID, trying regex fallback. Error: "));
  try {
    yt._extract_video_id("https://www.youtube.com/playlist");
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    std::string message = e.what();
    EXPECT_TRUE(message.starts_with(
        "Unable to identify video ID from the provided YouTube URL: https://www.youtube.com/playlist. yt-dlp error: "))
        << message;
    EXPECT_NE(message.find("private video"), std::string::npos) << message;
  }
}

TEST_F(ExtractorTest, AFailedReadWithoutTextAddsNoExtractorPart) {
  use_tool("exit 1");
  auto yt = converter();
  try {
    yt._extract_video_id("https://www.youtube.com/playlist");
    FAIL() << "expected ValueError";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unable to identify video ID from the provided YouTube URL: https://www.youtube.com/playlist.");
  }
}

TEST_F(ExtractorTest, AnAnswerWithoutIdPropagates) {
  use_tool(R"(echo '{"title": "no id"}')");
  auto yt = converter();
  EXPECT_THROW(yt._extract_video_id("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), core::KeyError);
}

// A cancelled conversion ends with CancelledError at once, not when the
// service answers.
TEST_F(NoExtractorTest, ACancelledConversionDoesNotWaitForTheService) {
  service.server().route("GET", "/watch", [](const testing::RecordedRequest&, testing::ScriptedResponse& res) {
    res.delay_seconds = 600;
  });
  auto yt = converter();
  auto task = [&]() -> core::Task<void> {
    AudioToTextRequest request{.audio_source = core::Value("https://www.youtube.com/watch?v=okvideo0001")};
    auto converting = yt.convert(std::move(request));
    co_await std::move(converting);
  };
  std::exception_ptr error =
      testing::run_and_cancel_when(task(), [&] { return service.server().request_count() == 1; });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::transcript_fetch

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"

#include <gtest/gtest.h>

#include "quor/clients/google/speech_client.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/regex.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/testing/audio_source_kinds.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/google_stand_in.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using core::AudioTranscript;
using core::Bytes;
using core::Json;
using core::Value;

constexpr const char* kLogger = "ASRBasedGoogleCloudAudioToText";

// Tones whose FLAC lasts exactly 60.0 and 60.5 seconds (8 kHz keeps them small).
const Bytes& audio_60() {
  static const Bytes data = testing::make_wav(60.0, 8000);
  return data;
}
const Bytes& audio_60_5() {
  static const Bytes data = testing::make_wav(60.5, 8000);
  return data;
}

std::vector<AudioTranscript> convert(ASRBasedGoogleCloudAudioToText& converter, Value source,
                                     core::Options options = {}) {
  return core::syncify(converter.convert({.audio_source = std::move(source), .options = std::move(options)}));
}

const std::vector<AudioTranscript> kStandInSegments = {{"First sentence.", 0, 12, "en"},
                                                       {" Second sentence.", 12, 20, "en"}};

class GoogleCloudTest : public ::testing::Test {
 protected:
  GoogleCloudAudioToTextOptions options() {
    return {.credentials_json = google_.credentials_info(),
            .bucket_name = "test-bucket",
            .speech_endpoint = google_.base_url(),
            .storage_endpoint = google_.base_url(),
            .poll_interval = 0.01};
  }
  std::vector<testing::RecordedRequest> requests_to(const std::string& prefix) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : google_.server().requests())
      if (core::starts_with(r.path, prefix)) out.push_back(std::move(r));
    return out;
  }
  testing::GoogleStandIn google_;
};

TEST_F(GoogleCloudTest, SixtySecondsTravelInlineWithTheConfigAndTouchNoBucket) {
  ASRBasedGoogleCloudAudioToText converter(options());
  testing::LogCapture logs(kLogger);
  // Named options do not reach the request.
  EXPECT_EQ(convert(converter, Value(audio_60()), {{"language_code", Value("en-US")}}), kStandInSegments);
  EXPECT_TRUE(requests_to("/upload").empty());
  EXPECT_TRUE(requests_to("/storage").empty());
  const Json body = google_.recognition_requests().at(0);
  EXPECT_EQ(body["config"], (Json{{"enableAutomaticPunctuation", true},
                                  {"languageCode", "id-ID"},
                                  {"alternativeLanguageCodes", {"id-ID", "en-US", "en-GB"}},
                                  {"model", "latest_long"},
                                  {"audioChannelCount", 1}}));
  ASSERT_EQ(body["audio"].size(), 1u);
  const Bytes sent(core::base64_decode(body["audio"]["content"].get<std::string>()));
  EXPECT_EQ(utils::detect_audio_format(sent), "flac");
  EXPECT_DOUBLE_EQ(utils::get_audio_duration(sent), 60.0);
  EXPECT_FALSE(logs.contains("uploading to GCS"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Transcribing audio with config: {\"enableAutomaticPunctuation\":true"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Received transcription response with 2 results"));
}

TEST_F(GoogleCloudTest, LongerAudioIsStagedNamedByItsUriAndDeleted) {
  ASRBasedGoogleCloudAudioToText converter(options());
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(convert(converter, Value(audio_60_5())), kStandInSegments);

  const auto uploads = requests_to("/upload/storage/v1/b/test-bucket/o");
  ASSERT_EQ(uploads.size(), 1u);
  const std::string name = uploads[0].param("name").value_or("");
  EXPECT_TRUE(core::Regex("audio-files/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.flac")
                  .full_match(name)
                  .has_value())
      << name;
  EXPECT_EQ(utils::detect_audio_format(Bytes(uploads[0].body)), "flac");
  EXPECT_EQ(google_.recognition_requests().at(0)["audio"], (Json{{"uri", "gs://test-bucket/" + name}}));

  const auto deletes = requests_to("/storage/v1/b/test-bucket/o/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].target, "/storage/v1/b/test-bucket/o/audio-files%2F" + name.substr(12));
  EXPECT_TRUE(google_.objects().empty());
  EXPECT_EQ(logs.texts_at(core::DEBUG).at(0), "Converting audio source: <bytes>");
  for (const std::string& line : std::vector<std::string>{"Audio duration exceeds 60 seconds, uploading to GCS",
                                 "Successfully uploaded audio to GCS: " + name,
                                 "Successfully deleted audio file from GCS: " + name})
    EXPECT_TRUE(logs.contains(core::DEBUG, line)) << line;
}

// The staged object goes whatever the outcome; the recognition error is
// logged once and reaches the caller unchanged.
TEST_F(GoogleCloudTest, TimeOutsAndServiceErrorsAreLoggedAndTheObjectDeleted) {
  struct Case {
    const char* name;
    bool never_done;
    const char* logged;
  };
  const Case cases[] = {
      {"time-out", true, "Error transcribing audio: Google Speech-to-Text operation op-1 was not done within 1 seconds"},
      {"service error", false, "Error transcribing audio: Audio data does not appear to be FLAC."},
  };
  for (const auto& c : cases) {
    testing::GoogleStandIn google;
    if (c.never_done) google.never_finish_operations();
    else google.fail_operations(3, "Audio data does not appear to be FLAC.");
    GoogleCloudAudioToTextOptions o = options();
    o.credentials_json = google.credentials_info();
    o.speech_endpoint = o.storage_endpoint = google.base_url();
    o.timeout = 1;
    o.poll_interval = 0.2;
    ASRBasedGoogleCloudAudioToText converter(std::move(o));
    testing::LogCapture logs(kLogger);
    if (c.never_done) {
      EXPECT_THROW(convert(converter, Value(audio_60_5())), core::TimeoutError) << c.name;
    } else {
      EXPECT_THROW(convert(converter, Value(audio_60_5())), clients::google::OperationError) << c.name;
    }
    EXPECT_EQ(logs.texts_at(core::ERROR), std::vector<std::string>{c.logged}) << c.name;
    EXPECT_TRUE(google.objects().empty()) << c.name;
    EXPECT_FALSE(logs.contains("Received transcription response")) << c.name;
  }
}

TEST_F(GoogleCloudTest, AFailedDeletionIsAWarningAndKeepsTheOutcome) {
  google_.fail_deletes(500);
  ASRBasedGoogleCloudAudioToText converter(options());
  {
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(convert(converter, Value(audio_60_5())), kStandInSegments);
    ASSERT_EQ(logs.count(core::WARNING), 1u);
    const std::string name = google_.objects().begin()->first;
    EXPECT_EQ(logs.texts_at(core::WARNING)[0], "Failed to delete audio file from GCS: " + name +
                                                   " (Google Cloud Storage answered HTTP 500: Backend error.)");
  }
  google_.fail_operations(13, "Internal error.");
  testing::LogCapture logs(kLogger);
  try {
    convert(converter, Value(audio_60_5()));
    ADD_FAILURE();
  } catch (const clients::google::OperationError& e) {
    EXPECT_STREQ(e.what(), "Internal error.");
  }
  EXPECT_EQ(logs.count(core::WARNING), 1u);
  EXPECT_EQ(google_.objects().size(), 2u);
}

TEST_F(GoogleCloudTest, ACancelledCallStillDeletesTheStagedObject) {
  google_.never_finish_operations();
  ASRBasedGoogleCloudAudioToText converter(options());
  auto polled = [this] { return !requests_to("/v1/operations/").empty(); };
  std::exception_ptr error = testing::run_and_cancel_when(
      [](ASRBasedGoogleCloudAudioToText& c) -> core::Task<void> {
        AudioToTextRequest request{.audio_source = Value(audio_60_5())};
        co_await c.convert(std::move(request));
      }(converter),
      polled);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_EQ(requests_to("/storage/v1/b/test-bucket/o/").size(), 1u);
  EXPECT_TRUE(google_.objects().empty());
}

// ---- response conversion ----

TEST(GoogleCloudResponse, ConversionTable) {
  struct Case {
    const char* name;
    const char* response;
    std::vector<AudioTranscript> want;
  };
  const Case cases[] = {
      {"three results",
       R"({"results": [{"alternatives": [{"transcript": "a"}], "resultEndTime": "4.200s", "languageCode": "en-US"},
                       {"alternatives": [{"transcript": "b"}], "resultEndTime": "9.9s", "languageCode": "id-id"},
                       {"alternatives": [{"transcript": "c"}], "resultEndTime": "15s", "languageCode": "en-us"}]})",
       {{"a", 0, 4, "en"}, {"b", 4, 9, "id"}, {"c", 9, 15, "en"}}},
      {"within one second",
       R"({"results": [{"alternatives": [{"transcript": "a"}], "resultEndTime": "3.100s", "languageCode": "en"},
                       {"alternatives": [{"transcript": "b"}], "resultEndTime": "3.900000001s", "languageCode": "en"}]})",
       {{"a", 0, 3, "en"}, {"b", 3, 3, "en"}}},
      {"no results", R"({"totalBilledTime": "0s"})", {}},
      {"no alternatives, no end time",
       R"({"results": [{"resultEndTime": "2s", "languageCode": "en-us"}, {"alternatives": [], "languageCode": "en-us"},
                       {"alternatives": [{"transcript": ""}], "resultEndTime": "5s", "languageCode": "en-us"}]})",
       {{"", 0, 2, "en"}, {"", 2, 0, "en"}, {"", 0, 5, "en"}}},
      {"malformed and missing tags",
       R"({"results": [{"alternatives": [{"transcript": "a"}], "resultEndTime": "1s", "languageCode": "en_US"},
                       {"alternatives": [{"transcript": "b"}], "resultEndTime": "2s"}]})",
       {{"a", 0, 1, std::nullopt}, {"b", 1, 2, std::nullopt}}},
  };
  testing::GoogleStandIn google;
  ASRBasedGoogleCloudAudioToText converter({.credentials_json = google.credentials_info(), .bucket_name = "b"});
  for (const auto& c : cases) {
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(converter._convert_google_cloud_response_to_audio_transcripts(Json::parse(c.response)), c.want)
        << c.name;
    if (std::string(c.name) == "malformed and missing tags") {
      EXPECT_EQ(logs.texts_at(core::DEBUG), (std::vector<std::string>{
                                                "Failed to convert language code: en_US to ISO 639 code",
                                                "Failed to convert language code:  to ISO 639 code"}));
    }
  }
  for (const char* end : {R"("12")", R"("1.2.3s")", R"("-1s")", R"("s")", R"("1.s")", "12.5"}) {
    Json response = Json::parse(std::string(R"({"results": [{"resultEndTime": )") + end + "}]}");
    EXPECT_THROW(converter._convert_google_cloud_response_to_audio_transcripts(response), core::RuntimeError) << end;
  }
  core::ScopedUnavailablePackages missing({std::string(LANGUAGE_LOOKUP_MODULE)});
  EXPECT_THROW(converter._convert_language_code_to_iso_639("en-US"), core::ImportError);
}

// ---- sources ----

TEST_F(GoogleCloudTest, SourceReaders) {
  testing::AudioSourceKinds kinds(testing::make_wav(0.2), std::string(utils::YOUTUBE_DOWNLOAD_TOOL_ENV));
  struct Case {
    const char* name;
    Value source;
    const char* accepted;  // acceptance line, or null for a failure
  };
  const Case cases[] = {
      {"bytes", Value(kinds.clip()), "Audio source is bytes data."},
      {"file", Value(kinds.path()), "Audio source is a valid audio file path: "},
      {"base64", Value(kinds.base64()), "Audio source is a valid base64 encoded audio string: "},
      {"link", Value(kinds.link("?sig=secret-value")), "Audio source is a valid downloadable audio URL: "},
      {"YouTube", Value(std::string(testing::AudioSourceKinds::YOUTUBE_LINK)), "Audio source is a valid YouTube URL: "},
      {"unsupported", Value(std::string("neither audio nor a link")), nullptr},
      {"a page that is not audio", Value(kinds.page()), nullptr},
  };
  GoogleCloudAudioToTextOptions o = options();
  o.proxy = "http://proxy.local:3128";
  ASRBasedGoogleCloudAudioToText converter(std::move(o));
  for (const auto& c : cases) {
    google_.server().clear_requests();
    testing::LogCapture logs(kLogger);
    if (c.accepted) {
      EXPECT_EQ(convert(converter, c.source), kStandInSegments) << c.name;
      EXPECT_TRUE(logs.contains(core::DEBUG, c.accepted)) << c.name;
    } else {
      try {
        convert(converter, c.source);
        ADD_FAILURE() << c.name;
      } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Unsupported audio source") << c.name;
      }
      EXPECT_EQ(google_.server().request_count(), 0u) << "nothing is sent for " << c.name;
    }
    EXPECT_FALSE(logs.contains("secret-value")) << c.name;
  }
  EXPECT_EQ(kinds.youtube_tool().last_env("https_proxy"), "http://proxy.local:3128");
  // Only YouTube links reach the tool: the later page never does.
  EXPECT_EQ(kinds.youtube_tool().last_args().back(), testing::AudioSourceKinds::YOUTUBE_LINK);
  // Bytes are not validated before the conversion: the decoder's error comes through, unsent.
  google_.server().clear_requests();
  EXPECT_THROW(convert(converter, Value(Bytes(std::string("not audio")))), core::RuntimeError);
  EXPECT_EQ(google_.server().request_count(), 0u);
  EXPECT_THROW(convert(converter, Value(std::int64_t{5})), core::TypeError);
}

// ---- construction ----

TEST_F(GoogleCloudTest, ConstructionChecksPackagesBeforeReadingTheKeyAndSendsNothing) {
  for (auto module : {GOOGLE_SPEECH_CLIENT_MODULE, GOOGLE_STORAGE_CLIENT_MODULE, GOOGLE_OAUTH_MODULE}) {
    core::ScopedUnavailablePackages missing({std::string(module)});
    try {
      ASRBasedGoogleCloudAudioToText({.credentials_json = std::string("/nonexistent/key.json"), .bucket_name = "b"});
      ADD_FAILURE() << module;
    } catch (const core::ImportError& e) {
      EXPECT_EQ(e.extra(), "audio") << module;
    }
  }
  core::TempDir dir;
  const std::string key_file = dir.path() + "/key.json";
  core::write_file(key_file, Bytes(Value(google_.credentials_info()).to_json().dump()));
  testing::LogCapture logs;
  ASRBasedGoogleCloudAudioToText from_file({.credentials_json = key_file, .bucket_name = "b"});
  ASRBasedGoogleCloudAudioToText from_mapping({.credentials_json = google_.credentials_info(), .bucket_name = "b"});
  EXPECT_EQ(logs.size(), 0u);
  EXPECT_EQ(google_.server().request_count(), 0u);
  // Text is always a path, even when it holds the key itself; the error then
  // leaves it out. Which error depends on the key's random text: no such
  // file, or a name too long when no '/' splits it.
  try {
    ASRBasedGoogleCloudAudioToText({.credentials_json = Value(google_.credentials_info()).to_json().dump(),
                                    .bucket_name = "b"});
    ADD_FAILURE() << "key text read as a path";
  } catch (const core::OSError& e) {
    EXPECT_EQ(std::string(e.what()).find("PRIVATE KEY"), std::string::npos) << e.what();
  }
  core::Mapping no_key = google_.credentials_info();
  no_key.erase("private_key");
  EXPECT_THROW(ASRBasedGoogleCloudAudioToText({.credentials_json = no_key, .bucket_name = "b"}), core::ValueError);
  EXPECT_THROW(ASRBasedGoogleCloudAudioToText(
                   {.credentials_json = google_.credentials_info(), .bucket_name = "b", .speech_endpoint = "file:///x"}),
               core::ValueError);

  // A converter built from the key file transcribes too.
  GoogleCloudAudioToTextOptions o = options();
  o.credentials_json = key_file;
  ASRBasedGoogleCloudAudioToText converter(std::move(o));
  EXPECT_EQ(convert(converter, Value(testing::make_wav(0.2))), kStandInSegments);
}

TEST_F(GoogleCloudTest, AlternativeLanguageCodes) {
  struct Case {
    std::optional<std::vector<std::string>> given;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {std::nullopt, {"id-ID", "en-US", "en-GB"}},
      {std::vector<std::string>{"a", "b", "c", "d", "e"}, {"a", "b", "c"}},
      {std::vector<std::string>{"en-US"}, {"en-US"}},
      {std::vector<std::string>{}, {}},
  };
  for (const auto& c : cases) {
    GoogleCloudAudioToTextOptions o = options();
    o.alternative_language_codes = c.given;
    ASRBasedGoogleCloudAudioToText converter(std::move(o));
    EXPECT_EQ(converter.alternative_language_codes, c.kept);
  }
  GoogleCloudAudioToTextOptions o = options();
  o.alternative_language_codes = std::vector<std::string>{};
  ASRBasedGoogleCloudAudioToText converter(std::move(o));
  convert(converter, Value(testing::make_wav(0.2)));
  EXPECT_FALSE(google_.recognition_requests().back()["config"].contains("alternativeLanguageCodes"));
}

// No log line, at any level and from any logger, shows the key, the token,
// a signed query value or base64 audio.
TEST_F(GoogleCloudTest, LogsHoldNoSecretsOrAudio) {
  testing::AudioSourceKinds kinds(testing::make_wav(0.2), std::string(utils::YOUTUBE_DOWNLOAD_TOOL_ENV));
  const std::string base64 = kinds.base64();
  ASRBasedGoogleCloudAudioToText converter(options());
  testing::LogCapture logs;
  convert(converter, Value(base64));
  convert(converter, Value(kinds.link("?X-Goog-Signature=signed-secret")));
  convert(converter, Value(audio_60_5()));
  const std::string pem = google_.credentials_info().at("private_key").as_str();
  const std::string key_line = pem.substr(pem.find('\n') + 1, 40);
  ASSERT_GT(logs.size(), 10u);
  for (const auto& text : logs.texts()) {
    EXPECT_EQ(text.find(testing::GoogleStandIn::ACCESS_TOKEN), std::string::npos) << text;
    EXPECT_EQ(text.find(key_line), std::string::npos) << text;
    EXPECT_EQ(text.find("signed-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find(base64.substr(0, 40)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

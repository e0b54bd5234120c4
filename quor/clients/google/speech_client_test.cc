#include "quor/clients/google/speech_client.h"

#include <gtest/gtest.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/google_stand_in.h"

namespace quor::clients::google {
namespace {

using core::Json;

TokenSource fixed_token(std::string token) {
  return [token = std::move(token)]() -> core::Task<std::string> { co_return token; };
}

class SpeechClientTest : public ::testing::Test {
 protected:
  SpeechClient client(std::string token = testing::GoogleStandIn::ACCESS_TOKEN) {
    return SpeechClient({fixed_token(std::move(token)), google_.base_url()});
  }
  testing::GoogleStandIn google_;
};

TEST_F(SpeechClientTest, InlineAudioIsSentAsBase64WithTheGivenFieldsOnly) {
  RecognitionConfig config{.enable_automatic_punctuation = true, .language_code = "id-ID",
                           .alternative_language_codes = {"en-US"}, .model = "latest_long",
                           .audio_channel_count = 1};
  RecognitionAudio audio{.content = core::Bytes(std::string("fLaC\0\x01", 6))};
  SpeechClient speech = client();
  EXPECT_EQ(core::syncify(speech.long_running_recognize(config, audio)), "op-1");
  const Json body = google_.recognition_requests().at(0);
  EXPECT_EQ(body["config"], (Json{{"enableAutomaticPunctuation", true}, {"languageCode", "id-ID"},
                                  {"alternativeLanguageCodes", {"en-US"}}, {"model", "latest_long"},
                                  {"audioChannelCount", 1}}));
  EXPECT_EQ(body["audio"], (Json{{"content", core::base64_encode(std::string("fLaC\0\x01", 6))}}));

  // An empty alternative list and absent fields are left out.
  EXPECT_EQ((RecognitionConfig{.language_code = "en-US"}.to_json()), (Json{{"languageCode", "en-US"}}));
  EXPECT_THROW(core::syncify(speech.long_running_recognize(config, RecognitionAudio{})), core::ValueError);
}

TEST_F(SpeechClientTest, WaitingPollsUntilTheOperationIsDone) {
  google_.set_pending_polls(2);
  SpeechClient speech = client();
  core::Bytes flac(std::string("audio"));
  std::string name = core::syncify(speech.long_running_recognize({.language_code = "en-US"}, {.content = flac}));
  Json response = core::syncify(speech.wait_for_operation(name, 30, 0.01));
  ASSERT_EQ(response["results"].size(), 2u);
  std::size_t polls = 0;
  for (const auto& r : google_.server().requests()) polls += r.path == "/v1/operations/op-1";
  EXPECT_EQ(polls, 3u);
}

TEST_F(SpeechClientTest, AFailedOperationAndOneNeverDone) {
  SpeechClient speech = client();
  google_.fail_operations(3, "Audio data does not appear to be FLAC.");
  std::string failing = core::syncify(speech.long_running_recognize({.language_code = "en-US"}, {.content = core::Bytes(std::string("x"))}));
  try {
    core::syncify(speech.wait_for_operation(failing, 30, 0.01));
    ADD_FAILURE();
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "Audio data does not appear to be FLAC.");
    EXPECT_EQ(e.code(), 3);
  }
  google_.never_finish_operations();
  std::string stuck = core::syncify(speech.long_running_recognize({.language_code = "en-US"}, {.content = core::Bytes(std::string("x"))}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(core::syncify(speech.wait_for_operation(stuck, 0.3, 0.05)), core::TimeoutError);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// A refusal names the status and the service's message, never the token,
// even when the peer echoes it back.
TEST_F(SpeechClientTest, RefusalsCarryStatusAndMessageWithoutTheToken) {
  google_.server().respond("POST", "/v1/speech:longrunningrecognize", 403,
                           R"({"error": {"code": 403, "message": "Permission denied for test-token"}})",
                           "application/json");
  SpeechClient speech = client();
  try {
    core::syncify(speech.long_running_recognize({.language_code = "en-US"}, {.uri = "gs://test-bucket/a"}));
    ADD_FAILURE();
  } catch (const GoogleAPIError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_STREQ(e.what(), "Google Speech-to-Text answered HTTP 403: Permission denied for REDACTED");
  }
  SpeechClient wrong = client("other-token");
  EXPECT_THROW(core::syncify(wrong.get_operation("op-1")), GoogleAPIError);
}

TEST(SpeechClientEndpoint, ExplicitThenEnvironmentThenPublic) {
  testing::ScopedEnv env;
  env.unset(SPEECH_ENDPOINT_ENV);
  EXPECT_EQ(SpeechClient({fixed_token("t")}).endpoint(), SPEECH_PUBLIC_ENDPOINT);
  env.set(SPEECH_ENDPOINT_ENV, "http://127.0.0.1:9/");
  EXPECT_EQ(SpeechClient({fixed_token("t")}).endpoint(), "http://127.0.0.1:9");
  EXPECT_EQ(SpeechClient({fixed_token("t"), "http://127.0.0.1:8"}).endpoint(), "http://127.0.0.1:8");
  EXPECT_THROW(SpeechClient({fixed_token("t"), "ftp://127.0.0.1"}), core::ValueError);
  // The token and the audio never travel in clear beyond this machine.
  EXPECT_EQ(SpeechClient({fixed_token("t"), "http://localhost:8"}).endpoint(), "http://localhost:8");
  EXPECT_EQ(SpeechClient({fixed_token("t"), "https://speech.example"}).endpoint(), "https://speech.example");
  env.set(SPEECH_ENDPOINT_ENV, "http://speech.example");
  EXPECT_THROW(SpeechClient({fixed_token("t")}), core::ValueError);
  EXPECT_THROW(SpeechClient({fixed_token("t"), "http://10.0.0.1:8"}), core::ValueError);
}

TEST_F(SpeechClientTest, ADeepOperationAnswerIsRefusedBeforeItIsBuilt) {
  google_.server().respond_json("GET", "/v1/operations/(.+)", testing::deeply_nested_json());
  SpeechClient speech = client();
  try {
    core::syncify(speech.get_operation("op-1"));
    ADD_FAILURE() << "no error";
  } catch (const core::RuntimeError& e) {
    EXPECT_EQ(e.message(), std::string("Google Speech-to-Text: ") + testing::DEEP_JSON_MESSAGE);
  }
}

// A server-given operation name is one path segment, whatever it holds.
TEST_F(SpeechClientTest, AnOperationNameStaysOneSegmentOfTheOperationsPath) {
  SpeechClient speech = client();
  const std::pair<std::string, std::string> cases[] = {{"../../storage/v1/b", "..%2F..%2Fstorage%2Fv1%2Fb"},
                                                       {"..", "%2E%2E"}};
  for (const auto& [name, segment] : cases) {
    EXPECT_ANY_THROW(core::syncify(speech.get_operation(name)));
    EXPECT_EQ(google_.server().requests().back().target, "/v1/operations/" + segment) << name;
  }
}

}  // namespace
}  // namespace quor::clients::google

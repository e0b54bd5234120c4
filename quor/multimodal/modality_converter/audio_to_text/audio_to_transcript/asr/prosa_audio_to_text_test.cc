#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/parse_json.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/prosa_stand_in.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using quor::testing::message_of;

using core::AudioTranscript;
using core::Json;
using testing::ProsaAnswer;
using testing::ProsaStandIn;

constexpr const char* kLogger = "ASRBasedProsaAudioToText";
constexpr const char* kUnsupported = "Unsupported audio source";
constexpr const char* kInterval = "Polling interval must be an int with minimum value of 5";
constexpr const char* kDeprecation = "Parameter 'url' is deprecated. Use 'base_url' instead.";

// A virtual clock: pauses advance it at once and are recorded, so no test
// waits for an interval or a deadline.
class FakeTiming {
 public:
  FakeTiming() {
    previous_ = detail::set_poll_timing({[this] { return now_; }, [this](std::chrono::duration<double> seconds) {
                                           return pause(seconds);
                                         }});
  }
  ~FakeTiming() { detail::set_poll_timing(std::move(previous_)); }

  std::vector<double> pauses;
  std::function<void()> on_pause;

 private:
  core::Task<void> pause(std::chrono::duration<double> seconds) {
    pauses.push_back(seconds.count());
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
    if (on_pause) on_pause();
    co_return;
  }

  std::chrono::steady_clock::time_point now_{};
  detail::PollTiming previous_;
};

class ProsaTest : public ::testing::Test {
 protected:
  ASRBasedProsaAudioToText converter(ProsaOptions options = {}) {
    if (options.api_key.empty()) options.api_key = ProsaStandIn::API_KEY;
    if (!options.base_url && !options.url) options.base_url = prosa.base_url();
    return ASRBasedProsaAudioToText(std::move(options));
  }

  static std::vector<AudioTranscript> convert(ASRBasedProsaAudioToText& converter, core::Value source,
                                              core::Options options = {}) {
    return core::syncify(converter.convert({.audio_source = std::move(source), .options = std::move(options)}));
  }

  // The "request" member of the only submitted job.
  Json sent_request() const {
    auto bodies = prosa.submitted();
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.empty() ? Json() : bodies.back()["request"];
  }

  ProsaStandIn prosa;
  FakeTiming timing;
};

TEST_F(ProsaTest, SubmitsTheBodyInMemberOrderAndPollsAtOnce) {
  ASRBasedProsaAudioToText prosa_stt = converter({.api_key = ProsaStandIn::API_KEY, .model = "stt-id"});
  core::Bytes wav = testing::make_wav(1.0, 8000);
  std::vector<AudioTranscript> got = convert(prosa_stt, wav);

  EXPECT_EQ(got, (std::vector<AudioTranscript>{{"halo dunia", 0.0, 1.5, std::nullopt}}));
  auto requests = prosa.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, ProsaStandIn::JOB_PATH);
  EXPECT_EQ(requests[0].body, R"({"config":{"model":"stt-id","wait":false,"auto_punctuation":true},"request":{"data":")" +
                                  core::base64_encode(wav.view()) + R"("}})");
  EXPECT_EQ(requests[0].header("x-api-key"), ProsaStandIn::API_KEY);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, std::string(ProsaStandIn::JOB_PATH) + "/job-1");
  EXPECT_EQ(requests[1].header("x-api-key"), ProsaStandIn::API_KEY);
  EXPECT_TRUE(timing.pauses.empty());
}

struct InputCase {
  const char* name;
  std::optional<std::string> audio_base64;
  std::optional<std::string> audio_url;
  std::optional<Json> request;  // absent: refused before any request
};

TEST(ProsaJobInput, OneNonEmptyInputIsSentAndBase64WinsOverTheUrl) {
  const std::string audio = core::base64_encode(testing::make_wav(0.5, 8000).view());
  const std::string link = "https://audio.example.com/a.wav";
  const InputCase cases[] = {
      {"both", audio, link, Json{{"data", audio}}},
      {"empty base64, a url", "", link, Json{{"uri", link}}},
      {"url only", std::nullopt, link, Json{{"uri", link}}},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", "", "", std::nullopt},
  };
  FakeTiming timing;
  for (const auto& c : cases) {
    ProsaStandIn prosa;
    ASRBasedProsaAudioToText prosa_stt({.api_key = ProsaStandIn::API_KEY, .base_url = prosa.base_url()});
    for (bool whole_job : {true, false}) {
      auto run = [&] {
        if (whole_job)
          core::syncify(prosa_stt._process_audio_transcription(c.audio_base64, c.audio_url));
        else
          core::syncify(prosa_stt._submit_stt_request(c.audio_base64, c.audio_url));
      };
      if (c.request) {
        run();
        EXPECT_EQ(prosa.submitted().back()["request"], *c.request) << c.name;
      } else {
        EXPECT_EQ(message_of(run), "Either audio_base64 or audio_url must be provided") << c.name;
        EXPECT_EQ(prosa.server().request_count(), 0u) << c.name;
      }
    }
  }
}

struct JobIdCase {
  const char* name;
  std::string api_key;
  std::optional<ProsaAnswer> answer;  // absent: the stand-in's own
  std::string shown;                  // the answer as the message shows it
};

TEST_F(ProsaTest, AnAnswerWithoutAUsableJobIdFailsBeforeAnyPoll) {
  const JobIdCase cases[] = {
      {"rejected key", "wrong-key", std::nullopt, R"({"detail":"Invalid API key"})"},
      {"401 error object", ProsaStandIn::API_KEY, ProsaAnswer{401, R"({"message": "Unauthorized"})"},
       R"({"message":"Unauthorized"})"},
      {"empty text", ProsaStandIn::API_KEY, ProsaAnswer{200, R"({"job_id": ""})"}, R"({"job_id":""})"},
      {"null", ProsaStandIn::API_KEY, ProsaAnswer{200, R"({"job_id": null, "x": 1})"}, R"({"job_id":null,"x":1})"},
      {"zero", ProsaStandIn::API_KEY, ProsaAnswer{200, R"({"job_id": 0})"}, R"({"job_id":0})"},
      {"false", ProsaStandIn::API_KEY, ProsaAnswer{200, R"({"job_id": false})"}, R"({"job_id":false})"},
      {"not an object", ProsaStandIn::API_KEY, ProsaAnswer{200, R"(["job-1"])"}, R"(["job-1"])"},
      {"echoed key", ProsaStandIn::API_KEY, ProsaAnswer{400, R"({"detail": "key prosa-test-key refused"})"},
       R"({"detail":"key REDACTED refused"})"},
      {"echoed audio", ProsaStandIn::API_KEY, ProsaAnswer{400, "{\"data\": \"" + std::string(5000, 'U') + "\"}"},
       R"({"data":"<5000 base64 characters>"})"},
  };
  for (const auto& c : cases) {
    prosa.server().clear_requests();
    if (c.answer) prosa.set_submit_answer(c.answer->status, c.answer->body);
    ASRBasedProsaAudioToText prosa_stt = converter({.api_key = c.api_key});
    EXPECT_EQ(message_of([&] { core::syncify(prosa_stt._process_audio_transcription(std::nullopt, "https://a.test/x")); }),
              std::string("Failed to get job ID from transcription request. API response: ") + c.shown)
        << c.name;
    EXPECT_EQ(prosa.server().request_count(), 1u) << c.name;
  }
  prosa.set_submit_answer(200, "not json");
  ASRBasedProsaAudioToText prosa_stt = converter();
  EXPECT_THROW(core::syncify(prosa_stt._submit_stt_request(std::nullopt, "https://a.test/x")), core::RuntimeError);
}

enum class Outcome { Done, Runtime, Key };

struct PollCase {
  const char* name;
  std::vector<ProsaAnswer> script;
  Outcome outcome;
  std::vector<double> pauses;
  const char* fragment;  // the error message
};

TEST(ProsaPoll, AnswersDecidePendingCompleteOrFailed) {
  const PollCase cases[] = {
      {"503 then complete", {{503, "{}"}}, Outcome::Done, {5}, ""},
      {"another status then complete", {{200, R"({"status": "in_progress"})"}, {200, R"({"status": "Complete"})"}},
       Outcome::Done, {5, 5}, ""},
      {"500 with a body that is not JSON stays pending", {{500, "oops"}}, Outcome::Done, {5}, ""},
      {"401", {{401, R"({"detail": "x"})"}}, Outcome::Runtime, {}, "Prosa STT job job-1 failed: HTTP status 401"},
      {"403 after a pending poll", {{503, ""}, {403, ""}}, Outcome::Runtime, {5},
       "Prosa STT job job-1 failed: HTTP status 403"},
      {"404", {{404, ""}}, Outcome::Runtime, {}, "Prosa STT job job-1 failed: HTTP status 404"},
      {"failed", {{200, R"({"status": "failed"})"}}, Outcome::Runtime, {}, R"(Prosa STT job job-1 failed: status "failed")"},
      {"error", {{200, R"({"status": "error"})"}}, Outcome::Runtime, {}, R"(Prosa STT job job-1 failed: status "error")"},
      {"200 without status", {{200, R"({"job_id": "job-1"})"}}, Outcome::Key, {}, "'status'"},
      {"200 with JSON that is no object", {{200, "[1]"}}, Outcome::Key, {}, "'status'"},
      {"200 that is not JSON", {{200, "<html>"}}, Outcome::Runtime, {},
       "Prosa STT answered with a body that is not JSON (HTTP status 200)"},
  };
  for (const auto& c : cases) {
    ProsaStandIn prosa;
    FakeTiming timing;
    prosa.set_poll_script(c.script);
    ASRBasedProsaAudioToText prosa_stt({.api_key = ProsaStandIn::API_KEY, .base_url = prosa.base_url()});
    testing::LogCapture logs(kLogger);
    Outcome outcome = Outcome::Done;
    std::string error;
    try {
      EXPECT_EQ(core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt)).size(), 1u) << c.name;
    } catch (const core::KeyError& e) {
      outcome = Outcome::Key;
      error = e.what();
    } catch (const core::RuntimeError& e) {
      outcome = Outcome::Runtime;
      error = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name << ": " << error;
    EXPECT_EQ(error, c.fragment) << c.name;
    EXPECT_EQ(timing.pauses, c.pauses) << c.name;
    // A pending poll is neither an error nor a log line of its own.
    if (c.outcome == Outcome::Done) {
      EXPECT_EQ(logs.size(), 4 + c.pauses.size()) << c.name;
    }
  }
}

TEST_F(ProsaTest, ANumericJobIdIsPolledAsItsDigits) {
  prosa.set_submit_answer(200, R"({"job_id": 42})");
  ASRBasedProsaAudioToText prosa_stt = converter();
  // The stand-in knows no job 42.
  EXPECT_EQ(message_of([&] { core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt)); }),
            "Prosa STT job 42 failed: HTTP status 404");
  EXPECT_EQ(prosa.server().requests().back().target, std::string(ProsaStandIn::JOB_PATH) + "/42");
}

TEST_F(ProsaTest, APendingJobEndsAtItsDeadlineAndTheIntervalIsReadBeforeEachPause) {
  prosa.set_poll_script(std::vector<ProsaAnswer>(10, ProsaAnswer{503, ""}));
  ASRBasedProsaAudioToText prosa_stt = converter({.api_key = ProsaStandIn::API_KEY, .timeout = 12});
  auto run = [&] { core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt)); };
  EXPECT_THROW(run(), core::TimeoutError);
  // Polls at 0, 5, 10 and 12: the last pause ends at the deadline.
  EXPECT_EQ(timing.pauses, (std::vector<double>{5, 5, 2}));
  EXPECT_EQ(prosa.poll_count(), 4u);
  timing.pauses.clear();
  EXPECT_EQ(message_of(run), "Prosa STT job job-2 was not complete after 12.0 seconds");

  timing.pauses.clear();
  ASRBasedProsaAudioToText changing = converter({.api_key = ProsaStandIn::API_KEY, .polling_interval = 6, .timeout = 1000});
  timing.on_pause = [&] { changing.set_polling_interval(core::Value(7)); };
  prosa.set_poll_script({{503, ""}, {503, ""}, {503, ""}});
  EXPECT_EQ(core::syncify(changing._process_audio_transcription("UklGRg==", std::nullopt)).size(), 1u);
  EXPECT_EQ(timing.pauses, (std::vector<double>{6, 7, 7}));
}

TEST_F(ProsaTest, RequestsCarryingTheKeyFollowNoRedirect) {
  prosa.server().redirect("POST", "/moved", prosa.base_url(), 307);
  ASRBasedProsaAudioToText prosa_stt = converter({.api_key = ProsaStandIn::API_KEY, .base_url = prosa.server().url("/moved")});
  EXPECT_THROW(core::syncify(prosa_stt._submit_stt_request("UklGRg==", std::nullopt)), core::RuntimeError);
  EXPECT_EQ(prosa.server().request_count(), 1u);
  EXPECT_TRUE(prosa.submitted().empty());
}

TEST(ProsaKeyTransport, TheKeyGoesOverHttpsOrToALoopbackHostOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com/v2/speech/stt", true},
      {"HTTPS://api.example.com/v2", true},
      {"http://127.0.0.1:8080/v2", true},
      {"http://127.9.9.9/", true},
      {"http://localhost:1/", true},
      {"http://LocalHost/", true},
      {"http://[::1]:80/", true},
      {"http://user@127.0.0.1/", true},
      {"http://example.com/v2", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://evil.com@/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::1/", false},
      {"ftp://127.0.0.1/", false},
      {"https:///v2", false},
      {"127.0.0.1/v2", false},
      {"", false},
  };
  for (const auto& [url, safe] : cases) {
    if (safe) {
      EXPECT_NO_THROW(detail::check_key_transport(url)) << url;
    } else {
      EXPECT_THROW(detail::check_key_transport(url), core::ValueError) << url;
    }
  }
  EXPECT_EQ(message_of([] { detail::check_key_transport("http://u:secret@example.com/v2?token=t0k"); }).find("secret"),
            std::string::npos);

  // Refused before anything is sent: no server listens there.
  FakeTiming timing;
  ASRBasedProsaAudioToText prosa_stt({.api_key = "k", .base_url = "http://example.invalid/v2/speech/stt"});
  EXPECT_THROW(core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt)), core::ValueError);
}

TEST_F(ProsaTest, SourcesOfAtMost55SecondsGoInlineAndLongerOnesAreRefusedByKind) {
  const core::Bytes at_limit = testing::make_wav(55.0, 8000);
  const core::Bytes over = testing::make_wav(55.3, 8000);
  ASSERT_EQ(utils::get_audio_duration(at_limit), 55.0);
  core::TempFile at_limit_file(".wav"), over_file(".wav");
  at_limit_file.write(at_limit);
  over_file.write(over);
  const std::string over_base64 = core::base64_encode(over.view());
  ASRBasedProsaAudioToText prosa_stt = converter();

  struct Case {
    const char* name;
    core::Value source;
    std::string sent_or_error;
    bool sent;
  };
  const std::string at_limit_base64 = core::base64_encode(at_limit.view());
  const Case cases[] = {
      {"bytes", at_limit, at_limit_base64, true},
      {"path", at_limit_file.path(), at_limit_base64, true},
      {"base64", at_limit_base64, at_limit_base64, true},
      {"long bytes", over,
       "Audio duration exceeds 55 seconds. The bytes audio data is too long for Prosa STT (max duration is 55 "
       "seconds). Please provide a shorter audio.",
       false},
      {"long path", over_file.path(),
       "Audio duration exceeds 55 seconds. The audio file at '" + over_file.path() +
           "' is too long for Prosa STT (max duration is 55 seconds). Please provide a shorter audio file.",
       false},
      {"long base64", over_base64,
       "Audio duration exceeds 55 seconds. The base64-encoded audio is too long for Prosa STT (max duration is 55 "
       "seconds). Please provide a shorter audio.",
       false},
  };
  for (const auto& c : cases) {
    std::size_t before = prosa.submitted().size();
    if (c.sent) {
      convert(prosa_stt, c.source);
      ASSERT_EQ(prosa.submitted().size(), before + 1) << c.name;
      EXPECT_EQ(prosa.submitted().back()["request"], (Json{{"data", c.sent_or_error}})) << c.name;
    } else {
      EXPECT_EQ(message_of([&] { convert(prosa_stt, c.source); }), c.sent_or_error) << c.name;
      EXPECT_EQ(prosa.submitted().size(), before) << c.name;
    }
  }
}

TEST_F(ProsaTest, Base64TextIsSentAsWritten) {
  // Set the unused bits before the padding: strict decoding still takes the
  // text, but encoding the decoded bytes again would give another one.
  std::string written = core::base64_encode(testing::make_wav(0.5, 8000).view());
  const std::size_t padding = written.size() - written.find_last_not_of('=') - 1;
  ASSERT_GT(padding, 0u);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char& last = written[written.size() - padding - 1];
  last = alphabet[alphabet.find(last) | 1];
  ASSERT_NE(core::base64_encode(core::base64_decode(written)), written);

  ASRBasedProsaAudioToText prosa_stt = converter();
  convert(prosa_stt, written);
  EXPECT_EQ(sent_request(), (Json{{"data", written}}));
}

TEST_F(ProsaTest, TextSourcesAreClassifiedInOrder) {
  core::TempFile not_audio(".wav");
  not_audio.write(core::Bytes(std::string("not audio at all")));
  ASRBasedProsaAudioToText prosa_stt = converter();
  struct Case {
    const char* name;
    std::string source;
    std::optional<Json> request;  // absent: unsupported
  };
  const Case cases[] = {
      {"https", "https://audio.example.com/long.wav?sig=1", Json{{"uri", "https://audio.example.com/long.wav?sig=1"}}},
      {"HTTPS kept as written", "HTTPS://audio.example.com/a.wav", Json{{"uri", "HTTPS://audio.example.com/a.wav"}}},
      {"http", "http://audio.example.com/a.wav", std::nullopt},
      {"empty host", "https:///a.wav", std::nullopt},
      {"bad IPv6 host", "https://[::1/a.wav", std::nullopt},
      {"empty text", "", std::nullopt},
      {"missing file", "/nonexistent/prosa/a.wav", std::nullopt},
      {"file that is not audio", not_audio.path(), std::nullopt},
      {"malformed base64", "UklGRg=", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t before = prosa.submitted().size();
    if (c.request) {
      convert(prosa_stt, c.source, core::Options{{"language", "id"}});
      ASSERT_EQ(prosa.submitted().size(), before + 1) << c.name;
      // Named options change nothing that is sent.
      EXPECT_EQ(prosa.submitted().back(),
                (Json{{"config", {{"model", "stt-general"}, {"wait", false}, {"auto_punctuation", true}}},
                      {"request", *c.request}}))
          << c.name;
    } else {
      EXPECT_EQ(message_of([&] { convert(prosa_stt, c.source); }), kUnsupported) << c.name;
      EXPECT_EQ(prosa.submitted().size(), before) << c.name;
    }
  }
  EXPECT_ANY_THROW(convert(prosa_stt, core::Bytes()));
  EXPECT_THROW(convert(prosa_stt, core::Value(3)), core::TypeError);
  EXPECT_EQ(prosa.submitted().size(), 2u);
}

TEST_F(ProsaTest, WithoutTheAudioExtraOnlyUrlsWork) {
  core::TempFile file(".wav");
  const core::Bytes wav = testing::make_wav(0.5, 8000);
  file.write(wav);
  ASRBasedProsaAudioToText prosa_stt = converter();
  core::ScopedUnavailablePackages missing({std::string(utils::SOUNDFILE_MODULE)});
  try {
    convert(prosa_stt, wav);
    ADD_FAILURE() << "bytes need the decoder";
  } catch (const core::ImportError& e) {
    EXPECT_EQ(e.extra(), "audio");
  }
  EXPECT_EQ(message_of([&] { convert(prosa_stt, file.path()); }), kUnsupported);
  EXPECT_EQ(message_of([&] { convert(prosa_stt, core::base64_encode(wav.view())); }), kUnsupported);
  EXPECT_EQ(convert(prosa_stt, "https://audio.example.com/a.wav").size(), 1u);
}

struct ConstructCase {
  const char* name;
  std::optional<std::string> base_url;
  std::optional<std::string> url;
  std::string endpoint;
  bool warns;
};

TEST(ProsaConstruction, EndpointChoiceAndTheDeprecatedUrlOption) {
  const std::string fallback(DEFAULT_PROSA_STT_BASE_URL);
  const ConstructCase cases[] = {
      {"nothing", std::nullopt, std::nullopt, fallback, false},
      {"url only", std::nullopt, "https://old.example/stt", "https://old.example/stt", true},
      {"both", "https://new.example/stt/", "https://old.example/stt", "https://new.example/stt/", true},
      {"empty url", std::nullopt, "", fallback, true},
      {"empty base_url", "", std::nullopt, fallback, false},
      {"empty base_url and a url", "", " https://old.example ", " https://old.example ", true},
  };
  for (const auto& c : cases) {
    testing::WarningCapture warnings;
    ProsaAudioToText prosa_stt({.api_key = "k", .base_url = c.base_url, .url = c.url});
    EXPECT_EQ(prosa_stt.url, c.endpoint) << c.name;
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.name;
    EXPECT_EQ(warnings.contains(kDeprecation), c.warns) << c.name;
    if (c.warns) {
      EXPECT_EQ(warnings.count(core::WarningCategory::DeprecationWarning), 1u) << c.name;
    }
  }
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_TRUE(fallback.ends_with("/v2/speech/stt"));

  ASRBasedProsaAudioToText defaults({.api_key = "secret"});
  EXPECT_EQ(defaults.api_key, "secret");
  EXPECT_EQ(defaults.model, "stt-general");
  EXPECT_EQ(defaults.polling_interval(), MIN_POLLING_INTERVAL);
  EXPECT_EQ(defaults.timeout, DEFAULT_PROSA_JOB_TIMEOUT);

  for (std::int64_t interval : {4, 1, 0, -5})
    EXPECT_EQ(message_of([&] { ASRBasedProsaAudioToText({.api_key = "k", .polling_interval = interval}); }), kInterval)
        << interval;
  for (double timeout : {0.0, -1.0, std::nan("")})
    EXPECT_THROW(ASRBasedProsaAudioToText({.api_key = "k", .timeout = timeout}), core::ValueError) << timeout;
  EXPECT_NO_THROW(ASRBasedProsaAudioToText({.api_key = "k", .timeout = std::numeric_limits<double>::infinity()}));
}

TEST(ProsaConstruction, ThePollingIntervalSetterTakesOnlyIntsOfAtLeastFive) {
  ASRBasedProsaAudioToText prosa_stt({.api_key = "k", .polling_interval = 9});
  auto check = [&prosa_stt](const core::Value& value, bool accepted) {
    const std::int64_t before = prosa_stt.polling_interval();
    if (accepted) {
      prosa_stt.set_polling_interval(value);
      EXPECT_EQ(prosa_stt.polling_interval(), value.as_int());
    } else {
      EXPECT_EQ(message_of([&] { prosa_stt.set_polling_interval(value); }), kInterval) << core::py_repr(value);
      EXPECT_EQ(prosa_stt.polling_interval(), before);
    }
  };
  check(5, true);
  check(3600, true);
  check(4, false);
  check(1, false);
  check(-5, false);
  check(5.0, false);
  check(7.5, false);
  check(true, false);
  check("5", false);
  check(nullptr, false);
}

struct ResultCase {
  const char* name;
  const char* result;
  std::vector<AudioTranscript> want;
};

TEST(ProsaResult, SegmentsByChannelThenTimeWithoutRepeatedChannels) {
  const ResultCase cases[] = {
      {"a repeated channel is dropped",
       R"({"result": {"data": [{"channel": 1, "time_start": 0, "time_end": 1, "transcript": "a"},
          {"channel": 0, "time_start": 1, "time_end": 2, "transcript": "b"},
          {"channel": 0, "time_start": 0, "time_end": 1, "transcript": "a"},
          {"channel": 1, "time_start": 1, "time_end": 2, "transcript": "b"}]}})",
       {{"a", 0, 1, {}}, {"b", 1, 2, {}}}},
      {"distinct channels: all of the lower first",
       R"({"result": {"data": [{"channel": 1, "time_start": 0.5, "time_end": 1, "transcript": "y"},
          {"channel": 0, "time_start": 2, "time_end": 3, "transcript": "b"},
          {"channel": 0, "time_start": 0, "time_end": 1, "transcript": "a"}]}})",
       {{"a", 0, 1, {}}, {"b", 2, 3, {}}, {"y", 0.5, 1, {}}}},
      {"one differing segment keeps both channels",
       R"({"result": {"data": [{"channel": 0, "transcript": "a"}, {"channel": 0, "time_start": 1, "transcript": "b"},
          {"channel": 1, "transcript": "a"}, {"channel": 1, "time_start": 1, "transcript": "c"}]}})",
       {{"a", 0, 0, {}}, {"b", 1, 0, {}}, {"a", 0, 0, {}}, {"c", 1, 0, {}}}},
      {"whole texts compare, not segments",
       R"({"result": {"data": [{"channel": 0, "transcript": "a b"}, {"channel": 1, "transcript": "a"},
          {"channel": 1, "time_start": 1, "transcript": "b"}, {"channel": 2, "transcript": "a b"}]}})",
       {{"a b", 0, 0, {}}}},
      {"defaults: channel -1 first, time 0, empty text",
       R"({"result": {"data": [{"channel": 0, "time_start": 0, "time_end": 1, "transcript": "x"},
          {"time_end": 4, "transcript": "early"}, {"channel": 0, "time_start": 2}]}})",
       {{"early", 0, 4, {}}, {"x", 0, 1, {}}, {"", 2, 0, {}}}},
      {"equal keys keep the service's order",
       R"({"result": {"data": [{"channel": 0, "time_start": 1, "transcript": "first"},
          {"channel": 0, "time_start": 1, "transcript": "second"}, {"channel": 0, "time_start": 0.5, "transcript": "z"}]}})",
       {{"z", 0.5, 0, {}}, {"first", 1, 0, {}}, {"second", 1, 0, {}}}},
      {"numeric order, ints and floats alike",
       R"({"result": {"data": [{"channel": 10, "time_start": 0, "transcript": "ten"},
          {"channel": 2.0, "time_start": 10, "transcript": "late"}, {"channel": 2, "time_start": 9.5, "transcript": "soon"}]}})",
       {{"soon", 9.5, 0, {}}, {"late", 10, 0, {}}, {"ten", 0, 0, {}}}},
      {"empty data", R"({"result": {"data": []}})", {}},
      {"no data", R"({"result": {}})", {}},
      {"no result", R"({"status": "complete"})", {}},
      {"result that is no object", R"({"result": [1]})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ASRBasedProsaAudioToText::_result_to_audio_transcript(Json::parse(c.result)), c.want) << c.name;

  for (const char* bad : {R"({"result": {"data": {"channel": 0}}})", R"({"result": {"data": [1]}})",
                          R"({"result": {"data": [{"channel": "1"}]}})", R"({"result": {"data": [{"time_start": null}]}})",
                          R"({"result": {"data": [{"time_end": true}]}})", R"({"result": {"data": [{"transcript": 5}]}})"})
    EXPECT_THROW(ASRBasedProsaAudioToText::_result_to_audio_transcript(Json::parse(bad)), core::RuntimeError) << bad;
}

// A poll reads only the status and the segments' own fields, each segment as
// it comes: a conversion gives what the whole complete job gives, odd shapes
// and failures included, and segments of a job still pending fail nothing.
TEST(ProsaResult, APollReadsWhatTheWholeJobGives) {
  const char* jobs[] = {
      R"({"job_id": "job-1", "status": "complete", "result": {"data": [
          {"channel": 1, "time_start": 0.5, "time_end": 1, "transcript": "y", "confidence": 0.9, "words": [{"w": 1}]},
          {"channel": 0, "time_start": 2, "time_end": 3, "transcript": "b"},
          {"channel": 0, "time_start": 0, "time_end": 1, "transcript": "a", "speaker": {"id": "]]}"}}]},
          "request": {"label": "x"}})",
      R"({"result": {"duration": 3, "data": [{"channel": 1, "transcript": "a"}, {"channel": 0, "transcript": "a"}]},
          "status": "complete"})",
      R"({"status": "complete", "result": {"data": [{"time_end": 4, "transcript": "early"}, {"channel": 0}]}})",
      R"({"status": "complete", "result": {"data": []}})",
      R"({"status": "complete", "result": {}})",
      R"({"status": "complete"})",
      R"({"status": "complete", "result": [{"data": [{"transcript": "in a list"}]}]})",
      R"({"status": "complete", "result": "text"})",
      R"({"status": "complete", "result": {"data": {"channel": 0, "transcript": "not a list"}}})",
      R"({"status": "complete", "result": {"data": [{"transcript": "ok"}, 1, {"channel": "1"}]}})",
      R"({"status": "complete", "result": {"data": [{"time_start": null}]}})",
      R"({"status": "complete", "result": {"data": [{"transcript": "ok"}, {"transcript": 5}]}})",
      R"({"status": "complete", "result": {"data": [[{"transcript": "nested"}]]}})",
  };
  FakeTiming timing;
  for (const char* job : jobs) {
    SCOPED_TRACE(job);
    ProsaStandIn prosa;
    prosa.set_poll_script({{200, R"({"status": "running", "result": {"data": [1, {"channel": "x"}]}})"}, {200, job}});
    ASRBasedProsaAudioToText prosa_stt({.api_key = ProsaStandIn::API_KEY, .base_url = prosa.base_url()});
    const std::string whole = message_of([&] { ASRBasedProsaAudioToText::_result_to_audio_transcript(Json::parse(job)); });
    std::vector<AudioTranscript> want, got;
    if (whole == "(no error)") want = ASRBasedProsaAudioToText::_result_to_audio_transcript(Json::parse(job));
    EXPECT_EQ(message_of([&] { got = core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt)); }),
              whole);
    EXPECT_EQ(got, want);
  }
}

TEST(ProsaUrl, HttpsWithANetworkLocationOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://audio.example.com/a.wav", true}, {"HTTPS://audio.example.com/a.wav", true},
      {"https://audio.example.com", true},       {"http://audio.example.com/a.wav", false},
      {"https:///a.wav", false},                 {"https:a.wav", false},
      {"/tmp/a.wav", false},                     {"UklGRiQAAABXQVZF", false},
      {"https://[::1/a.wav", false},             {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(ASRBasedProsaAudioToText::_is_valid_url(text), valid) << text;
}

TEST_F(ProsaTest, LogsNeverShowTheKeyTheAudioOrSignedQueryValues) {
  const core::Bytes wav = testing::make_wav(1.0, 8000);
  const std::string audio = core::base64_encode(wav.view());
  core::TempFile file(".wav");
  file.write(wav);
  const std::string signed_link = "https://bucket.example.com/a.wav?X-Amz-Signature=deadbeef42&token=tok-secret-9";
  ProsaAudioToText prosa_stt = converter();

  testing::LogCapture all(std::string_view{}, core::DEBUG);
  for (core::Value source : {core::Value(wav), core::Value(file.path()), core::Value(audio), core::Value(signed_link)})
    EXPECT_EQ(convert(prosa_stt, source).size(), 1u);

  // The readers' own lines are seen too.
  EXPECT_TRUE(all.contains("Attempting to read audio file from file path: "));
  EXPECT_TRUE(all.contains("Audio source is a URL: https://bucket.example.com/a.wav?"));
  for (const std::string& text : all.texts()) {
    EXPECT_EQ(text.find(ProsaStandIn::API_KEY), std::string::npos) << text;
    EXPECT_EQ(text.find(audio.substr(0, 40)), std::string::npos) << text;
    EXPECT_EQ(text.find("deadbeef42"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-secret-9"), std::string::npos) << text;
  }
  testing::LogCapture own(kLogger);
  convert(prosa_stt, wav);
  convert(prosa_stt, file.path());
  const std::vector<std::string> texts = own.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "Converting audio source: <bytes>");
  EXPECT_TRUE(own.contains("Converting audio source: " + file.path()));
  EXPECT_TRUE(own.contains(core::DEBUG, "Submitting transcription request: <base64 audio of " +
                                            std::to_string(audio.size()) + " characters>"));
  EXPECT_TRUE(own.contains("Audio source is a valid audio file path: " + file.path()));
}

// Answers reach the debug log with the key masked and cut to 1,000 characters.
TEST_F(ProsaTest, LoggedAnswersMaskTheKeyAndAreCut) {
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "w ";
  long_text += "end";
  prosa.set_result(Json{{"data", Json::array({Json{{"channel", 0}, {"transcript", long_text}}})},
                        {"note", std::string("served for ") + ProsaStandIn::API_KEY}});
  ASRBasedProsaAudioToText prosa_stt = converter();
  testing::LogCapture own(kLogger, core::DEBUG);
  const std::vector<AudioTranscript> got = convert(prosa_stt, testing::make_wav(0.5, 8000));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, long_text) << "the transcript itself is whole";
  bool seen = false;
  for (const std::string& text : own.texts()) {
    EXPECT_EQ(text.find(ProsaStandIn::API_KEY), std::string::npos) << text;
    if (!text.starts_with("Received transcription result: ")) continue;
    seen = true;
    EXPECT_EQ(core::cp_length(text), std::string_view("Received transcription result: ").size() + 1001);
    EXPECT_TRUE(text.ends_with("…"));
  }
  EXPECT_TRUE(seen);
}

// The job's time-out bounds each exchange too: a peer that never answers a
// submit or a poll ends the job at its deadline, not after the 60-second
// request time-out.
TEST(ProsaDeadline, APeerThatNeverAnswersEndsTheJobAtItsDeadline) {
  for (bool at_submit : {true, false}) {
    SCOPED_TRACE(at_submit ? "submission" : "poll");
    ProsaStandIn peer;
    const std::string path = std::string(ProsaStandIn::JOB_PATH) + (at_submit ? "" : "/.+");
    peer.server().route(at_submit ? "POST" : "GET", path, [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
      out.delay_seconds = 50;
      testing::reply_json(out, 200, R"({"job_id": "late"})");
    });
    ASRBasedProsaAudioToText prosa_stt({.api_key = ProsaStandIn::API_KEY, .base_url = peer.base_url(), .timeout = 1});
    const auto start = std::chrono::steady_clock::now();
    try {
      core::syncify(prosa_stt._process_audio_transcription("UklGRg==", std::nullopt));
      ADD_FAILURE() << "no error";
    } catch (const core::TimeoutError& e) {
      if (!at_submit) {
        EXPECT_EQ(e.message(), "Prosa STT job job-1 was not complete after 1.0 seconds");
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

// A deep answer to the submission or to a poll is a RuntimeError raised
// before anything is built.
TEST_F(ProsaTest, DeepAnswersAreRefusedBeforeTheyAreBuilt) {
  for (bool at_submit : {true, false}) {
    SCOPED_TRACE(at_submit ? "submission" : "poll");
    ProsaStandIn peer;
    if (at_submit)
      peer.set_submit_answer(200, testing::deeply_nested_json());
    else
      peer.set_poll_script({ProsaAnswer{200, testing::deeply_nested_json()}});
    ASRBasedProsaAudioToText prosa_stt = converter({.api_key = ProsaStandIn::API_KEY, .base_url = peer.base_url()});
    try {
      convert(prosa_stt, testing::make_wav(0.5, 8000));
      ADD_FAILURE() << "no error";
    } catch (const core::RuntimeError& e) {
      EXPECT_EQ(e.message(), testing::DEEP_JSON_MESSAGE);
    }
  }
}

TEST_F(ProsaTest, AnAnswerOverTheCapIsRefused) {
  prosa.set_submit_answer(200, "{\"job_id\": \"" + std::string(core::MAX_JSON_ANSWER_BYTES, 'j') + "\"}");
  ASRBasedProsaAudioToText prosa_stt = converter();
  try {
    convert(prosa_stt, testing::make_wav(0.5, 8000));
    FAIL() << "no error";
  } catch (const core::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the limit of 67108864 bytes"), std::string::npos) << e.what();
  }
}

// A server-given job id is one segment of the job path, whatever it holds.
TEST_F(ProsaTest, AJobIdStaysOneSegmentOfTheJobPath) {
  prosa.set_submit_answer(200, R"({"job_id": "../../admin"})");
  ASRBasedProsaAudioToText prosa_stt = converter();
  EXPECT_ANY_THROW(convert(prosa_stt, testing::make_wav(0.5, 8000)));
  const auto requests = prosa.server().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, std::string(ProsaStandIn::JOB_PATH) + "/..%2F..%2Fadmin");
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

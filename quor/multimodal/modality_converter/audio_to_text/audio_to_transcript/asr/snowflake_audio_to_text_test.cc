#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "quor/clients/snowflake/snowflake_error.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/parse_json.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/error_message.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/snowflake_stand_in.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr {
namespace {

using clients::snowflake::SnowflakeSession;
using core::AudioTranscript;
using core::Bytes;
using core::Value;
using Snowflake = ASRBasedSnowflakeAudioToText;

unsigned mode_of(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
}

bool same(const std::vector<AudioTranscript>& a, const std::vector<AudioTranscript>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].start_time != b[i].start_time || a[i].end_time != b[i].end_time ||
        a[i].lang_id.has_value())
      return false;
  return true;
}

std::string show(const std::vector<AudioTranscript>& items) {
  std::string out;
  for (const auto& t : items) out += fmt::format("[{} {} {}]", core::py_repr(Value(t.text)), t.start_time, t.end_time);
  return out;
}

class SnowflakeConverterTest : public ::testing::Test {
 protected:
  SnowflakeConverterTest() { env_.set(clients::snowflake::STAGE_S3_ENDPOINT_ENV, stand_in_.s3_endpoint()); }

  Value config(core::Mapping extra = {}) const {
    core::Mapping out = stand_in_.session_config();
    for (const auto& [key, value] : extra) out.set(key, value);
    return Value(std::move(out));
  }
  std::unique_ptr<Snowflake> converter(SnowflakeAudioToTextOptions options = {}) const {
    if (options.session_config.is_none()) options.session_config = config();
    return std::make_unique<Snowflake>(std::move(options));
  }
  static std::vector<AudioTranscript> convert(Snowflake& converter, Value source) {
    return core::syncify(converter.convert({.audio_source = std::move(source)}));
  }

  testing::SnowflakeStandIn stand_in_;
  testing::ScopedEnv env_;
};

TEST_F(SnowflakeConverterTest, OneCallCreatesTheStageUploadsTranscribesAndRemovesInOrder) {
  const Bytes wav = testing::make_wav(0.5);
  std::string seen_body;
  unsigned file_mode = 0, dir_mode = 0;
  stand_in_.on_s3_put([&](const testing::RecordedRequest& request) {
    seen_body = request.body;
    const std::string put = stand_in_.statement_texts().back();
    const std::string local = put.substr(put.find("file://") + 7, put.find("' '@") - put.find("file://") - 7);
    file_mode = mode_of(local);
    dir_mode = mode_of(std::filesystem::path(local).parent_path());
  });
  auto snowflake = converter();
  const auto transcripts = convert(*snowflake, Value(wav));
  EXPECT_TRUE(same(transcripts, {{"hello", 0.0, 1.5, {}}})) << show(transcripts);

  const auto statements = stand_in_.statements();
  ASSERT_EQ(statements.size(), 4U);
  const std::string& stage = snowflake->stage_name();
  EXPECT_TRUE(core::Regex("quor_audio_stage_[0-9a-f]{8}").full_match(stage)) << stage;
  EXPECT_EQ(statements[0].sql, "CREATE OR REPLACE TEMP STAGE " + stage + " ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  EXPECT_TRUE(core::Regex("PUT 'file:///[^']+/audio_[0-9a-f]{8}\\.wav' '@" + stage + "' AUTO_COMPRESS=FALSE .*")
                  .full_match(statements[1].sql))
      << statements[1].sql;
  EXPECT_EQ(statements[2].sql, "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS \"transcript\"");
  ASSERT_EQ(statements[2].bindings.size(), 1U);
  const std::string staged = *statements[2].bindings[0].second;
  EXPECT_TRUE(core::Regex("@" + stage + "/audio_[0-9a-f]{8}\\.wav").full_match(staged)) << staged;
  EXPECT_EQ(statements[3].sql, "REMOVE " + staged);

  EXPECT_EQ(seen_body, std::string(wav.view()));
  EXPECT_EQ(file_mode, 0600u);
  EXPECT_EQ(dir_mode, 0700u);
  const std::string put = statements[1].sql;
  EXPECT_FALSE(std::filesystem::exists(put.substr(put.find("file://") + 7, put.find("' '@") - put.find("file://") - 7)));
  EXPECT_EQ(stand_in_.stage_object_count(), 0U);  // removed again
}

TEST_F(SnowflakeConverterTest, TheStageIsCreatedOncePerSessionAndEachConverterHasItsOwn) {
  auto first = converter();
  auto second = converter();
  EXPECT_NE(first->stage_name(), second->stage_name());
  convert(*first, Value(testing::make_wav(0.2)));
  convert(*first, Value(testing::make_flac(0.2)));
  convert(*second, Value(testing::make_wav(0.2)));
  int creates = 0;
  for (const auto& sql : stand_in_.statement_texts()) creates += sql.starts_with("CREATE OR REPLACE TEMP STAGE ");
  EXPECT_EQ(creates, 2);
  const auto texts = stand_in_.statement_texts();
  EXPECT_NE(texts[0].find(first->stage_name()), std::string::npos);
  EXPECT_NE(texts[7].find(second->stage_name()), std::string::npos);
}

TEST_F(SnowflakeConverterTest, GranularitiesPickOneOfTwoFixedOptionLiterals) {
  stand_in_.set_transcription_cell(
      R"({"audio_duration": 3, "segments": [{"start": 0.5, "end": "1.5", "speaker_label": "SPEAKER_00", "text": "hi"},
                                            {"start": 2, "end": 3, "text": "there"}]})");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS \"transcript\""},
      {"word", "SELECT AI_TRANSCRIBE(TO_FILE(?), {'timestamp_granularity': 'word'}) AS \"transcript\""},
      {"speaker", "SELECT AI_TRANSCRIBE(TO_FILE(?), {'timestamp_granularity': 'speaker'}) AS \"transcript\""},
  };
  stand_in_.hold_stage_file("@mystage/a.ogg");
  for (const auto& [granularity, sql] : cases) {
    auto snowflake = converter({.timestamp_granularity = granularity});
    const auto transcripts = convert(*snowflake, Value("@mystage/a.ogg"));
    EXPECT_EQ(stand_in_.statement_texts().back(), sql);
    EXPECT_TRUE(same(transcripts, {{"[SPEAKER_00] hi", 0.5, 1.5, {}}, {"there", 2.0, 3.0, {}}})) << show(transcripts);
  }
}

TEST_F(SnowflakeConverterTest, WithCleanUpOffTheUploadStaysOnTheStage) {
  auto snowflake = converter({.auto_cleanup_stage_file = false});
  convert(*snowflake, Value(testing::make_wav(0.2)));
  EXPECT_EQ(stand_in_.statement_texts().size(), 3U);
  EXPECT_EQ(stand_in_.stage_object_count(), 1U);
}

TEST_F(SnowflakeConverterTest, AFailedRemovalIsAWarningThatKeepsTheResultOrTheFirstError) {
  testing::LogCapture logs;
  stand_in_.fail_remove(true);
  auto snowflake = converter();
  const auto transcripts = convert(*snowflake, Value(testing::make_wav(0.2)));
  EXPECT_TRUE(same(transcripts, {{"hello", 0.0, 1.5, {}}}));
  EXPECT_TRUE(logs.contains(core::WARNING, "Could not remove the staged audio file audio_")) << logs.texts().size();

  logs.clear();
  stand_in_.fail_transcription("100001", "22000", "AI_TRANSCRIBE failed on the file.");
  try {
    convert(*snowflake, Value(testing::make_wav(0.2)));
    FAIL() << "no error";
  } catch (const clients::snowflake::SnowflakeError& e) {
    EXPECT_EQ(e.code(), "100001");
  }
  EXPECT_TRUE(stand_in_.statement_texts().back().starts_with("REMOVE @"));
  EXPECT_TRUE(logs.contains(core::WARNING, "Could not remove the staged audio file"));
}

TEST_F(SnowflakeConverterTest, ANullCellFailsNamingTheFileAndTheUploadIsStillRemoved) {
  stand_in_.set_transcription_cell(std::nullopt);
  auto snowflake = converter();
  try {
    convert(*snowflake, Value(testing::make_wav(0.2)));
    FAIL() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_TRUE(core::Regex("Snowflake AI_TRANSCRIBE returned no result for stage file '@quor_audio_stage_[0-9a-f]{8}/"
                            "audio_[0-9a-f]{8}\\.wav'\\. The file may be empty, unreadable, or in an unsupported codec\\.")
                    .full_match(e.message()))
        << e.message();
  }
  EXPECT_TRUE(stand_in_.statement_texts().back().starts_with("REMOVE @"));
  EXPECT_EQ(stand_in_.stage_object_count(), 0U);
}

TEST_F(SnowflakeConverterTest, AQueryStillRunningIsPolledToItsResult) {
  stand_in_.set_running_polls(1);
  auto snowflake = converter();
  EXPECT_TRUE(same(convert(*snowflake, Value(testing::make_wav(0.2))), {{"hello", 0.0, 1.5, {}}}));
}

TEST_F(SnowflakeConverterTest, CloseEndsTheOwnSessionOnceAndAClosedConverterRefusesWork) {
  {
    auto snowflake = converter();
    snowflake->close();
    snowflake->close();
    EXPECT_EQ(stand_in_.closes(), 1);
    // An active session exists, but it is not this converter's to take.
    clients::snowflake::set_active_session(clients::snowflake::create_snowflake_session(config().as_mapping()));
    EXPECT_THROW(convert(*snowflake, Value(testing::make_wav(0.2))), core::RuntimeError);
    clients::snowflake::set_active_session(nullptr);
  }
  EXPECT_EQ(stand_in_.closes(), 1);
  { auto dropped = converter(); }
  EXPECT_EQ(stand_in_.closes(), 2);  // the destructor closed it
}

TEST_F(SnowflakeConverterTest, ActiveModeTakesTheActiveSessionOnceAndNeverClosesIt) {
  auto active = clients::snowflake::create_snowflake_session(config().as_mapping());
  const int logins = stand_in_.logins();
  {
    Snowflake snowflake;  // no configuration: nothing is sent
    EXPECT_EQ(stand_in_.logins(), logins);
    EXPECT_EQ(stand_in_.statements().size(), 0U);
    EXPECT_THROW(convert(snowflake, Value(testing::make_wav(0.2))), core::RuntimeError);  // none set yet
    clients::snowflake::set_active_session(active);
    convert(snowflake, Value(testing::make_wav(0.2)));
    // A later active session is not picked up: the first one is kept.
    clients::snowflake::set_active_session(nullptr);
    convert(snowflake, Value(testing::make_wav(0.2)));
    snowflake.close();
    EXPECT_EQ(stand_in_.statement_texts().size(), 7U);  // one stage for both calls
  }
  EXPECT_EQ(stand_in_.closes(), 0);
  EXPECT_FALSE(active->is_closed());
}

TEST_F(SnowflakeConverterTest, StagePathsAreTrimmedBoundAndNeverUploadedOrRemoved) {
  stand_in_.hold_stage_file("@mystage/audio.ogg");
  auto snowflake = converter();
  convert(*snowflake, Value(" @mystage/audio.ogg "));
  ASSERT_EQ(stand_in_.statements().size(), 1U);
  EXPECT_EQ(stand_in_.statements()[0].bindings[0].second, "@mystage/audio.ogg");

  for (const char* bad : {"@mystage/a.ogg') --", "@mystage/a'b.ogg", "@my stage/a.ogg", "@mystage/a\\b.ogg"}) {
    EXPECT_THROW(convert(*snowflake, Value(bad)), core::ValueError) << bad;
  }
  EXPECT_EQ(stand_in_.statements().size(), 1U);

  // "@" alone is no stage path, and neither are bytes starting with "@".
  try {
    convert(*snowflake, Value(" @ "));
    FAIL() << "resolved";
  } catch (const core::ValueError& e) {
    EXPECT_TRUE(e.message().starts_with("Unsupported audio source: ")) << e.message();
  }
  try {
    convert(*snowflake, Value(Bytes(std::string("@mystage/audio.ogg"))));
    FAIL() << "uploaded";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "Could not detect audio format. Provide a supported file extension (['flac', 'mp3', 'ogg', "
                           "'wav', 'webm']) or audio bytes in a recognizable format.");
  }
  EXPECT_TRUE(stand_in_.statement_texts().back().starts_with("CREATE OR REPLACE TEMP STAGE"));
}

Bytes make_aiff() {
  utils::detail::SndfileWriter writer(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000);
  std::vector<std::int16_t> samples(800, 100);
  writer.write_frames(samples.data(), static_cast<sf_count_t>(samples.size()));
  return writer.finish();
}

TEST_F(SnowflakeConverterTest, UploadFormatsComeFromTheContentThenTheSourcesPath) {
  auto snowflake = converter();
  const std::pair<Bytes, std::string> formats[] = {{testing::make_wav(0.2), "wav"},
                                                   {testing::make_flac(0.2), "flac"},
                                                   {testing::make_ogg(0.2), "ogg"},
                                                   {testing::make_mp3(0.5), "mp3"}};
  for (const auto& [bytes, format] : formats) {
    EXPECT_EQ(snowflake->_resolve_upload_format(bytes, Value(bytes)), format);
    convert(*snowflake, Value(bytes));
    EXPECT_TRUE(stand_in_.statements().back().sql.ends_with("." + format)) << stand_in_.statements().back().sql;
  }

  const Bytes noise(std::string("\x01\x02\x03 not audio at all"));
  EXPECT_EQ(snowflake->_resolve_upload_format(noise, Value("https://h/a.webm?X-Amz-Signature=s")), "webm");
  EXPECT_EQ(snowflake->_resolve_upload_format(noise, Value("/tmp/clip.MP3")), "mp3");
  EXPECT_THROW(snowflake->_resolve_upload_format(noise, Value("https://h/a?f=x.webm")), core::ValueError);
  EXPECT_THROW(snowflake->_resolve_upload_format(noise, Value(noise)), core::ValueError);

  // aiff is recognised, but only after the stage exists.
  const std::size_t before = stand_in_.statements().size();
  auto fresh = converter();
  try {
    convert(*fresh, Value(make_aiff()));
    FAIL() << "uploaded aiff";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "Unsupported audio format 'aiff'. Supported formats: ['flac', 'mp3', 'ogg', 'wav', 'webm'].");
  }
  ASSERT_EQ(stand_in_.statements().size(), before + 1);
  EXPECT_TRUE(stand_in_.statements().back().sql.starts_with("CREATE OR REPLACE TEMP STAGE " + fresh->stage_name()));
}

struct LimitedSnowflake : Snowflake {
  LimitedSnowflake(SnowflakeAudioToTextOptions options, std::size_t limit) : Snowflake(std::move(options)) {
    _max_audio_size_bytes = limit;
  }
};

TEST_F(SnowflakeConverterTest, AudioOfExactlyTheLimitIsUploadedOneByteMoreFailsBeforeAnySnowflakeCall) {
  const Bytes wav = testing::make_wav(0.2);
  LimitedSnowflake exact({.session_config = config()}, wav.size());
  convert(exact, Value(wav));
  EXPECT_EQ(stand_in_.statements().size(), 4U);

  LimitedSnowflake smaller({.session_config = config()}, wav.size() - 1);
  EXPECT_THROW(convert(smaller, Value(wav)), core::ValueError);
  EXPECT_EQ(stand_in_.statements().size(), 4U);

  LimitedSnowflake mib({.session_config = config()}, 2 * 1048576);
  try {
    mib._validate_audio_bytes(Bytes(std::string(2 * 1048576 + 1, 'x')));
    FAIL() << "accepted";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "Audio file exceeds Snowflake AI_TRANSCRIBE size limit of 2 MB.");
  }
  Snowflake full({.session_config = config()});
  EXPECT_NO_THROW(full._validate_audio_bytes(wav));
}

TEST(SnowflakeParseTest, Answers) {
  struct Case {
    const char* answer;
    std::vector<AudioTranscript> want;
  };
  const Case cases[] = {
      {R"({"audio_duration": 19.08, "text": "full"})", {{"full", 0.0, 19.08, {}}}},
      {R"({"segments": [], "text": "t", "audio_duration": "2.5"})", {{"t", 0.0, 2.5, {}}}},
      {R"({})", {{"", 0.0, 0.0, {}}}},
      {R"({"segments": [{"text": "a", "start": 1, "end": 2}, {"speaker_label": "", "text": "b"}, {"start": "1.5"}]})",
       {{"a", 1.0, 2.0, {}}, {"b", 0.0, 0.0, {}}, {"", 1.5, 0.0, {}}}},
      {R"({"segments": [{"speaker_label": "SPEAKER_01", "text": "hello", "start": 0.43, "end": 0.75}]})",
       {{"[SPEAKER_01] hello", 0.43, 0.75, {}}}},
  };
  for (const auto& c : cases) {
    const auto got = Snowflake::_parse_transcription_result(Value::from_json(core::Json::parse(c.answer)));
    EXPECT_TRUE(same(got, c.want)) << c.answer << " -> " << show(got);
  }
  EXPECT_THROW(Snowflake::_parse_transcription_result(Value::from_json(core::Json::parse(R"({"segments": [{"start": "x"}]})"))),
               core::ValueError);
  EXPECT_THROW(Snowflake::_parse_transcription_result(Value::from_json(core::Json::parse(R"({"audio_duration": [1]})"))),
               core::TypeError);
}

// The answer is read for the fields used only, each segment becoming a
// transcript as it is read: a conversion gives what the whole answer gives,
// odd shapes and failures included.
TEST_F(SnowflakeConverterTest, ReadingOnlyTheUsedFieldsGivesTheTranscriptsOfTheWholeAnswer) {
  const char* answers[] = {
      R"({"audio_duration": 3.5, "text": "a b", "language": "en", "segments": [
          {"start": 0, "end": 1.5, "speaker_label": "SPEAKER_00", "text": "a", "confidence": 0.9, "words": [[1]]},
          {"start": "1.5", "end": 3.5, "text": "b", "note": "]}"}]})",
      R"({"segments": [{"text": 1, "speaker_label": 2}, {"speaker_label": ""}, {}], "text": "unused"})",
      R"({"segments": [], "text": "t", "audio_duration": "2.5"})",
      R"({"segments": {"text": "not a list"}})",
      R"({"segments": "text"})",
      R"({"segments": [{"text": "a"}, 5]})",
      R"({"segments": [{"text": "a"}, {"start": "x"}, {"end": [1]}]})",
      R"({"audio_duration": [1]})",
      R"({"text": ["a"], "audio_duration": null})",
      R"([{"segments": [{"text": "in a list"}]}])",
      R"("text")",
      "{}",
      "{",
      // A segment that fails before the text turns out not to be JSON.
      R"({"segments": [{"start": "x"}], "text": })",
  };
  stand_in_.hold_stage_file("@mystage/audio.ogg");
  auto snowflake = converter();
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    stand_in_.set_transcription_cell(answer);
    std::vector<AudioTranscript> want, got;
    const std::string whole = testing::message_of([&] {
      const std::optional<Value> parsed = core::parse_json_value(answer);
      if (!parsed) throw core::ValueError("The AI_TRANSCRIBE answer is not valid JSON");
      want = Snowflake::_parse_transcription_result(*parsed);
    });
    EXPECT_EQ(testing::message_of([&] { got = convert(*snowflake, Value("@mystage/audio.ogg")); }), whole);
    EXPECT_TRUE(same(got, want)) << show(got);
  }
}

TEST_F(SnowflakeConverterTest, TheConstructorChecksInOrder) {
  {
    core::ScopedUnavailablePackages missing({"snowflake.snowpark"});
    EXPECT_THROW(Snowflake({.session_config = Value(core::Mapping{}), .timestamp_granularity = "segment"}),
                 core::ImportError);
  }
  for (const char* bad : {"segment", ""}) {
    try {
      Snowflake snowflake({.session_config = Value(core::Mapping{}), .timestamp_granularity = bad});
      FAIL() << "accepted " << bad;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), fmt::format("Unsupported timestamp_granularity: '{}'. Supported values: ['speaker', 'word'].", bad));
    }
  }
  EXPECT_THROW(Snowflake({.session_config = Value(core::Mapping{{"password", "p"}, {"role", "r"}})}), core::ValueError);
  EXPECT_EQ(stand_in_.server().request_count(), 0U);
}

// Signed in with the password or with the configuration's token.
TEST_F(SnowflakeConverterTest, NoSecretReachesALogLine) {
  const std::string token = testing::SnowflakeStandInOptions().programmatic_access_token;
  const std::vector<core::Mapping> sign_ins = {
      {}, {{"password", Value()}, {"authenticator", "programmatic_access_token"}, {"token", token}}};
  for (const auto& sign_in : sign_ins) {
    testing::LogCapture logs;
    auto snowflake = converter({.session_config = config(sign_in)});
    snowflake->logger().debug("config: %s", Value(config(sign_in).as_mapping()));
    convert(*snowflake, Value(testing::make_wav(0.2)));
    snowflake->close();
    ASSERT_GT(logs.size(), 2U);
    EXPECT_TRUE(logs.contains(core::DEBUG, "Converting audio source via Snowflake AI_TRANSCRIBE: <bytes>"));
    for (const auto& text : logs.texts())
      for (const std::string secret :
           {"stand-in-password", "session-token", "master-token", "stand-in-s3", "ASIASTANDIN", token.c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(stand_in_.logins(), 2);
}

// ---- SnowflakeSessionConfig

TEST(SnowflakeSessionConfigTest, AliasBootstrapsExtrasAndConnectionLast) {
  auto session_object = std::make_shared<int>(0);
  const Value connection = Value::object(session_object, "Conn");
  struct Case {
    core::Mapping input;
    const char* session_repr;  // of to_session_config(); null: the bootstrap error
  };
  const Case cases[] = {
      {{{"account", "a"}, {"user", "u"}, {"schema", "S"}}, "{'account': 'a', 'user': 'u', 'schema': 'S'}"},
      {{{"account", "a"}, {"user", "u"}, {"schema_", "S"}}, "{'account': 'a', 'user': 'u', 'schema': 'S'}"},
      {{{"account", "a"}, {"user", ""}}, nullptr},
      {{{"password", "p"}, {"role", "r"}}, nullptr},
      {{}, nullptr},
      {{{"account", "a"}, {"user", "u"}}, "{'account': 'a', 'user': 'u'}"},
      {{{"connection_name", "dev"}, {"extra_none", Value()}, {"login_timeout", 30}},
       "{'connection_name': 'dev', 'login_timeout': 30}"},
      {{{"connection", Value(false)}}, "{'connection': False}"},
      {{{"connection", connection}, {"warehouse", "WH"}, {"connection_name", "dev"}},
       "{'connection_name': 'dev', 'warehouse': 'WH', 'connection': '<Conn>'}"},
      {{{"account", "a"}, {"user", "u"}, {"port", 443}}, "{'account': 'a', 'user': 'u', 'port': 443}"},
  };
  for (const auto& c : cases) {
    const std::string shown = core::py_repr(Value(c.input));
    if (c.session_repr == nullptr) {
      try {
        SnowflakeSessionConfig::model_validate(Value(c.input));
        ADD_FAILURE() << "accepted " << shown;
      } catch (const core::ValueError& e) {
        EXPECT_EQ(e.message(),
                  "SnowflakeSessionConfig must specify either 'connection_name', both 'account' and 'user' (with "
                  "authentication parameters), or a 'connection' object for an existing connector connection.");
      }
      continue;
    }
    const auto record = SnowflakeSessionConfig::model_validate(Value(c.input));
    core::Mapping session = record.to_session_config();
    if (const Value* held = session.find("connection"); held && held->is_object()) {
      EXPECT_EQ(held->as<int>().get(), session_object.get());  // the very object
      EXPECT_EQ((session.end() - 1)->first, "connection");
      session.set("connection", Value("<Conn>"));
    }
    EXPECT_EQ(core::py_repr(Value(session)), c.session_repr) << shown;
  }
  EXPECT_THROW(SnowflakeSessionConfig::model_validate(Value(core::Mapping{{"account", 1}, {"user", "u"}})),
               core::ValidationError);
  EXPECT_THROW(SnowflakeSessionConfig::model_validate(Value("text")), core::ValidationError);
}

TEST(SnowflakeSessionConfigTest, StringFormsAreRedacted) {
  const auto record = SnowflakeSessionConfig::model_validate(Value(core::Mapping{
      {"account", "acme"}, {"user", "bob"}, {"password", "hunter2"}, {"warehouse", "WH"}, {"token", "tok-secret"},
      {"private_key", "-----BEGIN PRIVATE KEY-----"}, {"private_key_file", "/keys/k.p8"}, {"private_key_file_pwd", "phrase"},
      {"connection", Value::object(std::make_shared<int>(1), "Conn")}, {"port", 443}, {"login_timeout", 30},
      {"passcode", "123456"}}));
  const std::string expected =
      "SnowflakeSessionConfig({'account': 'acme', 'user': 'bob', 'password': 'REDACTED', 'warehouse': 'WH', "
      "'private_key': 'REDACTED', 'private_key_file': 'REDACTED', 'private_key_file_pwd': 'REDACTED', "
      "'token': 'REDACTED', 'port': 443, 'login_timeout': 30, 'passcode': 'REDACTED', 'connection': 'REDACTED'})";
  EXPECT_EQ(record.repr(), expected);
  EXPECT_EQ(record.str(), expected);

  struct Custom : SnowflakeSessionConfig {
    std::string class_name() const override { return "CustomConfig"; }
  };
  Custom custom;
  static_cast<SnowflakeSessionConfig&>(custom) = record;
  EXPECT_TRUE(custom.repr().starts_with("CustomConfig({'account': 'acme'"));
  EXPECT_EQ(SnowflakeSessionConfig::model_validate(Value(core::Mapping{{"account", "a"}, {"user", "u"}})).to_loggable_dict().size(), 2U);
}

TEST(SnowflakeSessionConfigTest, NormalisingKeepsAGivenRecord) {
  EXPECT_EQ(_normalize_session_config(Value()), nullptr);
  auto record = std::make_shared<SnowflakeSessionConfig>(
      SnowflakeSessionConfig::model_validate(Value(core::Mapping{{"connection_name", "dev"}})));
  EXPECT_EQ(_normalize_session_config(Value::object(record, "SnowflakeSessionConfig")).get(), record.get());
  EXPECT_EQ(_normalize_session_config(Value(core::Mapping{{"connection_name", "dev"}}))->connection_name, "dev");
  EXPECT_THROW(_normalize_session_config(Value(core::Mapping{})), core::ValueError);
}

TEST_F(SnowflakeConverterTest, ADeepTranscriptionCellIsAValueErrorAndTheUploadIsStillRemoved) {
  stand_in_.set_transcription_cell(testing::deeply_nested_json());
  auto snowflake = converter();
  try {
    convert(*snowflake, Value(testing::make_wav(0.2)));
    FAIL() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), testing::DEEP_JSON_MESSAGE);
  }
  EXPECT_EQ(stand_in_.stage_object_count(), 0U);
}

// Cancelled while its query runs, a call stops polling at once, raises
// CancelledError, and still removes its upload.
TEST_F(SnowflakeConverterTest, ACancelledCallStopsPollingAndStillRemovesTheUpload) {
  stand_in_.set_running_polls(-1);
  auto snowflake = converter();
  auto task = [&]() -> core::Task<void> {
    AudioToTextRequest request{.audio_source = Value(testing::make_wav(0.2))};
    auto converting = snowflake->convert(std::move(request));
    co_await std::move(converting);
  };
  auto transcribing = [&] {
    const auto texts = stand_in_.statement_texts();
    return !texts.empty() && texts.back().find("AI_TRANSCRIBE") != std::string::npos;
  };
  std::exception_ptr error = testing::run_and_cancel_when(task(), transcribing);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
  EXPECT_TRUE(stand_in_.statement_texts().back().starts_with("REMOVE @"));
  EXPECT_EQ(stand_in_.stage_object_count(), 0U);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr

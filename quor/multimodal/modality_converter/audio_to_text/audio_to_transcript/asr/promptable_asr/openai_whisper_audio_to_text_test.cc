#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "quor/clients/openai/openai_api.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/logging.h"
#include "quor/core/parse_json.h"
#include "quor/core/tempfile.h"
#include "quor/inference/schema/lm_output.h"
#include "quor/multimodal/utils/audio_to_text_utils.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/testing/audio_source_kinds.h"
#include "quor/testing/cancellation.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/openai_audio_server.h"
#include "quor/testing/stand_in_tool.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

using core::AudioTranscript;
using core::Bytes;
using core::Value;

constexpr const char* kLogger = "ASRBasedOpenAIAudioToText";
// The test subclass that reaches the upload limit logs under its own name.
constexpr const char* kSubclassLogger = "Whisper";

class Whisper : public ASRBasedOpenAIAudioToText {
 public:
  using ASRBasedOpenAIAudioToText::ASRBasedOpenAIAudioToText;
  using ASRBasedOpenAIAudioToText::_max_audio_size;
};

std::vector<AudioTranscript> convert(ASRBasedOpenAIAudioToText& converter, Value source) {
  return core::syncify(converter.convert({.audio_source = std::move(source)}));
}

Bytes encode(int format, int channels, int rate, const std::vector<double>& interleaved) {
  utils::detail::SndfileWriter writer(format, channels, rate);
  writer.write_frames(interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  return writer.finish();
}

Bytes noise(int rate, int channels, double seconds, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> sample(-0.5, 0.5);
  std::vector<double> data(static_cast<std::size_t>(rate * seconds) * channels);
  for (double& v : data) v = sample(random);
  return encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, data);
}

struct Decoded {
  SF_INFO info;
  std::vector<short> samples;
};

Decoded decode_shorts(const Bytes& data) {
  utils::detail::SndfileReader reader(data);
  Decoded out{reader.info(), std::vector<short>(static_cast<std::size_t>(reader.info().frames * reader.info().channels))};
  sf_readf_short(reader.handle(), out.samples.data(), reader.info().frames);
  return out;
}

// ---- construction ----

TEST(WhisperConstruction, SkipFormatsAreLowerCasedWithDotsTrimmedOnly) {
  Whisper whisper({.api_key = "k", .skip_conversion_for_formats = std::vector<std::string>{".MP3", "Wav.", " wav", "..ogg..", "mp3", "ÓGG"}});
  EXPECT_EQ(whisper.skip_conversion_for_formats, (std::vector<std::string>{"mp3", "wav", " wav", "ogg", "mp3", "ógg"}));
  EXPECT_TRUE(Whisper({.api_key = "k"}).skip_conversion_for_formats.empty());
  EXPECT_FALSE(Whisper({.api_key = "k"})._custom_endpoint);
  EXPECT_TRUE(Whisper({.api_key = "k", .base_url = "http://127.0.0.1:9/v1"})._custom_endpoint);
}

TEST(WhisperConstruction, ATextPromptWarnsOnceAndAMissingClientRefuses) {
  testing::WarningCapture warnings;
  Whisper({.api_key = "k", .prompt = std::string("Names")});
  Whisper({.api_key = "k", .prompt = std::make_shared<const inference::PromptBuilder>("S", "U")});
  EXPECT_EQ(warnings.count(core::WarningCategory::DeprecationWarning), 1u);
  core::ScopedUnavailablePackages missing({std::string(OPENAI_CLIENT_MODULE)});
  EXPECT_THROW(Whisper({.api_key = "k"}), core::ImportError);
}

// ---- the request ----

class WhisperRequest : public ::testing::Test {
 protected:
  OpenAIWhisperOptions options() { return {.api_key = "test-key", .base_url = server_.base_url()}; }
  testing::RecordedRequest last() { return server_.server().requests().back(); }
  testing::OpenAIAudioServer server_;
};

TEST_F(WhisperRequest, ConvertedUploadIsMonoFlacWithTheVerboseFields) {
  Whisper whisper(options());
  auto segments = convert(whisper, Value(testing::make_wav(0.5, 22050, 2)));
  EXPECT_EQ(segments, (std::vector<AudioTranscript>{{" Hello world.", 0.0, 1.5, "en"}}));

  auto r = last();
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : r.parts)
    if (part.name != "file") fields.emplace_back(part.name, part.data);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"model", "whisper-1"},
                                                                       {"response_format", "verbose_json"},
                                                                       {"temperature", "0.0"},
                                                                       {"timestamp_granularities[]", "segment"}}));
  const auto* file = r.part("file");
  EXPECT_EQ(file->filename, "audio.flac");
  EXPECT_EQ(file->content_type, "audio/flac");
  utils::detail::SndfileReader upload{Bytes(file->data)};
  EXPECT_EQ(upload.info().channels, 1);
  EXPECT_EQ(upload.info().samplerate, 22050);
  EXPECT_EQ(upload.info().format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_EQ(upload.info().frames, 11025);
}

TEST_F(WhisperRequest, LanguagePromptAndGranularityAreSentAsGiven) {
  OpenAIWhisperOptions o = options();
  o.language = "id";
  o.prompt = std::make_shared<const inference::PromptBuilder>("S", "U");
  o.timestamp_granularity = "word";
  o.temperature = 0.25;
  Whisper whisper(std::move(o));
  convert(whisper, Value(testing::make_flac(0.2)));
  auto r = last();
  EXPECT_EQ(r.part("language")->data, "id");
  EXPECT_EQ(r.part("prompt")->data, "S\n\nU");
  EXPECT_EQ(r.part("temperature")->data, "0.25");
  EXPECT_EQ(r.part("timestamp_granularities[]")->data, "word");

  // A prompt context is taken from set_prompt_context, never from options.
  whisper.set_prompt(std::make_shared<const inference::PromptBuilder>("", "Names: {n}"));
  whisper.set_prompt_context(core::Mapping{{"n", Value("Ana")}});
  core::syncify(whisper.convert({.audio_source = Value(testing::make_flac(0.2)),
                                 .options = core::Options{{"prompt_context", Value(core::Mapping{{"n", Value("Budi")}})}}}));
  EXPECT_EQ(last().part("prompt")->data, "Names: Ana");
}

struct SkipCase {
  const char* name;
  Bytes audio;
  std::vector<std::string> skip;
  const char* filename;
  const char* mime;
  bool unchanged;
};

TEST_F(WhisperRequest, ListedFormatsAreUploadedUnconverted) {
  const Bytes mp3 = encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 16000, std::vector<double>(8000, 0.1));
  const Bytes aiff = encode(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16000, std::vector<double>(800, 0.1));
  const Bytes wav = testing::make_wav(0.2);
  const SkipCase cases[] = {
      {"mp3 listed", mp3, {"mp3"}, "audio.mp3", "audio/mpeg", true},
      {"an alias never matches", mp3, {"mpeg"}, "audio.flac", "audio/flac", false},
      {"wav listed with dots and capitals", wav, {".WAV."}, "audio.wav", "audio/wav", true},
      {"a leading space never matches", wav, {" wav"}, "audio.flac", "audio/flac", false},
      {"a format outside the MIME table", aiff, {"aiff"}, "audio.aiff", "audio/aiff", true},
  };
  for (const auto& c : cases) {
    OpenAIWhisperOptions o = options();
    o.skip_conversion_for_formats = c.skip;
    Whisper whisper(std::move(o));
    convert(whisper, Value(c.audio));
    const auto request = last();
    const auto* file = request.part("file");
    EXPECT_EQ(file->filename, c.filename) << c.name;
    EXPECT_EQ(file->content_type, c.mime) << c.name;
    EXPECT_EQ(file->data == c.audio.str(), c.unchanged) << c.name;
  }
}

TEST_F(WhisperRequest, AnOversizedUnconvertedUploadIsRefusedUnsent) {
  OpenAIWhisperOptions o = options();
  o.skip_conversion_for_formats = std::vector<std::string>{"wav"};
  Whisper whisper(std::move(o));
  // 983.04 s of 16-bit mono at 16 kHz: 30 MiB of samples.
  Bytes big = testing::make_wav(983.04, 16000, 1);
  try {
    convert(whisper, Value(big));
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Audio file size (30.00 MB) exceeds the maximum allowed size (25.00 MB). Conversion was skipped for "
                 "format 'wav' as specified in skip_conversion_for_formats. Please provide a smaller audio file or "
                 "remove 'wav' from skip_conversion_for_formats to enable automatic size reduction.");
  }
  EXPECT_EQ(server_.server().request_count(), 0u);
}

TEST_F(WhisperRequest, AnErrorFieldFailsOnlyForACustomEndpoint) {
  server_.set_transcription_answer(R"({"error": {"message": "model busy"}, "text": "partial"})");
  Whisper custom(options());
  try {
    convert(custom, Value(testing::make_wav(0.1)));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "{'message': 'model busy'}");
  }
  testing::ScopedEnv env({{"OPENAI_BASE_URL", server_.base_url()}, {"OPENAI_API_KEY", std::nullopt}});
  Whisper standard({.api_key = "test-key"});
  EXPECT_EQ(convert(standard, Value(testing::make_wav(0.1))), (std::vector<AudioTranscript>{{"partial", 0.0, 0.0, {}}}));
  server_.set_transcription_answer(R"({"error": "", "text": "fine"})");
  EXPECT_EQ(convert(custom, Value(testing::make_wav(0.1)))[0].text, "fine");
}

// A 200 answer whose error quotes the key it was sent shows it masked.
TEST_F(WhisperRequest, AnErrorFieldNeverShowsTheKey) {
  server_.set_transcription_answer(R"({"error": "key test-key is over quota", "text": ""})");
  Whisper custom(options());
  try {
    convert(custom, Value(testing::make_wav(0.1)));
    FAIL() << "no error";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "key REDACTED is over quota");
  }
}

TEST_F(WhisperRequest, AuthFailuresAndTimeOutsReachTheCaller) {
  OpenAIWhisperOptions o = options();
  o.api_key = "wrong";
  Whisper wrong(std::move(o));
  try {
    convert(wrong, Value(testing::make_wav(0.1)));
    FAIL();
  } catch (const clients::openai::APIStatusError& e) {
    EXPECT_EQ(e.status(), 401);
  }
  server_.set_delay(3.0);
  o = options();
  o.timeout = 0.3;
  Whisper slow(std::move(o));
  EXPECT_THROW(convert(slow, Value(testing::make_wav(0.1))), core::TimeoutError);
}

TEST_F(WhisperRequest, SourceChain) {
  // Text that is no file, base64 or audio link is handed to the YouTube tool
  // last; this one delivers the clip for YouTube links only.
  testing::AudioSourceKinds kinds(testing::make_wav(0.2), std::string(utils::YOUTUBE_DOWNLOAD_TOOL_ENV));
  const Bytes& wav = kinds.clip();
  const std::string link = kinds.link("?sig=secret-token");

  struct Case {
    const char* name;
    Value source;
    const char* accepted;  // acceptance line, or null for a failure
  };
  const Case cases[] = {
      {"file", Value(kinds.path()), "Audio source is a valid audio file path: "},
      {"base64", Value(kinds.base64()), "Audio source is a valid base64 encoded audio string: "},
      {"link", Value(link), "Audio source is a valid downloadable audio URL: "},
      {"YouTube", Value(std::string(testing::AudioSourceKinds::YOUTUBE_LINK)), "Audio source is a valid YouTube URL: "},
      {"bytes", Value(wav), "Audio source is bytes data."},
      {"a page that is not audio", Value(kinds.page()), nullptr},
      {"empty text", Value(std::string()), nullptr},
  };
  OpenAIWhisperOptions o = options();
  o.proxy = "http://proxy.local:3128";
  ASRBasedOpenAIAudioToText whisper(std::move(o));
  for (const auto& c : cases) {
    testing::LogCapture logs(kLogger);
    if (c.accepted) {
      EXPECT_EQ(convert(whisper, c.source).size(), 1u) << c.name;
      EXPECT_TRUE(logs.contains(c.accepted)) << c.name;
    } else {
      try {
        convert(whisper, c.source);
        ADD_FAILURE() << c.name;
      } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Unsupported audio source") << c.name;
      }
    }
    EXPECT_FALSE(logs.contains("secret-token")) << c.name;
  }
  EXPECT_EQ(kinds.files().request_count(), 2u) << "a file or base64 source is never downloaded";
  auto args = kinds.youtube_tool().last_args();
  ASSERT_GE(args.size(), 2u);
  // Only YouTube links reach the tool: the later page and empty text never do.
  EXPECT_EQ(args.back(), testing::AudioSourceKinds::YOUTUBE_LINK) << "the YouTube link was the last source the tool saw";
  EXPECT_EQ(kinds.youtube_tool().last_env("https_proxy"), "http://proxy.local:3128") << "the proxy goes to the tool";

  // Bytes are not validated: the codec's own error comes through.
  EXPECT_THROW(convert(whisper, Value(Bytes(std::string("not audio at all")))), core::RuntimeError);
}

// ---- response parsing ----

Value json(const char* text) { return Value::from_json(core::Json::parse(text)); }

Value lm_output(Value structured, std::string text = "whole text") {
  inference::LMOutput out;
  out.text = std::move(text);
  out.structured_output = std::move(structured);
  return inference::lm_output_value(std::move(out));
}

struct ParseCase {
  const char* name;
  Value response;
  std::vector<AudioTranscript> want;
};

TEST(WhisperParse, CaseTable) {
  const std::optional<std::string> en = "en";
  const ParseCase cases[] = {
      {"segments with a language",
       json(R"({"language": "english", "text": "Hello world. How are you?", "segments": [
                {"start": 0.0, "end": 4.2, "text": "Hello world."}, {"start": 4.2, "end": 12.5, "text": "How are you?"}]})"),
       {{"Hello world.", 0.0, 4.2, en}, {"How are you?", 4.2, 12.5, en}}},
      {"words when no segment",
       json(R"({"segments": [], "words": [{"word": "Hello", "start": 0.0, "end": 0.8}, {"word": "world.", "start": 0.9, "end": 1.5}]})"),
       {{"Hello", 0.0, 0.8, {}}, {"world.", 0.9, 1.5, {}}}},
      {"a segment wins over words",
       json(R"({"segments": [{"text": "s", "start": 1, "end": 2}], "words": [{"word": "w", "start": 0, "end": 1}]})"),
       {{"s", 1.0, 2.0, {}}}},
      {"text only", json(R"({"text": "only text", "language": "german"})"), {{"only text", 0.0, 0.0, "de"}}},
      {"nothing", json("{}"), {{"", 0.0, 0.0, {}}}},
      {"missing, null and zero times, empty text kept",
       json(R"({"segments": [{"text": "a"}, {"text": "b", "start": null, "end": 3}, {"text": "", "start": 0, "end": 0}]})"),
       {{"a", 0.0, 0.0, {}}, {"b", 0.0, 3.0, {}}, {"", 0.0, 0.0, {}}}},
      {"entries without fields or of another kind", json(R"({"segments": [{}, 5, "x"]})"),
       {{"", 0.0, 0.0, {}}, {"", 0.0, 0.0, {}}, {"", 0.0, 0.0, {}}}},
      {"unknown language", json(R"({"language": "klingonese", "text": "x"})"), {{"x", 0.0, 0.0, {}}}},
      {"structured output absent: the answer's text, no lookup", lm_output(Value()), {{"whole text", 0.0, 0.0, {}}}},
      {"structured output with ready transcripts",
       lm_output(json(R"({"language": "english", "audio_transcripts": [
                {"text": "a", "start_time": 0, "end_time": 1, "lang_id": "id"}, {"text": "b", "start_time": 1, "end_time": 2}]})")),
       {{"a", 0.0, 1.0, "id"}, {"b", 1.0, 2.0, {}}}},
      {"ready transcripts that are not a list are ignored",
       json(R"({"audio_transcripts": {"text": "x"}, "segments": [{"text": "s", "start": 0, "end": 1}]})"),
       {{"s", 0.0, 1.0, {}}}},
      {"an empty ready list stays empty", json(R"({"audio_transcripts": [], "text": "t"})"), {}},
      {"structured output in the Whisper layout; the answer's text as fallback",
       lm_output(json(R"({"language": "english"})"), "outer"), {{"outer", 0.0, 0.0, en}}},
      {"a structured_output key is no attribute",
       json(R"({"structured_output": null, "segments": [{"text": "s", "start": 0, "end": 1}]})"), {{"s", 0.0, 1.0, {}}}},
  };
  Whisper whisper({.api_key = "k"});
  for (const auto& c : cases) EXPECT_EQ(whisper._parse_openai_whisper_response(c.response), c.want) << c.name;
}

TEST(WhisperParse, LookupFailuresAndBadReadyEntries) {
  ASRBasedOpenAIAudioToText whisper({.api_key = "k"});
  testing::LogCapture logs(kLogger);
  whisper._parse_openai_whisper_response(json(R"({"language": "klingonese"})"));
  EXPECT_TRUE(logs.contains(core::DEBUG, "Failed to convert language 'klingonese' to ISO 639-1 code"));
  EXPECT_THROW(whisper._parse_openai_whisper_response(json(R"({"audio_transcripts": [5]})")), core::ValidationError);
  EXPECT_THROW(whisper._parse_openai_whisper_response(json(R"({"audio_transcripts": [{"text": 1}]})")),
               core::ValidationError);
  core::ScopedUnavailablePackages missing({std::string(LANGUAGE_LOOKUP_MODULE)});
  EXPECT_THROW(whisper._parse_openai_whisper_response(json(R"({"language": "english"})")), core::ImportError);
  EXPECT_NO_THROW(whisper._parse_openai_whisper_response(json(R"({"text": "x"})")));
}

// What a conversion returns, or the kind and text of its error.
template <class F>
std::string outcome(F run) {
  try {
    std::string out;
    for (const AudioTranscript& t : run())
      out += fmt::format("[{}|{}|{}|{}]", t.text, t.start_time, t.end_time, t.lang_id.value_or("-"));
    return out;
  } catch (const core::Exception& e) {
    return e.type_name() + ": " + e.what();
  }
}

// A conversion reads only the fields it uses of the answer, each segment or
// word as it comes: its transcripts are those the whole answer gives, odd
// shapes and failures included.
TEST_F(WhisperRequest, ReadingOnlyTheUsedFieldsGivesTheTranscriptsOfTheWholeAnswer) {
  const char* answers[] = {
      // As a verbose answer writes it, fields unread beside those read.
      R"({"task": "transcribe", "language": "english", "duration": 2.5, "text": "a b",
          "segments": [{"id": 0, "seek": 0, "start": 0.0, "end": 1.0, "text": " a", "tokens": [1, 2],
                        "avg_logprob": -0.2, "no_speech_prob": 0.01},
                       {"id": 1, "start": 1.0, "end": 2.5, "text": " b", "tokens": [[3]], "note": "]}"}],
          "words": [{"word": "a", "start": 0.0, "end": 0.5, "probability": 0.9}, {"word": "b", "start": 1, "end": 2}]})",
      R"({"words": [{"word": "w", "start": 0, "end": 1}], "segments": [{"text": "s", "start": 1, "end": 2}]})",
      R"({"segments": [], "words": [{"word": "Hello", "start": 0.0, "end": 0.8}, {"word": "world.", "start": 0.9}]})",
      R"({"segments": {"text": "not a list"}, "words": [{"word": "w", "start": 0, "end": 1}], "language": "german"})",
      R"({"segments": [{}, 5, "x", null, [{"text": "nested"}], {"text": "b", "start": null, "end": 3}]})",
      R"({"segments": [{"text": 1}], "words": [{"word": "w"}]})",
      R"({"segments": [{"text": "ok", "start": "0"}]})",
      R"({"segments": [{"text": "s"}], "words": [{"word": 1}, {"word": "w", "end": "x"}]})",
      R"({"segments": [], "words": [{"word": "w"}, {"word": ["bad"]}]})",
      R"({"audio_transcripts": [{"text": "ready", "start_time": 1, "end_time": 2}], "segments": [{"text": "s"}]})",
      R"({"audio_transcripts": {"text": "x"}, "segments": [{"text": "s", "start": 0, "end": 1}]})",
      R"({"audio_transcripts": [5], "segments": [{"text": "s"}]})",
      R"({"language": "klingonese", "text": "only text"})",
      R"({"language": 7, "segments": "abc", "words": "abc", "text": "fallback"})",
      R"({"text": ["not text"]})",
      "{}",
      R"({"segments": [{"text": "A", "start": 0, "end": 1}, {"text": " A ", "start": 1, "end": 2}, {"text": "B"}]})",
  };
  for (bool merge : {false, true}) {
    Whisper whisper(options());
    whisper.merge_consecutive_duplicates = merge;
    for (const char* answer : answers) {
      SCOPED_TRACE(answer);
      server_.set_transcription_answer(answer);
      const std::string whole = outcome([&] { return whisper._parse_openai_whisper_response(*core::parse_json_value(answer)); });
      EXPECT_EQ(outcome([&] { return convert(whisper, Value(testing::make_wav(0.1))); }), whole);
    }
  }
}

TEST(WhisperMerge, CaseTable) {
  using L = std::vector<AudioTranscript>;
  const std::optional<std::string> en = "en";
  const std::pair<L, L> cases[] = {
      {{{"A", 0, 2, {}}, {" A ", 2, 3, {}}, {"B", 3, 4, {}}}, {{"A", 0, 3, {}}, {"B", 3, 4, {}}}},
      {{{"A", 0, 1, {}}, {"a", 1, 2, {}}}, {{"A", 0, 1, {}}, {"a", 1, 2, {}}}},
      {{{"A", 0, 1, {}}, {"B", 1, 2, {}}, {"A", 2, 3, {}}}, {{"A", 0, 1, {}}, {"B", 1, 2, {}}, {"A", 2, 3, {}}}},
      {{{"A", 0, 1, {}}, {"A", 1, 2, {}}, {"A", 2, 3, {}}}, {{"A", 0, 3, {}}}},
      {{{"A", 0, 5, {}}, {"A", 1, 3, en}}, {{"A", 0, 5, en}}},
      {{{"A", 0, 1, {}}}, {{"A", 0, 1, {}}}},
      {{}, {}},
  };
  Whisper whisper({.api_key = "k"});
  for (const auto& [in, want] : cases) EXPECT_EQ(whisper._merge_duplicate_transcripts(in), want);

  const Value answer = json(R"({"segments": [{"text": "A", "start": 0, "end": 1}, {"text": "A", "start": 1, "end": 2}]})");
  EXPECT_EQ(whisper._parse_openai_whisper_response(answer).size(), 2u);
  whisper.merge_consecutive_duplicates = true;
  EXPECT_EQ(whisper._parse_openai_whisper_response(answer), (L{{"A", 0, 2, {}}}));
}

// ---- size reduction ----

class WhisperLadder : public ::testing::Test {
 protected:
  Whisper whisper_{OpenAIWhisperOptions{.api_key = "k"}};
  std::size_t step_one_size(const Bytes& audio) {
    whisper_._max_audio_size = MAX_AUDIO_SIZE;
    return whisper_._reduce_file_size(audio).size();
  }
};

TEST_F(WhisperLadder, FallsToTheFirstRateThatFitsAndKeepsTheExactLimit) {
  const Bytes input = noise(16000, 1, 2.0);
  const std::size_t first = step_one_size(input);

  whisper_._max_audio_size = first;
  Decoded exact = decode_shorts(whisper_._reduce_file_size(input));
  EXPECT_EQ(exact.info.samplerate, 16000);

  whisper_._max_audio_size = first - 1;
  testing::LogCapture logs(kSubclassLogger);
  Bytes reduced = whisper_._reduce_file_size(input);
  Decoded step2 = decode_shorts(reduced);
  EXPECT_LE(reduced.size(), first - 1);
  EXPECT_EQ(step2.info.samplerate, 8000);
  EXPECT_EQ(step2.info.channels, 1);
  EXPECT_EQ(step2.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(step2.info.frames, 16000);
  auto lines = logs.texts_at(core::DEBUG);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("Reduced size with {{'sample_rate': 16000, 'channels': 1, 'bit_depth': 16}}: {:.2f} MB "
                                  "(SR: 16000Hz, Ch: 1, Depth: 16-bit)",
                                  double(first) / 1048576));
  EXPECT_TRUE(lines[1].starts_with("Reduced size with {'sample_rate': 8000, 'channels': 1, 'bit_depth': 16}: "));
}

TEST_F(WhisperLadder, EachStepTruncatesTheLengthOfTheStepBefore) {
  for (int rate : {44100, 48000}) {
    const Bytes input = noise(rate, 2, 1.0003);
    const auto frames = static_cast<std::size_t>(rate * 1.0003);
    const auto step1 = static_cast<std::size_t>(double(frames) * 16000 / rate);
    whisper_._max_audio_size = step_one_size(input) - 1;
    Decoded out = decode_shorts(whisper_._reduce_file_size(input));
    EXPECT_EQ(out.info.samplerate, 8000) << rate;
    EXPECT_EQ(out.info.channels, 1) << rate;
    EXPECT_EQ(static_cast<std::size_t>(out.info.frames), step1 / 2) << rate;
  }
}

TEST_F(WhisperLadder, FailsAfterFourProgressLines) {
  whisper_._max_audio_size = 10;
  testing::LogCapture logs(kSubclassLogger);
  try {
    whisper_._reduce_file_size(noise(16000, 1, 0.5));
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unable to reduce file size below limit even with lowest quality settings");
  }
  EXPECT_EQ(logs.texts_at(core::DEBUG).size(), 4u);
  EXPECT_TRUE(logs.contains("(SR: 2000Hz, Ch: 1, Depth: 16-bit)"));
}

// A clip so short that a step truncates it to no frames: that step has no
// FLAC file to give, so it is skipped, and without a decodable step the call
// fails as when nothing fits.
TEST_F(WhisperLadder, StepsWithoutFramesAreSkipped) {
  struct Case {
    const char* name;
    int rate;
    std::vector<double> samples;
    std::size_t progress_lines;  // the steps that had frames to encode
  };
  const Case cases[] = {
      {"one frame at 16000 Hz: steps 2 to 4 have none", 16000, {0.5}, 1},
      {"three frames at 16000 Hz: steps 3 and 4 have none", 16000, {0.5, -0.5, 0.25}, 2},
      {"one frame at 44100 Hz: no step has any", 44100, {0.5}, 0},
      {"no frames at all", 16000, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, c.rate, c.samples);
    whisper_._max_audio_size = 1;  // every FLAC file is larger; an empty one would "fit"
    testing::LogCapture logs(kSubclassLogger);
    try {
      whisper_._reduce_file_size(input);
      ADD_FAILURE() << "returned a reduction";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Unable to reduce file size below limit even with lowest quality settings");
    }
    EXPECT_EQ(logs.texts_at(core::DEBUG).size(), c.progress_lines);
  }
  // Where a later step still has frames, the ladder goes on to it.
  const Bytes two = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, {0.5, -0.5});
  whisper_._max_audio_size = step_one_size(two) - 1;
  Decoded out = decode_shorts(whisper_._reduce_file_size(two));
  EXPECT_EQ(out.info.samplerate, 8000);
  EXPECT_EQ(out.info.frames, 1);
}

TEST_F(WhisperLadder, FullScaleSamplesScaleBy32767AndTruncate) {
  const Bytes input = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, {1.0, -1.0, 0.5, -0.5, 0.0});
  Decoded out = decode_shorts(whisper_._reduce_file_size(input));
  EXPECT_EQ(out.samples, (std::vector<short>{32767, -32767, 16383, -16383, 0}));
}

TEST_F(WhisperLadder, ResampledStepsKeepTheLevel) {
  // A tone with whole periods over the clip is periodic, so Fourier
  // resampling reproduces it exactly up to rounding.
  const int n = 16000;
  std::vector<double> tone(n);
  for (int i = 0; i < n; ++i) tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 50 * i / n);
  const Bytes input = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, tone);
  whisper_._max_audio_size = step_one_size(input) - 1;
  Decoded out = decode_shorts(whisper_._reduce_file_size(input));
  ASSERT_EQ(out.info.samplerate, 8000);
  ASSERT_EQ(out.samples.size(), 8000u);
  for (int i = 0; i < 8000; ++i)
    EXPECT_NEAR(out.samples[i], 0.5 * std::sin(2 * std::numbers::pi * 50 * i / 8000) * 32767, 1.0) << i;
}

// Records, at each ladder step's log line, whether the audio handed to the
// ladder is still held.
class HeldAtEachStep : public core::Handler {
 public:
  explicit HeldAtEachStep(std::weak_ptr<const void> audio) : audio_(std::move(audio)) {}
  std::vector<bool> held;

 protected:
  void emit(const core::LogRecord&) override { held.push_back(!audio_.expired()); }

 private:
  std::weak_ptr<const void> audio_;
};

TEST_F(WhisperLadder, HandedOverAudioIsReleasedOnceDecoded) {
  const Bytes wav = noise(16000, 2, 1.0);
  auto storage = std::make_shared<const std::string>(wav.str());
  Bytes only_reference(storage, storage->data(), storage->size());
  auto steps = std::make_shared<HeldAtEachStep>(storage);
  storage.reset();
  testing::LogCapture level(kSubclassLogger);
  auto logger = core::LoggerManager().get_logger(kSubclassLogger);
  logger->add_handler(steps);
  whisper_._max_audio_size = 1;  // every step runs, then the ladder gives up
  EXPECT_THROW(whisper_._reduce_file_size(std::move(only_reference)), core::ValueError);
  logger->remove_handler(steps);
  EXPECT_EQ(steps->held, std::vector<bool>(4, false));
}

TEST_F(WhisperLadder, UndecodableBytesRaiseTheCodecsError) {
  EXPECT_THROW(whisper_._reduce_file_size(Bytes(std::string("junk"))), core::RuntimeError);
}

TEST_F(WhisperRequest, ADeepAnswerIsRefusedBeforeItIsBuilt) {
  server_.set_transcription_answer(testing::deeply_nested_json());
  Whisper whisper(options());
  try {
    convert(whisper, Value(testing::make_wav(0.1)));
    FAIL() << "no error";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), testing::DEEP_JSON_MESSAGE);
  }
}

// A cancelled call ends with CancelledError at once, not when the endpoint
// answers.
TEST_F(WhisperRequest, ACancelledCallDoesNotWaitForTheAnswer) {
  server_.set_delay(600);
  Whisper whisper(options());
  auto task = [&]() -> core::Task<void> {
    AudioToTextRequest request{.audio_source = Value(testing::make_wav(0.1))};
    auto converting = whisper.convert(std::move(request));
    co_await std::move(converting);
  };
  std::exception_ptr error =
      testing::run_and_cancel_when(task(), [&] { return server_.server().request_count() == 1; });
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), core::CancelledError);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr

#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "quor/clients/openai/openai_api.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/imports.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"
#include "quor/multimodal/utils/sndfile_memory.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/openai_audio_server.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr {
namespace {

using core::AudioTranscript;
using core::Bytes;

constexpr const char* kLogger = "ASRBasedQwenAudioToText";

using Qwen = ASRBasedQwenAudioToText;

Qwen parser(std::string granularity = "word", double threshold = 2.0) {
  return Qwen({.timestamp_granularity = std::move(granularity), .segment_gap_threshold = threshold});
}

std::vector<AudioTranscript> convert(ASRBasedQwenAudioToText& converter, core::Value source) {
  return core::syncify(converter.convert({.audio_source = std::move(source)}));
}

const char* const kReference = "<|language|>English<|text|>Hello world.<|timestamps|><|0.0|>Hello<|0.5|> <|0.5|>world.<|1.0|>";

// A time of 309 digits: beyond the double range, so float() reads it as inf.
const std::string kHugeTime(309, '9');
const std::string kHugeTimes = "<|timestamps|><|0|>a<|" + kHugeTime + "|> <|" + kHugeTime + ".5|>b<|" + kHugeTime + "|>";

struct ParseCase {
  const char* name;
  std::string answer;
  std::vector<AudioTranscript> want;
  bool fallback;  // the warning is logged
};

TEST(QwenParse, WordRecordsAndFallbacks) {
  const std::optional<std::string> en = "en";
  const ParseCase cases[] = {
      {"reference", kReference, {{"Hello", 0.0, 0.5, en}, {"world.", 0.5, 1.0, en}}, false},
      {"shared boundary tags keep both words", "<|timestamps|><|0.0|>Hello<|0.5|>world<|1.0|>",
       {{"Hello", 0.0, 0.5, {}}, {"world", 0.5, 1.0, {}}}, false},
      {"a malformed time loses only its own word", "<|timestamps|><|1.|>x<|2|> <|3|>ok<|4|>", {{"ok", 3.0, 4.0, {}}}, false},
      {"a word with '<' is dropped", "<|timestamps|><|0|>a<b<|1|> <|2|>c<|3|>", {{"c", 2.0, 3.0, {}}}, false},
      {"text between entries becomes a word", "<|timestamps|><|0|>a<|1|> mid <|2|>b<|3|>",
       {{"a", 0.0, 1.0, {}}, {"mid", 1.0, 2.0, {}}, {"b", 2.0, 3.0, {}}}, false},
      {"blank words dropped, inner blanks kept", "<|timestamps|><|0|>hi there<|1|> <|1|>  \n<|2|>",
       {{"hi there", 0.0, 1.0, {}}}, false},
      {"negative and exponent times match nothing", "<|timestamps|><|-1|>x<|1e3|>",
       {{"<|timestamps|><|-1|>x<|1e3|>", 0.0, 0.0, {}}}, true},
      {"a later timestamps tag is text", "<|timestamps|><|0|>a<|1|><|timestamps|><|2|>b<|3|>",
       {{"a", 0.0, 1.0, {}}, {"b", 2.0, 3.0, {}}}, false},
      {"no tags at all", "Hello world", {{"Hello world", 0.0, 0.0, {}}}, true},
      {"empty answer", "", {{"", 0.0, 0.0, {}}}, true},
      {"empty text section gives empty text", "<|language|>English<|text|><|timestamps|>", {{"", 0.0, 0.0, en}}, true},
      {"text without timed words", "<|language|>English<|text|>hi<|timestamps|>", {{"hi", 0.0, 0.0, en}}, true},
      {"text tag ends the language even after timestamps", "<|language|>English<|timestamps|><|0|>x<|1|><|text|>foo",
       {{"x", 0.0, 1.0, {}}}, false},
      {"language name stripped", "<|language|> Indonesian \n<|text|>x<|timestamps|><|0|>x<|1|>", {{"x", 0.0, 1.0, "id"}},
       false},
      {"unknown language", "<|language|>Klingonese<|text|>x", {{"x", 0.0, 0.0, {}}}, true},
      {"times beyond the double range are inf", kHugeTimes, {{"a", 0.0, INFINITY, {}}, {"b", INFINITY, INFINITY, {}}},
       false},
  };
  Qwen qwen = parser();
  for (const auto& c : cases) {
    testing::LogCapture logs(kLogger);
    EXPECT_EQ(qwen._parse_qwen_response(c.answer), c.want) << c.name;
    EXPECT_EQ(logs.contains(core::WARNING, "No word timestamps found in Qwen3-ASR response; falling back to full text."),
              c.fallback)
        << c.name;
  }
}

// The records a find-all of WORD_TIMESTAMP_PATTERN gives, the reading the
// parser's scan must agree with.
std::vector<AudioTranscript> pattern_words(std::string_view section) {
  static const core::Regex pattern(qwen_asr::WORD_TIMESTAMP_PATTERN);
  std::vector<AudioTranscript> words;
  std::size_t pos = 0;
  while (true) {
    const std::optional<core::Regex::Match> m = pattern.search(section, pos);
    if (!m) break;
    pos = m->end();
    std::string word = core::py_strip(m->group(2));
    if (!word.empty())
      words.push_back({std::move(word), std::stod(std::string(m->group(1))), std::stod(std::string(m->group(3))), {}});
  }
  return words;
}

TEST(QwenParse, TheScanAgreesWithThePatternOnRandomAnswers) {
  // Pieces that make near-tags: broken times, stray brackets and bars.
  const std::vector<std::string> pieces = {"<|", "|>", "<", ">", "|", "0", "7", "12", ".", ".5", "-", "e", " ", "\n",
                                           "a", "word", "é", "<|0|>", "<|1.5|>", "<|2.|>", "<|3|>x"};
  std::mt19937 rng(29);
  for (int round = 0; round < 20000; ++round) {
    std::string section;
    for (int n = static_cast<int>(rng() % 24); n > 0; --n) section += pieces[rng() % pieces.size()];
    SCOPED_TRACE(section);
    ASSERT_EQ(ASRBasedQwenAudioToText::_extract_word_timestamps("<|timestamps|>" + section, std::nullopt),
              pattern_words(section));
  }
}

TEST(QwenParse, AnswersOfManyMegabytes) {
  const std::string long_word(12 << 20, 'a');
  const std::vector<AudioTranscript> one =
      ASRBasedQwenAudioToText::_extract_word_timestamps("<|timestamps|><|0|>" + long_word + "<|1|>", "en");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text.size(), long_word.size());
  EXPECT_EQ(one[0].end_time, 1.0);
  EXPECT_TRUE(ASRBasedQwenAudioToText::_extract_word_timestamps("<|timestamps|><|0|>" + long_word, "en").empty());
  EXPECT_TRUE(
      ASRBasedQwenAudioToText::_extract_word_timestamps("<|timestamps|>" + std::string(12 << 20, '<'), "en").empty());

  std::string many = "<|timestamps|>";
  for (int i = 0; i < 500000; ++i) many += fmt::format("<|{}|>w{}<|{}|> ", i, i, i + 1);
  const std::vector<AudioTranscript> words = ASRBasedQwenAudioToText::_extract_word_timestamps(many, std::nullopt);
  ASSERT_EQ(words.size(), 500000u);
  EXPECT_EQ(words.back(), (AudioTranscript{"w499999", 499999.0, 500000.0, {}}));
}

TEST(QwenParse, SectionsAndLanguageLookup) {
  Qwen qwen = parser();
  EXPECT_EQ(ASRBasedQwenAudioToText::_extract_text("<|language|>English<|timestamps|><|0|>x<|1|><|text|>foo"), "foo");
  EXPECT_EQ(ASRBasedQwenAudioToText::_extract_text("  no tags  "), "no tags");
  testing::LogCapture logs(kLogger);
  EXPECT_EQ(qwen._extract_language("<|language|>English<|timestamps|><|0|>x<|1|><|text|>foo"), std::nullopt);
  EXPECT_TRUE(logs.contains("Failed to convert language 'English<|timestamps|><|0|>x<|1|>' to ISO 639-1 code"));
  EXPECT_EQ(qwen._extract_language("<|language|>English<|timestamps|>"), "en");
  EXPECT_EQ(qwen._extract_language("<|language|>german"), "de");
  EXPECT_EQ(qwen._extract_language("no language"), std::nullopt);
  core::ScopedUnavailablePackages missing({std::string(LANGUAGE_LOOKUP_MODULE)});
  EXPECT_THROW(qwen._extract_language("<|language|>English"), core::ImportError);
  EXPECT_EQ(qwen._extract_language("<|language|><|text|>x"), std::nullopt) << "an empty name needs no lookup";
}

TEST(QwenParse, SegmentGranularityGroupsAtPauses) {
  EXPECT_EQ(parser("segment")._parse_qwen_response(kReference),
            (std::vector<AudioTranscript>{{"Hello world.", 0.0, 1.0, "en"}}));
  EXPECT_EQ(parser("segment")._parse_qwen_response("<|language|>English<|text|>hi<|timestamps|>"),
            (std::vector<AudioTranscript>{{"hi", 0.0, 0.0, "en"}}));

  const std::vector<AudioTranscript> abc = {{"A", 0.0, 0.5, {}}, {"B", 2.5, 3.0, {}}, {"C", 4.75, 5.5, {}}};
  EXPECT_EQ(parser("segment", 2.0)._group_words_by_gap(abc, "en"),
            (std::vector<AudioTranscript>{{"A", 0.0, 0.5, "en"}, {"B C", 2.5, 5.5, "en"}}));
  EXPECT_EQ(parser("segment", 0.0)._group_words_by_gap(abc, std::nullopt),
            (std::vector<AudioTranscript>{{"A", 0.0, 0.5, {}}, {"B", 2.5, 3.0, {}}, {"C", 4.75, 5.5, {}}}));
  const std::vector<AudioTranscript> overlapping = {{"a", 0.0, 1.0, {}}, {"b", 0.5, 1.5, {}}};
  EXPECT_EQ(parser("segment", 0.0)._group_words_by_gap(overlapping, std::nullopt),
            (std::vector<AudioTranscript>{{"a b", 0.0, 1.5, {}}}));
  const std::vector<AudioTranscript> backwards = {{"late", 5.0, 6.0, {}}, {"early", 1.0, 2.0, {}}};
  EXPECT_EQ(parser("segment", 2.0)._group_words_by_gap(backwards, std::nullopt),
            (std::vector<AudioTranscript>{{"late early", 5.0, 6.0, {}}}));
  EXPECT_TRUE(parser("segment")._group_words_by_gap({}, std::nullopt).empty());

  testing::LogCapture logs(kLogger);
  parser("segment", 2.0)._group_words_by_gap(abc, std::nullopt);
  EXPECT_TRUE(logs.contains("Grouped 3 words into 2 segment(s) with gap threshold 2.00s"));
}

TEST(QwenConstruction, GranularityIsCheckedFirst) {
  for (const char* bad : {"Word", "", "segments"}) {
    core::ScopedUnavailablePackages missing({std::string(OPENAI_CLIENT_MODULE)});
    try {
      parser(bad);
      FAIL() << bad;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Invalid timestamp_granularity '") + bad + "'. Must be one of ['segment', 'word'].");
    }
  }
  core::ScopedUnavailablePackages missing({std::string(OPENAI_CLIENT_MODULE)});
  EXPECT_THROW(parser("word"), core::ImportError);
}

TEST(QwenConstruction, OnlyATextPromptWarns) {
  testing::WarningCapture warnings;
  Qwen({.prompt = std::string()});
  EXPECT_EQ(warnings.count(core::WarningCategory::DeprecationWarning), 1u);
  Qwen({.prompt = std::make_shared<const inference::PromptBuilder>("S", "U")});
  Qwen({});
  EXPECT_EQ(warnings.size(), 1u);
}

Bytes encode(int format, int rate) {
  std::vector<double> samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3 * std::sin(0.05 * double(i));
  utils::detail::SndfileWriter writer(format, 1, rate);
  writer.write_frames(samples.data(), static_cast<sf_count_t>(samples.size()));
  return writer.finish();
}

class QwenRequest : public ::testing::Test {
 protected:
  QwenAsrOptions options() { return {.base_url = server_.base_url(), .timestamp_granularity = "word"}; }
  core::Json last_body() { return core::Json::parse(server_.server().requests().back().body); }
  testing::OpenAIAudioServer server_{"NOKEY"};
};

TEST_F(QwenRequest, SendsTheAudioAsADataUriInTheOneUserMessage) {
  server_.set_chat_content(kReference);
  QwenAsrOptions o = options();
  o.prompt = std::make_shared<const inference::PromptBuilder>("S", "U");
  o.align_text = "Hello world.";
  o.max_tokens = 77;
  Qwen qwen(std::move(o));
  Bytes wav = testing::make_wav(0.2);
  EXPECT_EQ(convert(qwen, core::Value(wav)).size(), 2u);

  auto request = server_.server().requests().back();
  EXPECT_EQ(request.header("Authorization"), "Bearer NOKEY");
  core::Json want = {
      {"model", "Qwen/Qwen3-ASR-1.7B"},
      {"messages", core::Json::array({{{"role", "user"},
                                       {"content", core::Json::array({
                                                       {{"type", "text"}, {"text", "S\n\nU"}},
                                                       {{"type", "audio_url"},
                                                        {"audio_url", {{"url", "data:audio/wav;base64," +
                                                                                   core::base64_encode(wav.view())}}}},
                                                   })}}})},
      {"temperature", 0.01},
      {"max_tokens", 77},
      {"align_text", "Hello world."},
  };
  EXPECT_EQ(last_body(), want);
}

TEST_F(QwenRequest, WithoutPromptOrAlignTextOnlyTheAudioPartIsSent) {
  for (Prompt prompt : {Prompt{}, Prompt{std::string()}, Prompt{std::make_shared<const inference::PromptBuilder>("", "")}}) {
    QwenAsrOptions o = options();
    o.prompt = prompt;
    o.align_text = "";
    Qwen qwen(std::move(o));
    convert(qwen, core::Value(testing::make_wav(0.1)));
    core::Json body = last_body();
    EXPECT_FALSE(body.contains("align_text"));
    ASSERT_EQ(body["messages"][0]["content"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["content"][0]["type"], "audio_url");
  }
}

TEST_F(QwenRequest, DataUriMimeTypeFollowsTheDetectedFormat) {
  const std::pair<Bytes, const char*> cases[] = {
      {testing::make_wav(0.1), "audio/wav"},
      {testing::make_flac(0.1), "audio/flac"},
      {testing::make_ogg(0.5), "audio/ogg"},
      {encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 16000), "audio/mpeg"},
      {Bytes(std::string("\x01\x02 random bytes, not audio \xff", 27)), "audio/wav"},
  };
  Qwen qwen(options());
  for (const auto& [audio, mime] : cases) {
    EXPECT_EQ(ASRBasedQwenAudioToText::_audio_mime_type(audio), mime);
    convert(qwen, core::Value(audio));
    std::string url = last_body()["messages"][0]["content"][0]["audio_url"]["url"];
    EXPECT_EQ(url, std::string("data:") + mime + ";base64," + core::base64_encode(audio.view())) << mime;
  }
}

TEST_F(QwenRequest, TheCachedPromptContextIsUsedUntilCleared) {
  QwenAsrOptions o = options();
  o.prompt = std::make_shared<const inference::PromptBuilder>("", "Names: {n}");
  Qwen qwen(std::move(o));
  qwen.set_prompt_context(core::Mapping{{"n", core::Value("Ana")}});
  qwen.set_prompt(std::make_shared<const inference::PromptBuilder>("", "replaced"));
  convert(qwen, core::Value(testing::make_wav(0.1)));
  EXPECT_EQ(last_body()["messages"][0]["content"][0]["text"], "Names: Ana");
  qwen.clear_prompt_context();
  convert(qwen, core::Value(testing::make_wav(0.1)));
  EXPECT_EQ(last_body()["messages"][0]["content"][0]["text"], "replaced");
}

TEST_F(QwenRequest, EmptyChoicesRaiseAndANullContentIsTheEmptyAnswer) {
  Qwen qwen(options());
  server_.set_chat_answer(R"({"choices": []})");
  try {
    convert(qwen, core::Value(testing::make_wav(0.1)));
    FAIL();
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Qwen3-ASR returned an empty response with no choices.");
  }
  server_.set_chat_answer(R"({"id": "x"})");
  EXPECT_THROW(convert(qwen, core::Value(testing::make_wav(0.1))), core::RuntimeError);
  server_.set_chat_content(std::nullopt);
  EXPECT_EQ(convert(qwen, core::Value(testing::make_wav(0.1))), (std::vector<AudioTranscript>{{"", 0.0, 0.0, {}}}));
}

TEST_F(QwenRequest, ServerErrorsAndTimeOutsReachTheCaller) {
  QwenAsrOptions o = options();
  o.api_key = "wrong";
  Qwen wrong_key(std::move(o));
  EXPECT_THROW(convert(wrong_key, core::Value(testing::make_wav(0.1))), clients::openai::APIStatusError);

  server_.set_delay(3.0);
  o = options();
  o.timeout = 0.3;
  Qwen slow(std::move(o));
  EXPECT_THROW(convert(slow, core::Value(testing::make_wav(0.1))), core::TimeoutError);
}

TEST_F(QwenRequest, AnUnresolvableSourceSendsNothing) {
  Qwen qwen(options());
  EXPECT_THROW(convert(qwen, core::Value(std::string("no such file and not base64 ###"))), core::ValueError);
  EXPECT_EQ(server_.server().request_count(), 0u);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text::audio_to_transcript::asr::promptable_asr

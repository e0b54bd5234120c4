#include "quor/multimodal/modality_converter/audio_to_text/audio_to_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"
#include "quor/multimodal/schema/audio_transcript_result.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::audio_to_text {
namespace {

using audio_to_transcript::BaseAudioToTranscript;
using core::AudioTranscript;
using core::Bytes;
using core::Value;

// Records what reaches _convert and answers with a scripted transcript.
class RecordingConverter : public BaseAudioToTranscript {
 public:
  std::vector<AudioTranscript> answer{{.text = "hello", .start_time = 0.0, .end_time = 1.0},
                                      {.text = "world", .start_time = 1.0, .end_time = 2.0}};
  int calls = 0;
  Value received_source;
  core::Options received_options;

  std::string start_text(const core::Mapping& inputs) const { return _format_input_event(inputs); }

 protected:
  core::Task<std::vector<AudioTranscript>> _convert(Value audio_source, core::Options options) override {
    ++calls;
    received_source = std::move(audio_source);
    received_options = std::move(options);
    co_return answer;
  }
};

class SilentConverter : public BaseAudioToTranscript {};

struct SelectionCase {
  std::string name;
  Value audio_source;
  Value source;
  std::optional<Value> expected;  // absent: the missing-source error
};

class SourceSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SourceSelectionTest, PicksAudioSourceThenSource) {
  const SelectionCase& c = GetParam();
  RecordingConverter converter;
  AudioToTextRequest request{.audio_source = c.audio_source, .source = c.source, .options = {{"k", 1}}};
  if (!c.expected) {
    try {
      core::syncify(converter.convert(std::move(request)));
      FAIL() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Either `audio_source` or `source` must be provided.");
    }
    EXPECT_EQ(converter.calls, 0);
    return;
  }
  std::vector<AudioTranscript> out = core::syncify(converter.convert(std::move(request)));
  EXPECT_EQ(out, converter.answer);
  EXPECT_EQ(converter.received_source, *c.expected);
  EXPECT_EQ(converter.received_options, (core::Options{{"k", 1}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceSelectionTest,
    ::testing::Values(SelectionCase{"bytes_first", Value(Bytes("RIFF")), Value(), Value(Bytes("RIFF"))},
                      SelectionCase{"source_only", Value(), Value("a.wav"), Value("a.wav")},
                      SelectionCase{"both_audio_source_wins", Value("a.wav"), Value("b.wav"), Value("a.wav")},
                      SelectionCase{"empty_text_passes", Value(""), Value("b.wav"), Value("")},
                      SelectionCase{"empty_bytes_pass", Value(Bytes()), Value(), Value(Bytes())},
                      SelectionCase{"neither", Value(), Value(), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(BaseAudioToTextTest, ASourceNamedAgainAmongTheOptionsIsATypeError) {
  RecordingConverter converter;
  for (const char* name : {"audio_source", "source"}) {
    AudioToTextRequest request{.audio_source = Value("a.wav"), .options = {{name, "b.wav"}}};
    EXPECT_THROW(core::syncify(converter.convert(std::move(request))), core::TypeError) << name;
  }
  EXPECT_EQ(converter.calls, 0);
}

TEST(BaseAudioToTextTest, TextResultJoinsTheSegmentsAndKeepsThemAsMetadata) {
  RecordingConverter converter;
  AudioToTextRequest request{.source = Value("a.wav"), .options = {{"language", "en"}}};
  schema::TextResult result = core::syncify(converter.convert_to_text_result(std::move(request)));
  EXPECT_EQ(result.result, "hello world");
  EXPECT_EQ(result.tag, "transcript");
  EXPECT_EQ(resolve_audio_transcripts(result), converter.answer);
  EXPECT_EQ(converter.received_options, (core::Options{{"language", "en"}}));

  converter.answer.clear();
  AudioToTextRequest empty{.audio_source = Value("a.wav")};
  schema::TextResult none = core::syncify(converter.convert_to_text_result(std::move(empty)));
  EXPECT_EQ(none.result, "");
  EXPECT_EQ(none.tag, "transcript");
  ASSERT_TRUE(none.metadata.as<schema::AudioTranscriptMetadata>());
  EXPECT_TRUE(none.metadata.as<schema::AudioTranscriptMetadata>()->segments.empty());
}

TEST(BaseAudioToTextTest, GeneralContractTakesAnAudioSourceOptionBeforeTheSource) {
  RecordingConverter converter;
  BaseModalityConverter& general = converter;
  schema::TextResult result = core::syncify(general.convert(Value("b.wav"), {{"k", 2}}));
  EXPECT_EQ(result.result, "hello world");
  EXPECT_EQ(converter.received_source, Value("b.wav"));
  EXPECT_EQ(converter.received_options, (core::Options{{"k", 2}}));

  core::syncify(general.convert(Value("b.wav"), {{"audio_source", "a.wav"}, {"k", 3}}));
  EXPECT_EQ(converter.received_source, Value("a.wav"));
  EXPECT_EQ(converter.received_options, (core::Options{{"k", 3}}));

  EXPECT_THROW(core::syncify(general.convert(Value(), {})), core::ValueError);
}

TEST(BaseAudioToTextTest, AConverterWithoutConvertRaisesNotImplemented) {
  SilentConverter converter;
  AudioToTextRequest request{.audio_source = Value("a.wav")};
  try {
    core::syncify(converter.convert(std::move(request)));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Subclasses must implement `_convert` to define the audio to text conversion process.");
  }
}

struct RunCase {
  std::string name;
  core::Options inputs;
  std::optional<Value> expected;  // absent: the run input error
};

class RunInputTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunInputTest, OnlyANonBlankAudioSourceRuns) {
  const RunCase& c = GetParam();
  RecordingConverter converter;
  if (!c.expected) {
    try {
      core::syncify(converter.run(c.inputs));
      FAIL() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "The input kwargs for audio to text must include a non-empty `audio_source` key of type "
                   "`str` or `bytes`.");
    }
    EXPECT_EQ(converter.calls, 0);
    return;
  }
  Value out = core::syncify(converter.run(c.inputs));
  EXPECT_EQ(converter.received_source, *c.expected);
  EXPECT_TRUE(converter.received_options.empty());
  ASSERT_TRUE(out.is_list());
  ASSERT_EQ(out.as_list().size(), 2u);
  EXPECT_EQ(AudioTranscript::model_validate(out.as_list()[1]), converter.answer[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunInputTest,
    ::testing::Values(
        RunCase{"text_kept_unstripped", {{"audio_source", "  a.wav "}, {"language", "en"}}, Value("  a.wav ")},
        RunCase{"bytes", {{"audio_source", Bytes("x")}}, Value(Bytes("x"))},
        RunCase{"whitespace_only", {{"audio_source", " \t\n\u3000"}}, std::nullopt},
        RunCase{"empty_text", {{"audio_source", ""}}, std::nullopt},
        RunCase{"empty_bytes", {{"audio_source", Bytes()}}, std::nullopt},
        RunCase{"number", {{"audio_source", 7}}, std::nullopt},
        RunCase{"null", {{"audio_source", nullptr}}, std::nullopt},
        RunCase{"only_source", {{"source", "a.wav"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(BaseAudioToTextTest, RunEmitsStartAndFinishTexts) {
  RecordingConverter converter;
  std::vector<std::string> events;
  converter.set_event_callback([&](const std::string& text) { events.push_back(text); });
  core::syncify(converter.run({{"audio_source", "meeting.mp3"}}));
  converter.answer.clear();
  core::syncify(converter.run({{"audio_source", Bytes(std::string(4096, 'x'))}}));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "[Start 'RecordingConverter'] Converting audio to text from: 'meeting.mp3'",
                        "[Finished 'RecordingConverter'] Converted audio to text: 2 audio transcript(s)",
                        "[Start 'RecordingConverter'] Converting audio to text from: <bytes>",
                        "[Finished 'RecordingConverter'] Converted audio to text: 0 audio transcript(s)",
                    }));
}

TEST(BaseAudioToTextTest, StartTextShowsSourcesWithoutSecrets) {
  RecordingConverter converter;
  const std::string prefix = "[Start 'RecordingConverter'] Converting audio to text from: ";
  const std::string base64(100, 'A');
  const std::vector<std::pair<core::Mapping, std::string>> cases = {
      {{{"audio_source", "it's.wav"}}, "\"it's.wav\""},
      {{{"audio_source", "https://user:secret@host.example/a.wav?token=t1"}},
       "'https://host.example/a.wav?token=REDACTED'"},
      {{{"audio_source", base64}}, "'<base64-like text of 100 characters>'"},
      {{{"source", "a.wav"}}, "None"},
  };
  for (const auto& [inputs, shown] : cases) EXPECT_EQ(converter.start_text(inputs), prefix + shown);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text

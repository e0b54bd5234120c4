#include "quor/multimodal/modality_converter/audio_to_text/result_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/schema/audio_transcript_result.h"
#include "quor/multimodal/schema/caption.h"

namespace quor::multimodal::modality_converter::audio_to_text {
namespace {

using core::AudioTranscript;
using core::Value;

AudioTranscript segment(std::string text, double start, double end) {
  return {.text = std::move(text), .start_time = start, .end_time = end};
}

core::Mapping segment_mapping(std::string text, double start, double end) {
  return {{"text", std::move(text)}, {"start_time", start}, {"end_time", end}, {"lang_id", "en"}};
}

TEST(TranscriptsToTextResultTest, JoinsStrippedNonBlankTextsAndKeepsEverySegment) {
  std::vector<AudioTranscript> segments = {segment("  Hello  ", 0, 1), segment("", 1, 2), segment(" \t\n", 2, 3),
                                           segment("big   wide world", 3, 4)};
  schema::TextResult result = transcripts_to_text_result(segments);
  EXPECT_EQ(result.result, "Hello big   wide world");
  EXPECT_EQ(result.tag, TRANSCRIPT_RESULT_TAG);
  EXPECT_EQ(TRANSCRIPT_RESULT_TAG, "transcript");
  auto metadata = result.metadata.as<schema::AudioTranscriptMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->segments, segments);
  EXPECT_EQ(resolve_audio_transcripts(result), segments);

  schema::TextResult empty = transcripts_to_text_result({});
  EXPECT_EQ(empty.result, "");
  EXPECT_TRUE(resolve_audio_transcripts(empty).empty());
}

TEST(ResolveAudioTranscriptsTest, ReadsEachMetadataShape) {
  const std::vector<AudioTranscript> expected = {
      {.text = "a", .start_time = 0, .end_time = 1, .lang_id = "en"},
      {.text = "b", .start_time = 1, .end_time = 2, .lang_id = "en"}};
  struct Case {
    std::string name;
    Value metadata;
    std::vector<AudioTranscript> expected;
  };
  const std::vector<Case> cases = {
      {"mapping_of_mappings",
       Value(core::Mapping{{"segments", core::List{segment_mapping("a", 0, 1), segment_mapping("b", 1, 2)}}}),
       expected},
      {"record_then_mapping",
       Value(core::Mapping{
           {"segments", core::List{core::record::object(expected[0]), segment_mapping("b", 1, 2)}}}),
       expected},
      {"mapping_without_segments", Value(core::Mapping{{"other", 1}}), {}},
      {"absent", Value(), {}},
      {"other_record", core::record::object(schema::Caption{}), {}},
  };
  for (const auto& c : cases) {
    schema::TextResult result{.result = "x", .tag = "transcript", .metadata = c.metadata};
    EXPECT_EQ(resolve_audio_transcripts(result), c.expected) << c.name;
    EXPECT_EQ(resolve_audio_transcripts(core::record::object(result)), c.expected) << c.name;
  }
}

TEST(ResolveAudioTranscriptsTest, RejectsSegmentsThatAreNotSegments) {
  const std::vector<std::pair<std::string, Value>> invalid = {
      {"missing_fields", Value(core::List{core::Mapping{{"text", "a"}}})},
      {"later_invalid_after_record",
       Value(core::List{core::record::object(segment("a", 0, 1)), core::Mapping{{"start_time", 1.0}}})},
      {"text_item", Value(core::List{Value("a")})},
  };
  for (const auto& [name, segments] : invalid) {
    schema::TextResult result{.result = "", .tag = "transcript", .metadata = core::Mapping{{"segments", segments}}};
    EXPECT_THROW(resolve_audio_transcripts(result), core::ValidationError) << name;
  }
  schema::TextResult null_segments{.result = "", .tag = "transcript", .metadata = core::Mapping{{"segments", nullptr}}};
  EXPECT_THROW(resolve_audio_transcripts(null_segments), core::TypeError);
  EXPECT_THROW(resolve_audio_transcripts(Value("not a result")), core::TypeError);
}

TEST(ResolveAudioTranscriptsTest, ListsComeBackAsTheyAre) {
  std::vector<AudioTranscript> segments = {segment(" a ", 0, 1), segment("", 5, 2)};
  EXPECT_EQ(resolve_audio_transcripts(segments), segments);
  Value list(core::List{core::record::object(segments[0]), segment_mapping("b", 1, 2)});
  std::vector<AudioTranscript> resolved = resolve_audio_transcripts(list);
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[0], segments[0]);
  EXPECT_EQ(resolved[1].text, "b");
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::audio_to_text

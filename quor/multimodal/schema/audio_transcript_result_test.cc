#include "quor/multimodal/schema/audio_transcript_result.h"

#include <gtest/gtest.h>

namespace quor::multimodal::schema {
namespace {

using core::AudioTranscript;
using core::List;
using core::Mapping;
using core::Value;

TEST(AudioTranscriptMetadataTest, SegmentsFromMappingsAndRecords) {
  AudioTranscript given{.text = "b", .start_time = 1, .end_time = 2};
  AudioTranscriptMetadata m = AudioTranscriptMetadata::model_validate(
      Value(Mapping{{"segments", List{Value(Mapping{{"text", "a"}, {"start_time", 0}, {"end_time", 1}}),
                                      core::record::object(given)}}}));
  ASSERT_EQ(m.segments.size(), 2u);
  EXPECT_EQ(m.segments[0].text, "a");
  EXPECT_EQ(m.segments[1], given);
  EXPECT_TRUE(AudioTranscriptMetadata::model_validate(Value(Mapping{})).segments.empty());
}

TEST(AudioTranscriptMetadataTest, RejectsItemsThatAreNoTranscript) {
  try {
    AudioTranscriptMetadata::model_validate(Value(Mapping{{"segments", List{Value("text")}}}));
    FAIL();
  } catch (const core::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    EXPECT_EQ(e.errors()[0].loc, (std::vector<std::string>{"segments", "0"}));
  }
}

}  // namespace
}  // namespace quor::multimodal::schema

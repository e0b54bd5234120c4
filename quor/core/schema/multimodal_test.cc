#include "quor/core/schema/multimodal.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

Value keyframe(const char* caption, double t) {
  return Value(Mapping{{"caption", caption}, {"time_offset", t}});
}
Value transcript(const char* text, double s, double e) {
  return Value(Mapping{{"text", text}, {"start_time", s}, {"end_time", e}});
}

TEST(MultimodalRecordsTest, AudioTranscriptFromMappingAndBack) {
  AudioTranscript t = AudioTranscript::model_validate(Value(
      Mapping{{"text", "halo"}, {"start_time", 1}, {"end_time", 2.5}, {"lang_id", "id"}, {"speaker", "x"}}));
  EXPECT_EQ(t, (AudioTranscript{.text = "halo", .start_time = 1.0, .end_time = 2.5, .lang_id = "id"}));
  EXPECT_EQ(t.model_dump(),
            (Mapping{{"text", "halo"}, {"start_time", 1.0}, {"end_time", 2.5}, {"lang_id", "id"}}));
  try {
    AudioTranscript::model_validate(Value(Mapping{{"start_time", "0"}}));
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 3u);
    EXPECT_EQ(e.errors()[0].loc, std::vector<std::string>{"text"});
    EXPECT_EQ(e.errors()[0].type, "missing");
    EXPECT_EQ(e.errors()[1].type, "float_type");
    EXPECT_EQ(e.errors()[2].loc, std::vector<std::string>{"end_time"});
  }
}

struct FillCase {
  const char* label;
  Mapping input;
  std::vector<std::string> expected;
};

class SegmentCaptionFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(SegmentCaptionFillTest, FillsOnlyWhenNoneGiven) {
  VideoSegment s = VideoSegment::model_validate(Value(GetParam().input));
  EXPECT_EQ(s.segment_caption, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentCaptionFillTest,
    ::testing::Values(
        FillCase{"keyframes",
                 Mapping{{"keyframes", List{keyframe("a", 0), keyframe(" ", 1), keyframe("b", 2)}}},
                 {"a", "b"}},
        FillCase{"keyframes_first",
                 Mapping{{"keyframes", List{keyframe("k", 0)}}, {"transcripts", List{transcript("t", 0, 1)}}},
                 {"k"}},
        FillCase{"transcripts_when_keyframes_blank",
                 Mapping{{"keyframes", List{keyframe("", 0)}},
                         {"transcripts", List{transcript("one", 0, 1), transcript("two", 1, 2)}}},
                 {"one", "two"}},
        FillCase{"null_caption_fills",
                 Mapping{{"segment_caption", nullptr}, {"transcripts", List{transcript("t", 0, 1)}}},
                 {"t"}},
        FillCase{"given_empty_list_kept",
                 Mapping{{"segment_caption", List{}}, {"transcripts", List{transcript("t", 0, 1)}}},
                 {}},
        FillCase{"given_kept",
                 Mapping{{"segment_caption", List{Value("c")}}, {"keyframes", List{keyframe("k", 0)}}},
                 {"c"}},
        FillCase{"nothing", Mapping{}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MultimodalRecordsTest, VideoSegmentTimesMayBeAbsentAndTranscriptsNull) {
  VideoSegment s = VideoSegment::model_validate(Value(Mapping{{"end_time", 3}, {"transcripts", nullptr}}));
  EXPECT_FALSE(s.start_time.has_value());
  EXPECT_EQ(s.end_time, 3.0);
  EXPECT_TRUE(s.transcripts.empty());
  EXPECT_TRUE(s.model_dump().at("start_time").is_none());
}

TEST(MultimodalRecordsTest, NestedProblemsNameTheirPath) {
  Mapping input{{"video_summary", "s"},
                {"segments", List{Value(Mapping{}), Value(Mapping{{"keyframes", "oops"}}),
                                  Value(Mapping{{"keyframes", List{Value(Mapping{{"caption", "c"}})}}})}}};
  try {
    VideoCaptionMetadata::model_validate(Value(input));
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 2u);
    EXPECT_EQ(e.errors()[0].loc, (std::vector<std::string>{"segments", "1", "keyframes"}));
    EXPECT_EQ(e.errors()[0].type, "list_type");
    EXPECT_EQ(e.errors()[1].loc,
              (std::vector<std::string>{"segments", "2", "keyframes", "0", "time_offset"}));
    EXPECT_EQ(e.errors()[1].type, "missing");
  }
}

TEST(MultimodalRecordsTest, MetadataRoundTripsAndCopies) {
  VideoCaptionMetadata m{
      .video_summary = "sum",
      .segments = {VideoSegment{.start_time = 0.0,
                                .end_time = 1.0,
                                .segment_caption = {"a"},
                                .keyframes = {Keyframe{.caption = "a", .time_offset = 0.5}}}}};
  Mapping dumped = m.model_dump();
  EXPECT_EQ(VideoCaptionMetadata::model_validate(Value(dumped)), m);
  EXPECT_EQ(VideoCaptionMetadata::model_validate(record::object(m)), m);

  VideoSegment moved = m.segments[0].model_copy({{"start_time", 10}, {"end_time", 12.5}});
  EXPECT_EQ(moved.start_time, 10.0);
  EXPECT_EQ(moved.end_time, 12.5);
  EXPECT_EQ(moved.segment_caption, m.segments[0].segment_caption);
  EXPECT_EQ(m.segments[0].start_time, 0.0);
}

TEST(MultimodalRecordsTest, ReprShowsNestedRecordsInFieldOrder) {
  EXPECT_EQ(record::repr(VideoSegment{.end_time = 4.0}),
            "VideoSegment(start_time=None, end_time=4.0, segment_caption=[], keyframes=[], transcripts=[])");
  VideoSegment full{.start_time = 1.0,
                    .end_time = 2.5,
                    .segment_caption = {"a"},
                    .keyframes = {Keyframe{.caption = "k", .time_offset = 1.25}},
                    .transcripts = {AudioTranscript{.text = "t", .start_time = 1, .end_time = 2}}};
  EXPECT_EQ(record::repr(full),
            "VideoSegment(start_time=1.0, end_time=2.5, segment_caption=['a'], "
            "keyframes=[Keyframe(caption='k', time_offset=1.25)], "
            "transcripts=[AudioTranscript(text='t', start_time=1.0, end_time=2.0, lang_id=None)])");
}

TEST(MultimodalRecordsTest, SegmentIsVideoSegment) { static_assert(std::is_same_v<Segment, VideoSegment>); }

}  // namespace
}  // namespace quor::core

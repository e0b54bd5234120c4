#include "quor/multimodal/utils/time_utils.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils {
namespace {

using detail::_flat_mms_parts;
using detail::_looks_like_absolute_round_minute;
using detail::_transcript_has_flat_mms_overflow;
using detail::FlatMmsParts;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CalculateTimeIob, ScoresShareOfTheSpan) {
  struct Case {
    double span_start, span_end, reference_start, reference_end, expected;
  };
  const Case cases[] = {
      {0, 10, 5, 20, 0.5},     // overlap 5..10 of a 10-second span
      {0, 4, 1, 2, 0.25},      // reference inside the span
      {2, 6, 0, 4, 0.5},       // overlap 2..4
      {0, 10, 20, 30, 0.0},    // disjoint
      {0, 10, 10, 20, 0.0},    // touching spans share no length
      {5, 5, 0, 10, 1.0},      // point inside
      {10, 10, 0, 10, 1.0},    // point on the reference end
      {0, 0, 0, 10, 1.0},      // point on the reference start
      {10.5, 10.5, 0, 10, 0.0},  // point just outside
      {5, 5, 6, 10, 0.0},      // point outside
      {10, 5, 0, 20, 1.0},     // reversed span is its start point
      {10, 5, 11, 20, 0.0},    // ... which may lie outside
      {0, 1e-10, 0, 1, 1.0},   // shorter than the tolerance: a point
      {0, 1e-9, 0, 1, 1.0},    // the tolerance itself is included
      {0, 2e-9, 5, 6, 0.0},    // a real span, no overlap
      {0, 2e-9, 0, 1, 1.0},    // a real span, wholly inside
      {0, 10, 8, 2, 0.0},      // reversed reference never overlaps
      {3, 4, 0, 100, 1.0},     // inside a longer reference: share of the span, not the union
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.span_start << ", " << c.span_end << ", "
                                    << c.reference_start << ", " << c.reference_end);
    const double score = calculate_time_iob(c.span_start, c.span_end, c.reference_start,
                                            c.reference_end);
    EXPECT_DOUBLE_EQ(score, c.expected);
    EXPECT_LE(score, 1.0);
  }
}

TEST(FlatMmsParts, SplitsFloatsAtTheEdgesOfBaseAndSlot) {
  struct Case {
    double t;
    std::optional<FlatMmsParts<double>> expected;
  };
  const Case cases[] = {
      {99.9, std::nullopt},
      {100.0, FlatMmsParts<double>{1, 0}},
      {130.5, FlatMmsParts<double>{1, 30.5}},
      {159.99, FlatMmsParts<double>{1, 59.99000000000001}},  // the double difference, unrounded
      {160.0, std::nullopt},
      {165.0, std::nullopt},
      {959.0, FlatMmsParts<double>{9, 59}},
      {-130.0, std::nullopt},
      {-kInf, std::nullopt},
      {1999.9999999999998, std::nullopt},  // just below 2000: 19 minutes, slot 99.99...
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(_flat_mms_parts(c.t), c.expected);
  }
}

TEST(FlatMmsParts, KeepsIntegersIntegral) {
  EXPECT_EQ(_flat_mms_parts(std::int64_t{959}), (FlatMmsParts<std::int64_t>{9, 59}));
  EXPECT_EQ(_flat_mms_parts(std::int64_t{100}), (FlatMmsParts<std::int64_t>{1, 0}));
  EXPECT_EQ(_flat_mms_parts(std::int64_t{99}), std::nullopt);
  EXPECT_EQ(_flat_mms_parts(std::int64_t{160}), std::nullopt);
  EXPECT_EQ(_flat_mms_parts(std::int64_t{-500}), std::nullopt);
}

TEST(DecodeTimestampToSeconds, DecodesFlatMmsAndKeepsTheRest) {
  struct Case {
    double t, expected;
  };
  const Case cases[] = {
      {130.0, 90.0}, {100.0, 60.0}, {305.0, 185.0}, {130.5, 90.5}, {959.0, 599.0},
      {165.0, 165.0},    // slot 65: not flat MMS
      {45.0, 45.0},      // below the base
      {99.9, 99.9},      // below the base
      {-130.0, -130.0},  // negative
      {-kInf, -kInf},    // negative, returned as is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(decode_timestamp_to_seconds(c.t), c.expected);
  }
}

TEST(DecodeTimestampToSeconds, IntegerInIntegerOut) {
  static_assert(std::is_same_v<decltype(decode_timestamp_to_seconds(130)), std::int64_t>);
  static_assert(std::is_same_v<decltype(decode_timestamp_to_seconds(130.0)), double>);
  static_assert(std::is_same_v<decltype(decode_timestamp_to_seconds(130.0f)), double>);
  EXPECT_EQ(decode_timestamp_to_seconds(130), 90);
  EXPECT_EQ(decode_timestamp_to_seconds(45), 45);
  EXPECT_EQ(decode_timestamp_to_seconds(165), 165);
  EXPECT_EQ(decode_timestamp_to_seconds(-130), -130);
  EXPECT_EQ(decode_timestamp_to_seconds(std::int64_t{305}), 185);
}

TEST(LooksLikeAbsoluteRoundMinute, NeedsThreeWholeMinutes) {
  struct Case {
    double t;
    bool expected;
  };
  const Case cases[] = {
      {300.0, true},  {400.0, true},          {600.0, true},
      {100.0, false}, {200.0, false},         {305.0, false},
      {300.0000000005, true},                 // slot within 1e-9 of zero
      {300.000001, false},                    // slot 1e-6
      {165.0, false},                         // not flat MMS
      {50.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(_looks_like_absolute_round_minute(c.t), c.expected);
  }
}

TEST(TranscriptHasFlatMmsOverflow, NeedsValidCandidatesBeyondTheVideo) {
  struct Case {
    std::vector<double> timestamps;
    std::optional<double> duration;
    bool expected;
  };
  const Case cases[] = {
      {{10.0, 305.0}, 200.0, true},
      {{10.0, 165.0, 305.0}, 200.0, false},  // 165 vetoes the batch
      {{10.0, 305.0, 165.0}, 200.0, false},  // wherever it stands
      {{130.0, 150.0}, 150.0, false},        // largest is not greater
      {{10.0, 50.0}, 20.0, false},           // no candidate of 100 or more
      {{10.0, 305.0}, std::nullopt, false},  // no duration
      {{}, 10.0, false},
      {{kNaN, 305.0}, 200.0, true},          // NaN is never a candidate
      {{kInf, 305.0}, std::nullopt, false},  // without a duration nothing is split
      {{165.0, kInf}, 200.0, false},         // the veto comes before the infinity is split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case with " << c.timestamps.size() << " timestamps");
    EXPECT_EQ(_transcript_has_flat_mms_overflow(c.timestamps, c.duration), c.expected);
  }
}

TEST(AutoDetectTimestampToSeconds, AppliesTheRulesInOrder) {
  struct Case {
    double t;
    AutoDetectContext context;
    double expected;
  };
  const Case cases[] = {
      {50.0, {}, 50.0},     // not decodable
      {165.0, {}, 165.0},   // not decodable
      {130.0, {}, 90.0},    // no context, not a round minute
      {200.0, {}, 120.0},   // two minutes: decoded
      {100.0, {}, 60.0},
      {300.0, {}, 300.0},   // round minute kept
      {600.0, {}, 600.0},
      {305.0, {.video_duration = 200}, 185.0},   // duration rule
      {300.0, {.video_duration = 180}, 180.0},   // decoded equal to the duration fits
      {305.0, {.video_duration = 400}, 305.0},   // only the duration rule decodes
      {130.0, {.video_duration = 400}, 130.0},
      {300.0, {.video_duration = 100}, 300.0},   // decoded 180 does not fit either
      {130.0, {.reference_time = 91.0}, 90.0},   // grace of one second, bound included
      {130.0, {.reference_time = 91.5}, 130.0},
      {300.0, {.reference_time = 0.0}, 180.0},   // the no-context rule does not run
      {105.0, {.video_duration = 100, .reference_time = 90}, 65.0},  // duration rule first
      {250.0, {.video_duration = 100, .reference_time = 200}, 250.0},
      {-130.0, {.video_duration = 10, .reference_time = -500}, -130.0},
      {99.0, {.video_duration = 10, .reference_time = 0}, 99.0},  // below 100 never decodes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(auto_detect_timestamp_to_seconds(c.t, c.context), c.expected);
  }
}

TEST(AutoDetectTimestampToSeconds, KeepsTheNumberKind) {
  static_assert(std::is_same_v<decltype(auto_detect_timestamp_to_seconds(130)), std::int64_t>);
  EXPECT_EQ(auto_detect_timestamp_to_seconds(130), 90);
  EXPECT_EQ(auto_detect_timestamp_to_seconds(300), 300);
  EXPECT_EQ(auto_detect_timestamp_to_seconds(305, {.video_duration = 200}), 185);
  EXPECT_EQ(auto_detect_timestamp_to_seconds(130, {.reference_time = 91.5}), 130);
}

std::vector<core::AudioTranscript> transcripts(
    const std::vector<std::pair<double, double>>& times) {
  std::vector<core::AudioTranscript> out;
  for (std::size_t i = 0; i < times.size(); ++i) {
    out.push_back({.text = "segment " + std::to_string(i),
                   .start_time = times[i].first,
                   .end_time = times[i].second,
                   .lang_id = i % 2 == 0 ? std::optional<std::string>("en") : std::nullopt});
  }
  return out;
}

TEST(NormalizeTranscriptTimestamps, TableOfBatches) {
  struct Case {
    std::vector<std::pair<double, double>> input;
    std::optional<double> duration;
    std::vector<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {{{0, 45}, {45, 110}, {110, 135}}, std::nullopt, {{0, 45}, {45, 70}, {70, 95}}},
      {{{0, 60}, {60, 125}}, std::nullopt, {{0, 60}, {60, 85}}},  // 85 >= 60 - 1
      {{{0, 95}, {100, 110}}, std::nullopt, {{0, 95}, {100, 110}}},
      {{{100, 110}}, std::nullopt, {{60, 70}}},  // the first reference is 0.0
      {{{300, 320}}, std::nullopt, {{180, 200}}},  // no round-minute rule here
      {{{30, 30}, {50, 20}}, std::nullopt, {{30, 31}, {50, 51}}},  // end = start + 1
      {{{0, 90}, {105, 110}}, 100.0, {{0, 90}, {65, 70}}},  // the batch overflows
      {{{0, 90}, {105, 110}}, std::nullopt, {{0, 90}, {105, 110}}},
      // The start stays raw (105 fits the video), the end decodes to 70 and
      // is then moved to start + 1.
      {{{0, 90}, {105, 110}}, 109.5, {{0, 90}, {105, 106}}},
      {{{0, 90}, {165, 170}}, 100.0, {{0, 90}, {165, 170}}},  // 165 vetoes the overflow
      {{{0, 50}, {50, 130}, {130, 305}}, 200.0, {{0, 50}, {50, 90}, {90, 185}}},
      {{}, 10.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input.size() << " records, duration "
                                    << c.duration.value_or(-1));
    const auto input = transcripts(c.input);
    const auto before = input;
    const auto out = normalize_transcript_timestamps(input, {.video_duration = c.duration});
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].start_time, c.expected[i].first) << i;
      EXPECT_EQ(out[i].end_time, c.expected[i].second) << i;
      EXPECT_EQ(out[i].text, input[i].text);
      EXPECT_EQ(out[i].lang_id, input[i].lang_id);
    }
    EXPECT_EQ(input, before);  // the caller's records keep their raw times
  }
}

TEST(NormalizeTranscriptTimestamps, AdjustedEndIsTheNextReference) {
  // (150, 100) becomes (110, 111): 100 decodes to 60, too far before 110, and
  // the end is moved to start + 1. Against 111 the next start 145 (decoded
  // 105) stays raw; against the raw end 100 it would have been decoded.
  const auto out = normalize_transcript_timestamps(transcripts({{150, 100}, {145, 150}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start_time, 110.0);
  EXPECT_EQ(out[0].end_time, 111.0);
  EXPECT_EQ(out[1].start_time, 145.0);
  EXPECT_EQ(out[1].end_time, 150.0);
}

TEST(NormalizeTranscriptTimestamps, ABadTimeFailsTheWholeCall) {
  EXPECT_THROW(normalize_transcript_timestamps(transcripts({{0, 10}, {kNaN, 20}})),
               core::ValueError);
  EXPECT_THROW(normalize_transcript_timestamps(transcripts({{0, kInf}})), core::ValueError);
  // With a duration the overflow test is what meets the infinity first.
  EXPECT_THROW(
      normalize_transcript_timestamps(transcripts({{0, 10}, {kInf, 20}}), {.video_duration = 5}),
      core::ValueError);
}

TEST(ConvertMmssToSeconds, ConvertsWithoutRoundingOrRangeCheck) {
  struct Case {
    double value, expected;
  };
  const Case cases[] = {
      {1.55, 115.0},
      {0.3, 30.0},
      {2.75, 195.0},               // seconds part of 60 or more is converted
      {10.05, 605.0000000000001},  // double error kept
      {-1.3, -90.0},               // truncation toward zero
      {0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(convert_mmss_to_seconds(c.value), c.expected);
  }
}

TEST(ConvertMmssToSeconds, IntegersAndAbsentValues) {
  static_assert(std::is_same_v<decltype(convert_mmss_to_seconds(2)), std::int64_t>);
  EXPECT_EQ(convert_mmss_to_seconds(2), 120);
  EXPECT_EQ(convert_mmss_to_seconds(std::optional<double>{}), std::nullopt);
  EXPECT_EQ(convert_mmss_to_seconds(std::optional<double>{1.55}), std::optional<double>{115.0});
  EXPECT_EQ(convert_mmss_to_seconds(std::optional<int>{3}), std::optional<std::int64_t>{180});
}

TEST(IsValidMmss, RoundsTheSecondsPartToSixDecimals) {
  struct Case {
    double value;
    bool expected;
  };
  const Case cases[] = {
      {1.59, true},           // 59.00000000000001 rounds to 59.0
      {1.6, false},           // 60.00000000000001 rounds to 60.0
      {0.599999, true},       // 59.9999
      {0.5999999999, false},  // 59.99999999 rounds up to 60.0
      {0.599999994, true},    // 59.9999994 rounds down to 59.999999
      {0.599999996, false},   // 59.9999996 rounds up to 60.0
      {2.0, true},
      {-1.3, true},           // -30.0: the sign is the caller's business
      {2.75, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_valid_mmss(c.value), c.expected);
  }
  EXPECT_TRUE(is_valid_mmss(2));
}

TEST(TimeUtils, NanAndInfinitiesFailAsIntegerConversionDoes) {
  for (const double t : {kNaN, kInf}) {
    SCOPED_TRACE(t);
    EXPECT_THROW(_flat_mms_parts(t), core::ValueError);
    EXPECT_THROW(decode_timestamp_to_seconds(t), core::ValueError);
    EXPECT_THROW(auto_detect_timestamp_to_seconds(t), core::ValueError);
    EXPECT_THROW(_looks_like_absolute_round_minute(t), core::ValueError);
  }
  const double overflow_batch[] = {10.0, kInf};
  EXPECT_THROW(_transcript_has_flat_mms_overflow(overflow_batch, 200.0), core::ValueError);

  EXPECT_THROW(convert_mmss_to_seconds(kNaN), core::ValueError);
  EXPECT_THROW(is_valid_mmss(kNaN), core::ValueError);
  for (const double t : {kInf, -kInf}) {
    EXPECT_THROW(convert_mmss_to_seconds(t), core::OverflowError);
    EXPECT_THROW(is_valid_mmss(t), core::OverflowError);
  }
  EXPECT_EQ(auto_detect_timestamp_to_seconds(-kInf), -kInf);
}

}  // namespace
}  // namespace quor::multimodal::utils

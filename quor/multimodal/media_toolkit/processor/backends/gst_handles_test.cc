#include "quor/multimodal/media_toolkit/processor/backends/gst_handles.h"

#include <gtest/gtest.h>

#include <limits>

namespace quor::multimodal::media_toolkit::processor::backends {
namespace {

TEST(SecondsToClockTimeTest, RoundsAndSaturates) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  const GstClockTime MAX = static_cast<GstClockTime>(G_MAXINT64);
  const struct {
    double seconds;
    GstClockTime expected;
  } cases[] = {
      {0.0, 0},
      {7.0, 7 * GST_SECOND},
      {1.001, 1'001'000'000},  // 1.001 * 1e9 is 1000999999.9999999 as a double
      {4e-10, 0},
      {6e-10, 1},
      {-0.5, 0},
      {-INF, 0},
      {4294967296.0, 4'294'967'296'000'000'000},
      {9223372036.854775807, MAX},  // 2^63 ns as a double
      {1e10, MAX},
      {1e300, MAX},
      {INF, MAX},
      {std::numeric_limits<double>::quiet_NaN(), GST_CLOCK_TIME_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(seconds_to_clock_time(c.seconds), c.expected);
  }
}

}  // namespace
}  // namespace quor::multimodal::media_toolkit::processor::backends

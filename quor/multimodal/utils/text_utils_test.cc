#include "quor/multimodal/utils/text_utils.h"

#include <ranges>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor::multimodal::utils {
namespace {

TEST(JoinWithOr, PhrasesListsOfEveryLength) {
  struct Case {
    std::vector<std::string> names;
    const char* expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a or b"},
      {{"a", "b", "c"}, "a, b, or c"},
      {{"a", "b", "c", "d"}, "a, b, c, or d"},
      {{"", "b"}, " or b"},                // empty names stay in the phrase
      {{"b", "a", "b"}, "b, a, or b"},     // order and duplicates kept
      {{"'x'", " y "}, "'x' or  y "},      // no quoting or trimming
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(join_with_or(c.names), c.expected);
  }
}

TEST(JoinWithOr, TakesAnyRangeOfTexts) {
  const std::set<std::string> sorted = {"video", "audio", "image"};
  EXPECT_EQ(join_with_or(sorted), "audio, image, or video");

  // A single-pass view: each name is produced once, in order.
  int produced = 0;
  auto names = std::views::iota(0, 3) | std::views::transform([&](int i) {
                 ++produced;
                 return std::string(1, static_cast<char>('x' + i));
               });
  EXPECT_EQ(join_with_or(names), "x, y, or z");
  EXPECT_EQ(produced, 3);

  const char* literals[] = {"mp3", "wav"};
  EXPECT_EQ(join_with_or(literals), "mp3 or wav");
}

}  // namespace
}  // namespace quor::multimodal::utils

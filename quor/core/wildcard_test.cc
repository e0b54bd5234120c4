#include "quor/core/wildcard.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quor::core {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(WildcardMatchTest, MatchesShellStyleOverTheWholeText) {
  const Case cases[] = {
      {"*/*", "video/mp4", true},
      {"*/*", "video", false},
      {"*/*", "/", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"video/*", "video/x-matroska", true},
      {"video/*", "audio/mp4", false},
      {"video/*", "xvideo/mp4", false},
      {"*mp4", "video/mp4", true},
      {"*mp4", "video/mp4a", false},
      {"*/*/*", "a/b", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"video/*", "VIDEO/MP4", false},
      {"VIDEO/*", "video/mp4", false},
      {"audio/mp?", "audio/mp3", true},
      {"audio/mp?", "audio/mp", false},
      {"audio/mp?", "audio/mp42", false},
      {"a?c", "a/c", true},
      {"?", "é", true},
      {"image/[jp]*", "image/png", true},
      {"image/[jp]*", "image/gif", false},
      {"image/[a-h]if", "image/gif", true},
      {"image/[!a-h]if", "image/gif", false},
      {"image/[!a-h]if", "image/tif", true},
      {"[^a]", "^", true},
      {"[^a]", "a", true},
      {"[^a]", "b", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[!]a]", "b", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[z-a]", "m", false},
      {"[!z-a]", "m", true},
      {"[a-c-e]", "-", true},
      {"[a-c-e]", "d", false},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"[!]", "[!]", true},
      {"a\\*", "a\\bc", true},
      {"a\\*", "a*", false},
      {"a\\?", "a\\x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

}  // namespace
}  // namespace quor::core

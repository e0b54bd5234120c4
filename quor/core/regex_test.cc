#include "quor/core/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

TEST(RegexTest, SearchAndFullMatchDiffer) {
  Regex digits("[0-9]+");
  auto found = digits.search("abc 123 def");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group(), "123");
  EXPECT_EQ(found->start(), 4u);
  EXPECT_FALSE(digits.full_match("abc 123"));
  EXPECT_TRUE(digits.full_match("123"));
  EXPECT_FALSE(digits.search("none"));
}

TEST(RegexTest, UnicodeFlagWidensCharacterClasses) {
  const std::string nbsp = "a\u00a0b";
  EXPECT_FALSE(Regex(R"(a\sb)").search(nbsp));
  EXPECT_TRUE(Regex(R"(a\sb)", Regex::UNICODE).search(nbsp));
  EXPECT_TRUE(Regex(R"(^\w+$)", Regex::UNICODE).search("déjà"));
}

TEST(RegexTest, GroupsThatTookNoPartAreUnset) {
  Regex pattern("(a)|(b)");
  auto m = pattern.search("b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 2u);
  EXPECT_FALSE(m->matched(1));
  EXPECT_TRUE(m->matched(2));
  EXPECT_EQ(m->group(1), "");
  EXPECT_EQ(m->group(2), "b");
}

TEST(RegexTest, FlagsAndBackReferences) {
  EXPECT_TRUE(Regex("bearer", Regex::IGNORECASE).full_match("BeArEr"));
  EXPECT_FALSE(Regex("a.b").full_match("a\nb"));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).full_match("a\nb"));
  EXPECT_TRUE(Regex("(['\"]?)x\\1").full_match("'x'"));
  EXPECT_FALSE(Regex("(['\"]?)x\\1").full_match("'x\""));
  // "$" also matches before one final newline, as in Python.
  EXPECT_TRUE(Regex("^ab$").search("ab\n"));
  EXPECT_FALSE(Regex("^ab$").search("ab\n\n"));
}

TEST(RegexTest, ReplaceAllIsLeftToRightWithoutOverlap) {
  Regex token("(Bearer\\s+)(\\S+)", Regex::IGNORECASE);
  auto out = token.replace_all("a Bearer x1 and bearer  y2.", [](const Regex::Match& m) {
    return std::string(m.group(1)) + "REDACTED";
  });
  EXPECT_EQ(out, "a Bearer REDACTED and bearer  REDACTED");
  EXPECT_EQ(Regex("x*").replace_all("abc", [](const Regex::Match&) { return "-"; }), "-a-b-c-");
  EXPECT_EQ(Regex("x*").replace_all("é", [](const Regex::Match&) { return "-"; }), "-é-");
}

TEST(RegexTest, InvalidUtf8IsSearchedNotRejected) {
  EXPECT_TRUE(Regex("b").search(std::string("a\xff" "b", 3)));
}

// Every match of `regex` in `subject`, as (start, end, group 1 or "-"), found
// through the optional-returning search or through one reused Match.
std::vector<std::string> find_all(const Regex& regex, std::string_view subject, bool reuse) {
  std::vector<std::string> found;
  auto record = [&](const Regex::Match& m) {
    found.push_back(std::to_string(m.start()) + ":" + std::to_string(m.end()) + ":" +
                    (m.matched(1) ? std::string(m.group(1)) : "-"));
    return m.end() > m.start() ? m.end() : m.end() + 1;
  };
  Regex::Match one;
  for (std::size_t pos = 0; pos <= subject.size();) {
    if (reuse) {
      if (!regex.search(subject, pos, one)) break;
      pos = record(one);
    } else {
      auto m = regex.search(subject, pos);
      if (!m) break;
      pos = record(*m);
    }
  }
  return found;
}

TEST(RegexTest, FindAllIsTheSameThroughEitherSearch) {
  struct Case {
    const char* pattern;
    std::uint32_t flags;
    std::string subject;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"(<\|(\d+)\.\d+\|>)", Regex::NONE, "<|1.5|>a<|22.25|>b<|x|>", {"0:7:1", "8:17:22"}},
      // Ill-formed bytes never match and never stop the scan.
      {R"((\w)\w*)", Regex::UNICODE, std::string("a\xff\xc3\xa9t\xc3(b\xed\xa0\x80" "c"),
       {"0:1:a", "2:5:\xc3\xa9", "7:8:b", "11:12:c"}},
      {"(x)?", Regex::NONE, "ab", {"0:0:-", "1:1:-", "2:2:-"}},
      {"(a)|b", Regex::NONE, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Regex regex(c.pattern, c.flags);
    EXPECT_EQ(find_all(regex, c.subject, false), c.want);
    EXPECT_EQ(find_all(regex, c.subject, true), c.want);
  }
}

TEST(RegexTest, AReusedMatchTakesTheShapeOfEachSearch) {
  Regex::Match match;
  ASSERT_TRUE(Regex("(a)(b)(c)").search("xabc", 0, match));
  EXPECT_EQ(match.group_count(), 3u);
  EXPECT_EQ(match.group(3), "c");
  ASSERT_TRUE(Regex("(d)").search("d", 0, match));
  EXPECT_EQ(match.group_count(), 1u);
  EXPECT_FALSE(match.matched(2));
  // No match leaves the last one as it was.
  EXPECT_FALSE(Regex("z").search("d", 0, match));
  EXPECT_EQ(match.group(1), "d");
  EXPECT_TRUE(Regex("x*").search(std::string_view(), 0, match));
  EXPECT_EQ(match.end(), 0u);
}

TEST(RegexTest, AStartPastTheEndIsAnError) {
  EXPECT_TRUE(Regex("x*").search("abc", 3));
  EXPECT_THROW(Regex("x*").search("abc", 4), RuntimeError);
  Regex::Match match;
  EXPECT_THROW(Regex("x*").search("abc", 4, match), RuntimeError);
}

TEST(RegexTest, BadPatternIsAValueError) { EXPECT_THROW(Regex("(unclosed"), ValueError); }

}  // namespace
}  // namespace quor::core

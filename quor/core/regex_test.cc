#include "quor/core/regex.h"

#include <gtest/gtest.h>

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

TEST(RegexTest, BadPatternIsAValueError) { EXPECT_THROW(Regex("(unclosed"), ValueError); }

}  // namespace
}  // namespace quor::core

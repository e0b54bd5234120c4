#include "quor/core/str_enum.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"

namespace quor::core {
namespace {

class Colour : public StrEnum<Colour> {
 public:
  static constexpr std::string_view enum_name = "Colour";
  static const Colour RED;
  static const Colour DARK_BLUE;
  static std::span<const Colour* const> members() {
    static constexpr const Colour* kMembers[] = {&RED, &DARK_BLUE};
    return kMembers;
  }

 private:
  using StrEnum::StrEnum;
};
inline constexpr Colour Colour::RED{"RED", "red"};
inline constexpr Colour Colour::DARK_BLUE{"DARK_BLUE", "dark-blue"};

class Paint : public StrEnum<Paint> {
 public:
  static constexpr std::string_view enum_name = "Paint";
  static const Paint RED;
  static std::span<const Paint* const> members() {
    static constexpr const Paint* kMembers[] = {&RED};
    return kMembers;
  }

 private:
  using StrEnum::StrEnum;
};
inline constexpr Paint Paint::RED{"PAINT_RED", "red"};

TEST(StrEnumTest, MemberIsItsText) {
  EXPECT_EQ(Colour::RED.value(), "red");
  EXPECT_EQ(Colour::DARK_BLUE.name(), "DARK_BLUE");
  EXPECT_TRUE(Colour::RED == "red");
  EXPECT_TRUE(std::string("red") == Colour::RED);
  EXPECT_FALSE(Colour::RED == "Red");
  EXPECT_FALSE(Colour::DARK_BLUE == "dark_blue");
  EXPECT_TRUE(Colour::RED != Colour::DARK_BLUE);
  EXPECT_EQ(Colour::DARK_BLUE.str(), "dark-blue");
  EXPECT_EQ(fmt::format("paint it {}", Colour::RED), "paint it red");
}

TEST(StrEnumTest, MembersOfDifferentEnumerationsWithOneValueAreEqual) {
  EXPECT_TRUE(Colour::RED == Paint::RED);
  EXPECT_FALSE(Colour::DARK_BLUE == Paint::RED);
}

TEST(StrEnumTest, ReprAndListForm) {
  EXPECT_EQ(Colour::RED.repr(), "<Colour.RED: 'red'>");
  EXPECT_EQ(Colour::members_repr(), "[<Colour.RED: 'red'>, <Colour.DARK_BLUE: 'dark-blue'>]");
}

TEST(StrEnumTest, FromValueIsExact) {
  EXPECT_EQ(&Colour::from_value("dark-blue"), &Colour::DARK_BLUE);
  EXPECT_TRUE(Colour::has_value("red"));
  EXPECT_FALSE(Colour::has_value("RED"));
  try {
    Colour::from_value("Red");
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "'Red' is not a valid Colour");
  }
}

TEST(StrEnumTest, TablesFindMembersByTextAndTextByMembers) {
  TextMap<int> by_text;
  by_text.emplace("red", 1);
  EXPECT_EQ(by_text.find(Colour::RED)->second, 1);
  EXPECT_EQ(by_text.count(Paint::RED), 1u);
  EXPECT_EQ(by_text.count(Colour::DARK_BLUE), 0u);

  std::unordered_map<Colour, int> by_member;
  by_member.emplace(Colour::DARK_BLUE, 2);
  EXPECT_EQ(std::hash<Colour>{}(Colour::RED), std::hash<std::string_view>{}("red"));
  EXPECT_EQ(by_member.at(Colour::from_value("dark-blue")), 2);
}

TEST(StrEnumTest, ValueHoldsTheText) {
  Value v = Colour::RED;
  ASSERT_TRUE(v.is_str());
  EXPECT_EQ(v.as_str(), "red");
  Mapping m{{"colour", Colour::DARK_BLUE}};
  EXPECT_EQ(m.at("colour").to_json(), Json("dark-blue"));
}

TEST(EnumArgTest, MemberAndTextWithOneValueAreOneArgument) {
  using Arg = EnumArg<Colour>;
  struct Case {
    Arg arg;
    std::string text;
    bool is_member;
    std::string repr;
  };
  const Case cases[] = {
      {Colour::RED, "red", true, "<Colour.RED: 'red'>"},
      {"red", "red", false, "'red'"},
      {std::string("dark-blue"), "dark-blue", false, "'dark-blue'"},
      {std::string_view("it's"), "it's", false, "\"it's\""},
      {Colour::DARK_BLUE, "dark-blue", true, "<Colour.DARK_BLUE: 'dark-blue'>"},
      {"", "", false, "''"},
  };
  TextMap<int> by_text{{"red", 1}, {"dark-blue", 2}, {"it's", 3}};
  std::unordered_map<Arg, std::string> by_arg;
  for (const Case& c : cases) by_arg.emplace(c.arg, c.repr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repr);
    EXPECT_EQ(c.arg.text(), c.text);
    EXPECT_EQ(c.arg.is_member(), c.is_member);
    EXPECT_EQ(c.arg.repr(), c.repr);
    EXPECT_EQ(fmt::format("<{}>", c.arg), "<" + c.text + ">");
    EXPECT_EQ(std::hash<Arg>{}(c.arg), std::hash<std::string_view>{}(c.text));
    EXPECT_EQ(by_text.count(c.arg.text()), c.text.empty() ? 0u : 1u);
    // The first form given for a text is the one the table keeps.
    EXPECT_EQ(by_arg.count(c.arg), 1u);
  }
  EXPECT_EQ(by_arg.size(), 4u);
  EXPECT_EQ(by_arg.at("red"), "<Colour.RED: 'red'>");
  EXPECT_EQ(by_arg.at(Colour::DARK_BLUE), "'dark-blue'");
}

TEST(EnumArgTest, ComparisonIsExactOnText) {
  using Arg = EnumArg<Colour>;
  EXPECT_TRUE(Arg(Colour::RED) == Arg("red"));
  EXPECT_TRUE(Arg("red") == Colour::RED);
  EXPECT_FALSE(Arg("RED") == Colour::RED);
  EXPECT_FALSE(Arg("dark_blue") == Colour::DARK_BLUE);
  EXPECT_TRUE(Arg("dark-blue") != Arg("red"));
  // A text need not name a member: unknown texts are kept for the messages.
  EXPECT_EQ(Arg("purple").repr(), "'purple'");
}

}  // namespace
}  // namespace quor::core

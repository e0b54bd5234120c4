#include "quor/core/parse_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// parse_json_value gives what Value::from_json gives for parse_json's tree.
TEST(ParseJson, ReadsJsonAsNlohmannDoes) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"object in order", R"({"b": 1, "a": [true, null, 2.5]})"},
      {"brackets in strings", R"({"t": "[[{{", "u": "]]}}"})"},
      {"escaped quotes", R"({"t": "say \"[\" ", "u": ["\\", "\\\"{"]})"},
      {"scalar", R"("just text")"},
      {"unicode escapes", R"(["\u00e9\ud83d\ude00"])"},
      {"512 levels", nested(MAX_JSON_DEPTH)},
      {"512 levels inside an object", "{\"a\": " + nested(MAX_JSON_DEPTH - 1) + "}"},
      {"deep brackets inside a string", "[\"" + std::string(100000, '[') + "\"]"},
      {"numbers of every kind", R"([-7, 18446744073709551615, 9223372036854775807, 2.5e-3])"},
      {"a repeated key keeps its place", R"({"a": 1, "b": {"c": []}, "a": [2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed, Json::parse(c.text));
    const std::optional<Value> value = parse_json_value(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, Value::from_json(parsed));
  }
}

TEST(ParseJson, TextThatIsNotJsonIsDiscarded) {
  for (const std::string text : {"", "{", "{\"a\": }", "[1, 2", "not json", "\"open string [[["}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_json(text).is_discarded());
    EXPECT_FALSE(parse_json_value(text).has_value());
  }
}

TEST(ParseJson, RefusesDeepNestingBeforeBuildingAnything) {
  // The shape that crashes ordered_json's parser: a deep member followed by
  // another member of the same object.
  const std::string hostile = "{\"a\": " + nested(200000) + ", \"b\": 1}";
  const std::vector<std::string> cases = {
      hostile,
      nested(MAX_JSON_DEPTH + 1),
      "{\"a\": " + nested(MAX_JSON_DEPTH) + "}",
      // Closed strings before the depth do not hide it; "\\" ends a string.
      "[\"\\\\\", " + nested(MAX_JSON_DEPTH) + "]",
      // Unbalanced deep text is refused as deep, not built.
      std::string(300000, '{'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    for (const auto& parse : {+[](std::string_view t) { parse_json(t); }, +[](std::string_view t) { parse_json_value(t); }}) {
      try {
        parse(text);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "the answer nests deeper than 512 levels");
      }
    }
  }
}

}  // namespace
}  // namespace quor::core

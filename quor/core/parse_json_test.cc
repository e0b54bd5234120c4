#include "quor/core/parse_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

std::optional<Value> parse_stream(std::string_view text, const JsonSelection& selection = {}) {
  std::istringstream in{std::string(text)};
  return parse_json_value(in, selection);
}

Value value_of(std::string_view text) { return *parse_json_value(text); }

JsonSelection members(std::initializer_list<const char*> keys) {
  JsonSelection selection;
  for (const char* key : keys) selection.member(key);
  return selection;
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
  struct Case {
    std::string text;
    bool read_as_a_stream;  // a stream's depth is met as it is parsed
  };
  const std::vector<Case> cases = {
      {hostile, true},
      {nested(MAX_JSON_DEPTH + 1), true},
      {"{\"a\": " + nested(MAX_JSON_DEPTH) + "}", true},
      // Closed strings before the depth do not hide it; "\\" ends a string.
      {"[\"\\\\\", " + nested(MAX_JSON_DEPTH) + "]", true},
      // Unbalanced deep text is refused as deep, not built (a stream stops
      // at the second bracket, which is no JSON).
      {std::string(300000, '{'), false},
  };
  for (const auto& [text, read_as_a_stream] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::vector<std::function<void(std::string_view)>> parses = {
        [](std::string_view t) { parse_json(t); },
        [](std::string_view t) { parse_json_value(t); },
        [](std::string_view t) { parse_json_value(t, members({"b"})); },
    };
    if (read_as_a_stream) {
      parses.emplace_back([](std::string_view t) { parse_stream(t); });
      // A member skipped unread still counts its depth.
      parses.emplace_back([](std::string_view t) { parse_stream(t, members({"b"})); });
    }
    for (const auto& parse : parses) {
      try {
        parse(text);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "the answer nests deeper than 512 levels");
      }
    }
  }
}

struct SelectionCase {
  const char* name;
  std::string text;
  std::function<JsonSelection()> selection;
  std::string want;
};

// What a selection keeps, read from text and from a stream alike.
TEST(ParseJsonSelection, KeepsOnlyWhatIsSelected) {
  auto first = [](std::size_t n, JsonSelection selection = {}) {
    selection.first(n);
    return selection;
  };
  const std::vector<SelectionCase> cases = {
      {"everything by default", R"({"a": 1, "b": {"c": [2, {"d": null}]}})", [] { return JsonSelection(); },
       R"({"a": 1, "b": {"c": [2, {"d": null}]}})"},
      {"named members in the answer's order", R"({"d": [3], "a": 1, "x": {"y": 2}, "b": {"c": 2}})",
       [] { return members({"b", "a"}); }, R"({"a": 1, "b": {"c": 2}})"},
      {"members of members",
       R"({"b": {"c": 2, "x": [1, {"y": "]]}"}]}, "z": "[[{", "q": "say \"{\" "})",
       [] { return JsonSelection().member("b", members({"c"})); }, R"({"b": {"c": 2}})"},
      {"lists apply it to each element, nested lists too",
       R"({"s": [{"t": "a", "u": 1}, {"u": 2}, 5, [{"t": "n", "v": [0]}]]})",
       [] { return JsonSelection().member("s", members({"t"})); }, R"({"s": [{"t": "a"}, {}, 5, [{"t": "n"}]]})"},
      {"a scalar stays", R"("x")", [] { return members({"a"}); }, R"("x")"},
      {"a missing member stays missing", R"({"b": 1})", [] { return members({"a"}); }, "{}"},
      {"the members not named kept whole beside them",
       R"({"x": {"y": [1, {"z": 2}]}, "s": [{"t": "a", "u": 1}], "n": null})",
       [] { return JsonSelection().member("s", members({"t"})).others(); },
       R"({"x": {"y": [1, {"z": 2}]}, "s": [{"t": "a"}], "n": null})"},
      {"a repeated key keeps its place", R"({"a": 1, "x": 2, "a": [3]})", [] { return members({"a"}); },
       R"({"a": [3]})"},
      {"the first elements of the selected list only",
       R"({"r": [[1, 2, 3], [4], [5]]})", [&] { return JsonSelection().member("r", first(2)); },
       R"({"r": [[1, 2, 3], [4]]})"},
      {"later elements of any kind are read past", R"([1, [2, [3]], {"a": [4]}, "x", null])",
       [&] { return first(1); }, "[1]"},
      {"none at all", "[1, 2]", [&] { return first(0); }, "[]"},
      {"first elements, each read by the members", R"([{"a": 1, "b": 2}, {"a": 3}, {"a": 4}])",
       [&] { return first(2, members({"a"})); }, R"([{"a": 1}, {"a": 3}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonSelection selection = c.selection();
    const std::optional<Value> from_text = parse_json_value(c.text, selection);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, value_of(c.want));
    const std::optional<Value> from_stream = parse_stream(c.text, selection);
    ASSERT_TRUE(from_stream.has_value());
    EXPECT_EQ(*from_stream, value_of(c.want));
  }
  // Text that is not JSON after the elements kept is still not JSON.
  EXPECT_FALSE(parse_json_value("[1, 2, }", first(1)).has_value());
  EXPECT_FALSE(parse_stream(R"({"a": 1, "b": [})", members({"a"})).has_value());
}

TEST(ParseJsonSelection, HandsTheElementsOfItsOwnListToASinkInOrder) {
  std::vector<Value> seen;
  JsonSelection segment = members({"t"});
  segment.each([&](Value element) { seen.push_back(std::move(element)); });
  JsonSelection keep = members({"n"});
  keep.member("s", segment);

  const std::string text = R"({"s": [{"t": "a", "u": 1}, [{"t": "n", "u": 2}, [3]], 4, null], "n": 1})";
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "text");
    seen.clear();
    const std::optional<Value> got = stream ? parse_stream(text, keep) : parse_json_value(text, keep);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, value_of(R"({"s": [], "n": 1})"));
    // A nested list is an element like any other, read by the members.
    EXPECT_EQ(Value(seen), value_of(R"([{"t": "a"}, [{"t": "n"}, [3]], 4, null])"));
  }

  // A selected value that is not a list stays in the tree.
  seen.clear();
  EXPECT_EQ(*parse_json_value(R"({"s": {"t": "a", "u": 1}})", keep), value_of(R"({"s": {"t": "a"}})"));
  EXPECT_TRUE(seen.empty());

  // Only the first elements reach the sink.
  segment.first(1);
  keep.member("s", segment);
  seen.clear();
  EXPECT_EQ(*parse_json_value(R"({"s": [{"t": "a"}, {"t": "b"}]})", keep), value_of(R"({"s": []})"));
  EXPECT_EQ(Value(seen), value_of(R"([{"t": "a"}])"));
}

// The sink runs as the text is read: its error ends the parse at once, even
// of text that would not have parsed.
TEST(ParseJsonSelection, ASinksErrorEndsTheParse) {
  JsonSelection keep;
  keep.each([](Value element) {
    if (element == Value(2)) throw RuntimeError("stop at 2");
  });
  for (bool stream : {false, true}) {
    try {
      stream ? parse_stream("[1, 2, 3, }", keep) : parse_json_value("[1, 2, 3, }", keep);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message(), "stop at 2");
    }
  }
}

// A stream's own failure (an inflater meeting bad data, say) reaches the
// caller as it is.
TEST(ParseJsonSelection, AStreamsErrorReachesTheCaller) {
  class Failing : public std::streambuf {
   protected:
    int_type underflow() override {
      if (served_) throw std::length_error("too large");
      served_ = true;
      setg(text_, text_, text_ + 4);
      return traits_type::to_int_type(text_[0]);
    }

   private:
    char text_[5] = "[1, ";
    bool served_ = false;
  } failing;
  std::istream in(&failing);
  EXPECT_THROW(parse_json_value(in), std::length_error);
}

}  // namespace
}  // namespace quor::core

#include "quor/core/lenient_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

struct Case {
  const char* name;
  std::string text;
  Json expected;
};

Value captions(std::initializer_list<const char*> items) {
  List list;
  for (const char* item : items) list.emplace_back(item);
  return Value(Mapping{{"captions", Value(std::move(list))}});
}

TEST(ParseLenientJson, ReadsWhatModelsAnswer) {
  const std::vector<Case> cases = {
      {"valid object", R"({"captions": ["a", "b"]})", Json::parse(R"({"captions": ["a", "b"]})")},
      {"closed fence", "```json\n{\"captions\": [\"a\", \"b\"]}\n```", Json::parse(R"({"captions": ["a", "b"]})")},
      {"unclosed fence", "```json\n{\"captions\": [\"a\", \"b\"]}\n", Json::parse(R"({"captions": ["a", "b"]})")},
      {"one-line fence", "```json{\"a\": 1}```", Json::parse(R"({"a": 1})")},
      {"prose around", "Sure! Here you go:\n{\"captions\": [\"a\"]}\nHope it helps.",
       Json::parse(R"({"captions": ["a"]})")},
      {"trailing commas", R"({"captions": ["a", "b",],})", Json::parse(R"({"captions": ["a", "b"]})")},
      {"missing commas", "{\"a\": 1\n\"b\": [1 2]}", Json::parse(R"({"a": 1, "b": [1, 2]})")},
      {"cut off in a text", R"({"captions": ["a", "b)", Json::parse(R"({"captions": ["a", "b"]})")},
      {"cut off after a key", R"({"captions": ["a"], "tot)", Json::parse(R"({"captions": ["a"]})")},
      {"cut off after a colon", R"({"a": 1, "b":)", Json::parse(R"({"a": 1, "b": null})")},
      {"the prompt's ellipsis line", "{\n\"captions\": [\n    \"a\",\n    \"b\",\n    ...\n]\n}",
       Json::parse(R"({"captions": ["a", "b"]})")},
      {"single quotes", "{'captions': ['it's red', 'b']}", Json::parse(R"({"captions": ["it's red", "b"]})")},
      {"unescaped inner quotes", R"({"a": "he said "hi" there"})", Json::parse(R"({"a": "he said \"hi\" there"})")},
      {"python literals", "{'a': True, 'b': None, 'c': False}", Json::parse(R"({"a": true, "b": null, "c": false})")},
      {"unquoted key and word", "{captions: [hello world, 2]}", Json::parse(R"({"captions": ["hello world", 2]})")},
      {"comments", "{ // note\n\"a\": /* x */ 1}", Json::parse(R"({"a": 1})")},
      {"escapes", R"({"a": "\u00e9\ud83d\ude00\n\"\\"})", Json::parse(R"({"a": "\u00e9\ud83d\ude00\n\"\\"})")},
      {"lone surrogate", R"(["\ud800"])", Json::parse(R"(["\ufffd"])")},
      {"list closed by its object's brace", R"({"a": [1, 2})", Json::parse(R"({"a": [1, 2]})")},
      {"object closed by its list's bracket", R"([{"a": 1], 2)", Json::parse(R"([{"a": 1}])")},
      {"numbers", "[0, -3, 2.5, 1e3, 99999999999999999999, 1st]",
       Json::parse(R"([0, -3, 2.5, 1000.0, 1e20, "1st"])")},
      {"bare array", R"(["a", "b"])", Json::parse(R"(["a", "b"])")},
      {"array in prose", "The captions are [\"a\"] as asked.", Json::parse(R"(["a"])")},
      {"scalar number", " 42 ", Json(42)},
      {"scalar text", R"("hello")", Json("hello")},
      {"scalar true", "true", Json(true)},
      {"scalar followed by an object", "5 captions: {\"n\": 5}", Json::parse(R"({"n": 5})")},
      {"fence without JSON, object after", "```text\nno json\n```\n{\"a\": 1}", Json::parse(R"({"a": 1})")},
      {"prose only", "I cannot caption this image.", Json("")},
      {"empty", "", Json("")},
      {"blank", " \n\t ", Json("")},
      {"empty object", "{}", Json::object()},
      {"duplicate keys keep the last", R"({"a": 1, "a": 2})", Json::parse(R"({"a": 2})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lenient_json(c.text).to_json(), c.expected);
  }
  EXPECT_EQ(parse_lenient_json("```json\n{\"captions\": [\"x\", \"y\"]}\n```"), captions({"x", "y"}));
}

// Braces around prose are no object; a member's missing colon, two texts'
// missing comma and typographic quotes are repaired as a JSON repairer does.
TEST(ParseLenientJson, TellsProseBracesFromObjectsAndRepairsMissingMarks) {
  const std::vector<Case> cases = {
      {"braces around a word", "The image shows a {red} car.", Json("")},
      {"braces alone", "{red}", Json("")},
      {"a key without a value", R"({"a"})", Json("")},
      {"only a placeholder", "{...}", Json("")},
      {"prose braces, then an object", R"(A {red} car. {"captions": ["a"]})", Json::parse(R"({"captions": ["a"]})")},
      {"a fenced hollow block, then an object", "```\n{red}\n```\n{\"a\": 1}", Json::parse(R"({"a": 1})")},
      {"blank braces stay an empty object", "{ , }", Json::object()},
      {"hollow braces inside an object stay", R"({"a": {red}})", Json::parse(R"({"a": {}})")},
      {"missing colon before a list", R"({"captions" ["a", "b"]})", Json::parse(R"({"captions": ["a", "b"]})")},
      {"missing colons before an object and a text", R"({"a" {"b" "c"}})", Json::parse(R"({"a": {"b": "c"}})")},
      {"missing comma between texts", R"(["a" "b"])", Json::parse(R"(["a", "b"])")},
      {"missing commas in a caption list", R"({"captions": ["a" "b" 'c' 'd']})",
       Json::parse(R"({"captions": ["a", "b", "c", "d"]})")},
      {"missing comma between members", R"({"a": "x" "b": 1})", Json::parse(R"({"a": "x", "b": 1})")},
      {"typographic quotes", "{\u201Ccaptions\u201D: [\u201Ca\u201D, \u201Cb \u2013 c\u201D]}",
       Json::parse(R"({"captions": ["a", "b \u2013 c"]})")},
      {"typographic quotes inside a text stay", "{\"a\": \"he said \u201Chi\u201D\"}",
       Json::parse(R"({"a": "he said \u201Chi\u201D"})")},
      {"a typographic text alone", "\u201Chello\u201D", Json("hello")},
      {"below the double range", "[1e-400, -1e-400]", Json::parse("[0.0, -0.0]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lenient_json(c.text).to_json(), c.expected);
  }
  const Value huge = parse_lenient_json("[1e400, -1e400]");
  EXPECT_EQ(huge, Value(List{Value(INFINITY), Value(-INFINITY)}));
}

TEST(ParseLenientJson, KeepsKeyOrder) {
  Value v = parse_lenient_json(R"({"z": 1, "a": 2, "m": 3})");
  EXPECT_EQ(v.as_mapping().keys(), (std::vector<std::string>{"z", "a", "m"}));
}

TEST(ParseLenientJson, CapsNesting) {
  std::string ok(MAX_JSON_DEPTH, '[');
  EXPECT_TRUE(parse_lenient_json(ok).is_list());
  for (const std::string& deep :
       {std::string(MAX_JSON_DEPTH + 1, '['), std::string(100000, '['), std::string(100000, '{')}) {
    EXPECT_THROW(parse_lenient_json(deep), ValueError);
  }
  // Closed deep nesting within the cap reads back whole.
  std::string nested = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  Value v = parse_lenient_json(nested);
  std::size_t depth = 0;
  for (const Value* cur = &v; cur->is_list() && !cur->as_list().empty(); cur = &cur->as_list()[0]) ++depth;
  EXPECT_EQ(depth, MAX_JSON_DEPTH - 1);
}

}  // namespace
}  // namespace quor::core

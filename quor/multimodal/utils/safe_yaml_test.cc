#include "quor/multimodal/utils/safe_yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quor::multimodal::utils {
namespace {

struct Case {
  const char* text;
  core::Json expected;
};

TEST(SafeLoadYaml, BuildsPlainDataByTheCoreSchema) {
  const std::vector<Case> cases = {
      {"key: value", core::Json::parse(R"({"key": "value"})")},
      {"{\"a\": 1, \"b\": [true, null]}", core::Json::parse(R"({"a": 1, "b": [true, null]})")},
      {"- 1\n- -2\n- 0x1F\n- 0o17\n- +3", core::Json::parse("[1, -2, 31, 15, 3]")},
      {"[1.5, .5, 1e3, -2.0]", core::Json::parse("[1.5, 0.5, 1000.0, -2.0]")},
      {"[~, null, Null, NULL, '', \"null\"]", core::Json::parse(R"([null, null, null, null, "", "null"])")},
      {"[true, True, TRUE, false, yes, no, on, off]",
       core::Json::parse(R"([true, true, true, false, "yes", "no", "on", "off"])")},
      {"[9223372036854775807, -9223372036854775808, 9223372036854775808]",
       core::Json::parse(R"([9223372036854775807, -9223372036854775808, "9223372036854775808"])")},
      {"[2001-12-14, 1_000, 0b101, '1', \"2\"]", core::Json::parse(R"(["2001-12-14", "1_000", "0b101", "1", "2"])")},
      {"1: one\ntrue: yes\nnull: x", core::Json::parse(R"({"1": "one", "true": "yes", "null": "x"})")},
      {"a: 1\na: 2", core::Json::parse(R"({"a": 2})")},
      {"base: &b {x: 1}\ncopy: *b", core::Json::parse(R"({"base": {"x": 1}, "copy": {"x": 1}})")},
      {"!!str 12", core::Json("12")},
      {"!!int '12'", core::Json(12)},
      {"text: |\n  line one\n  line two\n", core::Json::parse(R"({"text": "line one\nline two\n"})")},
      {"", core::Json(nullptr)},
      {"# only a comment", core::Json(nullptr)},
      {"plain sentence without a colon", core::Json("plain sentence without a colon")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(safe_load_yaml(c.text).to_json(), c.expected);
  }
  core::Value special = safe_load_yaml("[.inf, -.Inf, .nan, 1e999, 1e-999]");
  const core::List& list = special.as_list();
  EXPECT_TRUE(std::isinf(list[0].as_float()) && list[0].as_float() > 0);
  EXPECT_TRUE(std::isinf(list[1].as_float()) && list[1].as_float() < 0);
  EXPECT_TRUE(std::isnan(list[2].as_float()));
  EXPECT_TRUE(std::isinf(list[3].as_float()));
  EXPECT_EQ(list[4].as_float(), 0.0);
}

TEST(SafeLoadYaml, RefusesWhatIsNotPlainData) {
  for (const char* text : {
           "a: [1, 2",                          // unbalanced flow
           "!!python/object:os.system {}",      // a constructor tag
           "!custom 1",                         // an unknown local tag
           "!!int abc",                         // a standard tag that does not fit
           "? [a, b]\n: c",                     // a key that is not text
           "a: *missing",                       // an undefined alias
           "a: 1\n---\nb: 2",                   // two documents
       }) {
    SCOPED_TRACE(text);
    EXPECT_THROW(safe_load_yaml(text), YAMLError);
  }
}

TEST(SafeLoadYaml, CapsInputDepthAndExpandedNodes) {
  const YamlLimits limits;
  // Each level aliases the previous one nine times: 9^9 nodes once expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  std::string deep_flow = std::string(limits.max_depth + 1, '[') + std::string(limits.max_depth + 1, ']');
  std::string within = std::string(limits.max_depth, '[') + std::string(limits.max_depth, ']');
  std::string deep_block;
  for (std::size_t i = 0; i <= limits.max_depth; ++i) deep_block += std::string(i, ' ') + "k:\n";
  // An alias that would push a deep anchor past the depth limit.
  std::string deep_alias = "a: &d " + std::string(200, '[') + std::string(200, ']') + "\nb: " +
                           std::string(100, '[') + "*d" + std::string(100, ']');

  for (const std::string& text : {bomb, deep_flow, deep_block, deep_alias}) {
    EXPECT_THROW(safe_load_yaml(text), YAMLError);
  }
  EXPECT_TRUE(safe_load_yaml(within).is_list());
  EXPECT_THROW(safe_load_yaml(std::string(limits.max_input_bytes + 1, ' ')), YAMLError);
  // Aliases within the limit expand into full copies.
  std::string small = "a: &a [x, x, x]\nb: &b [*a, *a, *a]\nc: [*b, *b]";
  EXPECT_EQ(safe_load_yaml(small).as_mapping().at("c").as_list()[1].as_list()[2].as_list().size(), 3u);
  EXPECT_THROW(safe_load_yaml("[1, 2, 3]", YamlLimits{.max_nodes = 3}), YAMLError);
  EXPECT_EQ(safe_load_yaml("[1, 2]", YamlLimits{.max_nodes = 3}).as_list().size(), 2u);
}

}  // namespace
}  // namespace quor::multimodal::utils

#include "quor/multimodal/utils/api_utils.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quor::multimodal::utils {
namespace {

using core::List;
using core::Mapping;
using core::Value;

TEST(SafeKeys, HoldTheLowerCaseWhitelists) {
  EXPECT_EQ(SAFE_KEYS.size(), 16u);
  EXPECT_EQ(SNOWFLAKE_SESSION_SAFE_KEYS.size(), 15u);
  for (const char* key : {"config", "model_id", "route_mapping", "output_parser_type"}) {
    EXPECT_TRUE(SAFE_KEYS.contains(key)) << key;
  }
  for (const auto* set : {&SAFE_KEYS, &SNOWFLAKE_SESSION_SAFE_KEYS}) {
    for (const auto& key : *set) {
      for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << key;
    }
  }
  EXPECT_FALSE(SAFE_KEYS.contains("account"));  // the session keys are not merged in
  EXPECT_EQ(REDACTED, "REDACTED");
}

TEST(RedactSensitiveData, MasksEveryValueWhoseKeyIsNotWhitelisted) {
  const Value input = Mapping{{"model_id", "openai/gpt-4o"}, {"api_key", "sk-live-123"}};
  const Value copy = input;
  EXPECT_EQ(redact_sensitive_data(input),
            Value(Mapping{{"model_id", "openai/gpt-4o"}, {"api_key", "REDACTED"}}));
  EXPECT_EQ(input, copy);  // the caller's data is untouched
}

TEST(RedactSensitiveData, TableOfMappingCases) {
  struct Case {
    const char* name;
    Value input;
    Value expected;
  };
  const Case cases[] = {
      {"key case is ignored and kept",
       Mapping{{"MODEL_ID", "m"}, {"Model", "x"}, {"API_KEY", "s"}},
       Mapping{{"MODEL_ID", "m"}, {"Model", "x"}, {"API_KEY", "REDACTED"}}},
      {"nested mapping under a whitelisted key keeps only its own whitelisted keys",
       Mapping{{"config", Mapping{{"model", "gpt"}, {"password", "p"}}}},
       Mapping{{"config", Mapping{{"model", "gpt"}, {"password", "REDACTED"}}}}},
      {"nested mapping under another key is masked whole",
       Mapping{{"credentials", Mapping{{"model", "gpt"}}}}, Mapping{{"credentials", "REDACTED"}}},
      {"null under an unknown key is masked, under a whitelisted key kept",
       Mapping{{"token", nullptr}, {"preset", nullptr}},
       Mapping{{"token", "REDACTED"}, {"preset", nullptr}}},
      {"lists under a whitelisted key are entered",
       Mapping{{"route_mapping",
                List{Mapping{{"modality", "image"}, {"secret", 1}}, Mapping{{"x", List{}}}}}},
       Mapping{{"route_mapping",
                List{Mapping{{"modality", "image"}, {"secret", "REDACTED"}},
                     Mapping{{"x", "REDACTED"}}}}}},
      {"numbers, booleans and lists under unknown keys are masked",
       Mapping{{"n", 1}, {"b", true}, {"l", List{1, 2}}, {"batch_size", 8}},
       Mapping{{"n", "REDACTED"}, {"b", "REDACTED"}, {"l", "REDACTED"}, {"batch_size", 8}}},
      {"order is the input's",
       Mapping{{"z", 1}, {"model", 2}, {"a", 3}},
       Mapping{{"z", "REDACTED"}, {"model", 2}, {"a", "REDACTED"}}},
      {"top-level list of mappings",
       List{Mapping{{"model", "m"}, {"key", "k"}}, "text", 3},
       List{Mapping{{"model", "m"}, {"key", "REDACTED"}}, "text", 3}},
      {"scalars pass unchanged", "password=hunter2", "password=hunter2"},
      {"numbers pass unchanged", 42, 42},
      {"null passes unchanged", nullptr, nullptr},
      {"empty mapping", Mapping{}, Mapping{}},
      {"empty list", List{}, List{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive_data(c.input), c.expected);
  }
}

TEST(RedactSensitiveData, LeavesOtherValuesAsTheSameObject) {
  auto record = std::make_shared<std::string>("opaque");
  const core::Bytes bytes("payload");
  const Value input = Mapping{{"config", Value::object(record, "Record")}, {"model", bytes}};
  const Value out = redact_sensitive_data(input);
  EXPECT_EQ(out.as_mapping().at("config").as<std::string>(), record);
  EXPECT_TRUE(out.as_mapping().at("model").as_bytes().same_storage(bytes));
}

TEST(RedactSensitiveData, GivenWhitelistReplacesTheDefault) {
  const Value input = Mapping{{"account", "acme"}, {"warehouse", "wh"},   {"host", "h"},
                              {"model_id", "m"},   {"password", "p"},     {"Role", "admin"}};
  EXPECT_EQ(redact_sensitive_data(input, SNOWFLAKE_SESSION_SAFE_KEYS),
            Value(Mapping{{"account", "acme"}, {"warehouse", "wh"}, {"host", "h"},
                          {"model_id", "REDACTED"}, {"password", "REDACTED"}, {"Role", "admin"}}));

  const KeySet none;
  EXPECT_EQ(redact_sensitive_data(Mapping{{"model", 1}, {"config", Mapping{}}}, none),
            Value(Mapping{{"model", "REDACTED"}, {"config", "REDACTED"}}));

  const KeySet upper = {"Model"};  // members must be lower case to match at all
  EXPECT_EQ(redact_sensitive_data(Mapping{{"Model", 1}, {"model", 2}}, upper),
            Value(Mapping{{"Model", "REDACTED"}, {"model", "REDACTED"}}));
}

TEST(RedactSensitiveData, KeysAreLowerCasedByUnicodeRules) {
  const KeySet keys = {"clé", "οδος"};
  EXPECT_EQ(redact_sensitive_data(Mapping{{"CLÉ", 1}, {"Clé", 2}, {"CLE", 3}, {"ΟΔΟΣ", 4}}, keys),
            Value(Mapping{{"CLÉ", 1}, {"Clé", 2}, {"CLE", "REDACTED"}, {"ΟΔΟΣ", 4}}));
}

TEST(RedactSensitiveData, LongKeysAreComparedWhole) {
  const std::string long_key(100, 'k');
  const std::string long_upper(100, 'K');
  const KeySet keys = {long_key};
  EXPECT_EQ(redact_sensitive_data(Mapping{{long_upper, 1}, {long_key + "x", 2}}, keys),
            Value(Mapping{{long_upper, 1}, {long_key + "x", "REDACTED"}}));
}

TEST(RedactSensitiveData, DeepNestingUnderWhitelistedKeys) {
  Value deep = Mapping{{"secret", "s"}};
  for (int i = 0; i < 200; ++i) deep = Mapping{{"config", List{deep}}};
  Value expected = Mapping{{"secret", "REDACTED"}};
  for (int i = 0; i < 200; ++i) expected = Mapping{{"config", List{expected}}};
  EXPECT_EQ(redact_sensitive_data(deep), expected);
}

}  // namespace
}  // namespace quor::multimodal::utils

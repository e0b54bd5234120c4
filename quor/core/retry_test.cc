#include "quor/core/retry.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

TEST(RetryConfigTest, Defaults) {
  RetryConfig config;
  EXPECT_EQ(config.max_retries, 3);
  EXPECT_EQ(config.max_attempts(), 4);
  EXPECT_FALSE(config.timeout.has_value());
  EXPECT_EQ(RetryConfig::from_mapping({}), config);
}

struct MappingCase {
  const char* label;
  Mapping options;
  int max_retries;
  std::optional<double> timeout;
};

TEST(RetryConfigTest, FromMappingTable) {
  const MappingCase cases[] = {
      {"retries and timeout", {{"max_retries", 3}, {"timeout", 300}}, 3, 300.0},
      {"attempts count the first try", {{"max_attempts", 2}, {"timeout", 300}}, 1, 300.0},
      {"one attempt means no retry", {{"max_attempts", 1}}, 0, std::nullopt},
      {"zero retries", {{"max_retries", 0}}, 0, std::nullopt},
      {"fractional timeout", {{"timeout", 1.5}}, 3, 1.5},
      {"None timeout means no limit", {{"timeout", nullptr}}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    RetryConfig config = RetryConfig::from_mapping(c.options);
    EXPECT_EQ(config.max_retries, c.max_retries) << c.label;
    EXPECT_EQ(config.timeout, c.timeout) << c.label;
  }
}

TEST(RetryConfigTest, BackoffOptions) {
  RetryConfig config = RetryConfig::from_mapping(
      {{"base_delay", 0.5}, {"max_delay", 3}, {"jitter", false}});
  EXPECT_DOUBLE_EQ(config.backoff_delay(1, 0.9), 0.5);
  EXPECT_DOUBLE_EQ(config.backoff_delay(2, 0.9), 1.0);
  EXPECT_DOUBLE_EQ(config.backoff_delay(3, 0.9), 2.0);
  EXPECT_DOUBLE_EQ(config.backoff_delay(4, 0.9), 3.0);  // capped
  EXPECT_DOUBLE_EQ(config.backoff_delay(1000, 0.9), 3.0);
  config.jitter = true;
  EXPECT_DOUBLE_EQ(config.backoff_delay(2, 0.0), 0.5);
  EXPECT_DOUBLE_EQ(config.backoff_delay(2, 1.0), 1.0);
}

struct RejectCase {
  const char* label;
  Mapping options;
  std::vector<std::string> named;  // texts the message must contain
};

TEST(RetryConfigTest, RejectsBadOptionsNamingThem) {
  const RejectCase cases[] = {
      {"unknown key", {{"max_retries", 1}, {"retries", 2}}, {"'retries'"}},
      {"two unknown keys", {{"wait", 1}, {"backoff", 2}}, {"'wait'", "'backoff'"}},
      {"negative retries", {{"max_retries", -1}}, {"max_retries", "-1"}},
      {"zero attempts", {{"max_attempts", 0}}, {"max_attempts"}},
      {"negative timeout", {{"timeout", -5}}, {"timeout"}},
      {"zero timeout", {{"timeout", 0}}, {"timeout"}},
      {"text timeout", {{"timeout", "300"}}, {"timeout", "str"}},
      {"float retries", {{"max_retries", 2.0}}, {"max_retries", "float"}},
      {"bool retries", {{"max_retries", true}}, {"max_retries", "bool"}},
      {"negative delay", {{"base_delay", -0.1}}, {"base_delay"}},
      {"jitter not bool", {{"jitter", 1}}, {"jitter"}},
      {"both counts", {{"max_retries", 1}, {"max_attempts", 2}}, {"max_retries", "max_attempts"}},
  };
  for (const auto& c : cases) {
    try {
      RetryConfig::from_mapping(c.options);
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const ValueError& e) {
      for (const auto& part : c.named)
        EXPECT_NE(e.message().find(part), std::string::npos) << c.label << ": " << e.message();
    }
  }
}

TEST(RetryConfigTest, TravelsInsideAConfigMappingAsObjectOrMapping) {
  RetryConfig original{.max_retries = 5, .timeout = 60.0};
  Mapping config{{"retry_config", original.to_value()}};
  const Value& stored = config.at("retry_config");
  EXPECT_EQ(stored.type_name(), "RetryConfig");
  EXPECT_TRUE(stored.is<RetryConfig>());
  EXPECT_EQ(RetryConfig::from_value(stored), original);

  Value as_mapping(original.to_mapping());
  EXPECT_EQ(RetryConfig::from_value(as_mapping), original);
  EXPECT_EQ(RetryConfig::from_value(Value(Mapping{{"max_attempts", 2}, {"timeout", 300}})).max_retries, 1);

  EXPECT_THROW(RetryConfig::from_value(Value("3 retries")), TypeError);
  EXPECT_THROW(RetryConfig::from_value(Value(nullptr)), TypeError);
}

}  // namespace
}  // namespace quor::core

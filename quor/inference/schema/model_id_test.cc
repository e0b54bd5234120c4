#include "quor/inference/schema/model_id.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::inference {
namespace {

struct ParseCase {
  std::string text;
  std::string provider;
  std::optional<std::string> path;
  std::string name;
  std::string round_trip;
};

class ModelIdParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ModelIdParseTest, SplitsIntoProviderPathAndName) {
  const auto& c = GetParam();
  auto id = ModelId::from_string(c.text);
  EXPECT_EQ(id.provider, c.provider);
  EXPECT_EQ(id.path, c.path);
  EXPECT_EQ(id.name, c.name);
  EXPECT_EQ(id.to_string(), c.round_trip);
  EXPECT_EQ(ModelId::from_string(id.to_string()), id);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ModelIdParseTest,
    ::testing::Values(
        ParseCase{"google/gemini-2.5-flash", "google", std::nullopt, "gemini-2.5-flash", "google/gemini-2.5-flash"},
        ParseCase{"openai/gpt-4o-mini", "openai", std::nullopt, "gpt-4o-mini", "openai/gpt-4o-mini"},
        ParseCase{"openai/org/model", "openai", std::nullopt, "org/model", "openai/org/model"},
        ParseCase{"openai-chat-completions/https://router.example.com/api/v1:qwen/qwen-2.5-vl-7b-instruct",
                  "openai-chat-completions", "https://router.example.com/api/v1", "qwen/qwen-2.5-vl-7b-instruct",
                  "openai-chat-completions/https://router.example.com/api/v1:qwen/qwen-2.5-vl-7b-instruct"},
        ParseCase{"openai-chat-completions/http://127.0.0.1:8080/v1//:m", "openai-chat-completions",
                  "http://127.0.0.1:8080/v1", "m", "openai-chat-completions/http://127.0.0.1:8080/v1:m"},
        ParseCase{"openai/http://localhost:8000:gpt-4o", "openai", "http://localhost:8000", "gpt-4o",
                  "openai/http://localhost:8000:gpt-4o"},
        ParseCase{"openai-chat-completions/gpt-4o", "openai-chat-completions", std::nullopt, "gpt-4o",
                  "openai-chat-completions/gpt-4o"}));

class ModelIdRejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ModelIdRejectTest, IsAValueErrorNamingTheText) {
  try {
    ModelId::from_string(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const core::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid model id '" + GetParam() + "'"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Bad, ModelIdRejectTest,
                         ::testing::Values("gemini-2.5-flash", "", "google/", "prosa/v2", "Google/gemini",
                                           "openai-chat-completions/https://host/v1:",
                                           "openai-chat-completions/https://host",
                                           "openai-chat-completions/https://host:8080/v1",
                                           "openai-chat-completions/ftp://host/v1:m",
                                           "openai-chat-completions/https:///v1:m",
                                           "google/https://host/v1:gemini"));

TEST(ModelIdTest, PasswordsInBaseUrlsNeverShowInErrors) {
  for (std::string text : {"openai-chat-completions/https://user:hunter2@host/v1:",
                           "google/https://user:hunter2@host/v1:gemini",
                           "openai/ftp://user:hunter2@host/v1:m"}) {
    try {
      ModelId::from_string(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("://host/v1"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(redacted_model_id("openai/https://user:hunter2@host/v1:m"), "openai/https://host/v1:m");
  EXPECT_EQ(redacted_model_id("google/gemini-2.5-flash"), "google/gemini-2.5-flash");
}

TEST(ModelIdTest, UnknownProviderListsTheSupportedOnes) {
  try {
    ModelId::from_string("anthropic/claude");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid model id 'anthropic/claude': unknown provider 'anthropic'; supported providers: "
              "'google', 'openai', 'openai-chat-completions', 'twelvelabs'");
  }
}

TEST(ModelIdTest, DirectConstructionIsUnchecked) {
  ModelId id{.provider = "prosa", .path = std::nullopt, .name = "v2"};
  EXPECT_EQ(id.to_string(), "prosa/v2");
  ModelId with_path{.provider = "qwen", .path = "http://h/v1", .name = "Qwen/Qwen3-ASR-1.7B"};
  EXPECT_EQ(with_path.to_string(), "qwen/http://h/v1:Qwen/Qwen3-ASR-1.7B");
}

}  // namespace
}  // namespace quor::inference

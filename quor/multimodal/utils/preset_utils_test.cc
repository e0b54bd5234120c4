#include "quor/multimodal/utils/preset_utils.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::multimodal::utils {
namespace {

using inference::ModelId;

TEST(ParseModelMetadata, AcceptedIdsAreTheInferenceLibrarysParse) {
  for (const char* id : {"google/gemini-2.5-flash", "openai/gpt-4o-mini",
                         "openai-chat-completions/http://127.0.0.1:8000/v1:Qwen/Qwen3-ASR-1.7B"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parse_model_metadata(id), ModelId::from_string(id));
  }
  const ModelId parsed = parse_model_metadata("google/gemini-2.5-flash");
  EXPECT_EQ(parsed.provider, "google");
  EXPECT_EQ(parsed.path, std::nullopt);
  EXPECT_EQ(parsed.name, "gemini-2.5-flash");
}

TEST(ParseModelMetadata, RejectedIdsAreSplitHere) {
  struct Case {
    const char* id;
    ModelId expected;
  };
  const Case cases[] = {
      {"prosa/v2", {"prosa", std::nullopt, "v2"}},
      {"custom/org/model", {"custom", std::nullopt, "org/model"}},  // only the first "/" splits
      {"qwen/http://127.0.0.1:8000/v1:Qwen/Qwen3-ASR-1.7B",
       {"qwen", "http://127.0.0.1:8000/v1", "Qwen/Qwen3-ASR-1.7B"}},  // scheme and port stay
      {"qwen/https://asr.example/v1///:model", {"qwen", "https://asr.example/v1", "model"}},
      {"qwen/http://h/v1:model:free", {"qwen", "http://h/v1:model", "free"}},  // last ":" splits
      {"qwen/:model", {"qwen", "", "model"}},
      {"prosa/", {"prosa", std::nullopt, ""}},  // nothing is validated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_THROW(ModelId::from_string(c.id), core::ValueError);  // the case reaches the fallback
    EXPECT_EQ(parse_model_metadata(c.id), c.expected);
  }
}

TEST(ParseModelMetadata, RejectedIdWithoutSlashIsAValueError) {
  for (const char* id : {"gpt-4o", ""}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(parse_model_metadata(id), core::ValueError);
  }
}

}  // namespace
}  // namespace quor::multimodal::utils

namespace quor::multimodal::utils {
namespace {

core::RetryConfig retry_of(const core::Mapping& options) {
  return core::RetryConfig::from_value(options.at("config").as_mapping().at("retry_config"));
}

TEST(LMInvokerDefaults, FillAMissingModelAndRetrySettingOnACopy) {
  const core::Mapping given = {{"credentials", "k"}};
  core::Mapping filled = with_lm_invoker_defaults(given, "google/m");
  EXPECT_EQ(given, (core::Mapping{{"credentials", "k"}}));
  EXPECT_EQ(filled.keys(), (std::vector<std::string>{"credentials", "model_id", "config"}));
  EXPECT_EQ(filled.at("model_id"), "google/m");
  EXPECT_EQ(retry_of(filled), default_preset_retry_config());
  EXPECT_EQ(default_preset_retry_config().timeout, 300.0);
  EXPECT_EQ(default_preset_retry_config().max_retries, 3);
}

TEST(LMInvokerDefaults, KeepWhatTheCallerSet) {
  core::RetryConfig own;
  own.max_retries = 0;
  const core::Mapping given = {{"model_id", nullptr},
                               {"config", core::Mapping{{"base_url", "http://x"}, {"retry_config", own.to_value()}}}};
  core::Mapping filled = with_lm_invoker_defaults(given, "google/m");
  EXPECT_TRUE(filled.at("model_id").is_none());
  EXPECT_EQ(retry_of(filled), own);
  EXPECT_EQ(filled.at("config").as_mapping().at("base_url"), "http://x");
}

TEST(LMInvokerDefaults, ReplaceANullOrEmptyRetrySettingInsideTheCallersConfig) {
  for (const core::Value& empty : {core::Value(), core::Value(core::Mapping{})}) {
    core::Mapping filled =
        with_lm_invoker_defaults({{"config", core::Mapping{{"retry_config", empty}, {"base_url", "http://x"}}}}, "m/x");
    EXPECT_EQ(filled.at("config").as_mapping().keys(), (std::vector<std::string>{"retry_config", "base_url"}));
    EXPECT_EQ(retry_of(filled), default_preset_retry_config());
  }
}

TEST(LMInvokerDefaults, AConfigThatIsNoMappingIsATypeError) {
  for (const core::Value& config : {core::Value(), core::Value("fast"), core::Value(core::List{})}) {
    EXPECT_THROW(with_lm_invoker_defaults({{"config", config}}, "m/x"), core::TypeError) << config.type_name();
  }
}

}  // namespace
}  // namespace quor::multimodal::utils

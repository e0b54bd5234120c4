#include "quor/multimodal/builder/helper/resolve_transcript_approach.h"

#include <gtest/gtest.h>

namespace quor::multimodal::builder::helper {
namespace {

using A = ModalityConverterApproach;

TEST(ResolveTranscriptApproachTest, TablesListTheSevenOlderNamesInOrder) {
  const std::vector<std::string> legacy = {"gemini", "whisper", "prosa", "qwen", "google_cloud", "snowflake", "youtube"};
  EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL.keys(), legacy);
  EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_PROVIDERS.keys(), legacy);
  const std::vector<std::string> canonical = {"lm_based", "asr", "asr", "asr", "asr", "asr", "transcript_fetch"};
  for (std::size_t i = 0; i < legacy.size(); ++i) {
    EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL.entries[i].second.value(), canonical[i]);
    // Each older name implies the provider of its own name.
    EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_PROVIDERS.entries[i].second, legacy[i]);
  }
  for (const A* canonical_member : {&A::LM_BASED, &A::ASR, &A::TRANSCRIPT_FETCH}) {
    EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL.find(*canonical_member), nullptr);
    EXPECT_EQ(LEGACY_TRANSCRIPT_APPROACH_PROVIDERS.find(*canonical_member), nullptr);
  }
  EXPECT_EQ(DEFAULT_ASR_PROVIDER, "qwen");
  EXPECT_EQ(DEFAULT_LM_PROVIDER, "default");
  EXPECT_EQ(DEFAULT_TRANSCRIPT_FETCH_PROVIDER, "youtube");
}

TEST(ResolveTranscriptApproachTest, OlderNamesAreTheSameObjectsAndValues) {
  EXPECT_EQ(&LEGACY_TRANSCRIPT_APPROACH_PROVIDER_PRESETS, &LEGACY_TRANSCRIPT_APPROACH_PROVIDERS);
  EXPECT_EQ(DEFAULT_ASR_PROVIDER_PRESET, "qwen");
  EXPECT_EQ(DEFAULT_LM_PROVIDER_PRESET, "default");
  EXPECT_EQ(DEFAULT_TRANSCRIPT_FETCH_PROVIDER_PRESET, "youtube");
}

TEST(ResolveTranscriptApproachTest, ResolvesOlderNamesAndPassesEverythingElse) {
  struct Case {
    ApproachArg approach;
    std::optional<std::string> provider;
    std::string canonical;
    std::optional<std::string> effective;
    std::string canonical_repr;
  };
  const Case cases[] = {
      {A::WHISPER, std::nullopt, "asr", "whisper", A::ASR.repr()},
      {"whisper", std::nullopt, "asr", "whisper", A::ASR.repr()},
      {A::GEMINI, std::nullopt, "lm_based", "gemini", A::LM_BASED.repr()},
      {A::YOUTUBE, std::nullopt, "transcript_fetch", "youtube", A::TRANSCRIPT_FETCH.repr()},
      {A::SNOWFLAKE, std::nullopt, "asr", "snowflake", A::ASR.repr()},
      {A::GOOGLE_CLOUD, std::nullopt, "asr", "google_cloud", A::ASR.repr()},
      // An explicit provider wins, an empty one too.
      {A::GEMINI, "default", "lm_based", "default", A::LM_BASED.repr()},
      {A::GEMINI, "", "lm_based", "", A::LM_BASED.repr()},
      // Canonical approaches and unknown values come back as given.
      {A::ASR, std::nullopt, "asr", std::nullopt, A::ASR.repr()},
      {A::ASR, "prosa", "asr", "prosa", A::ASR.repr()},
      {A::LM_BASED, "gemini", "lm_based", "gemini", A::LM_BASED.repr()},
      {"transcript_fetch", "youtube", "transcript_fetch", "youtube", "'transcript_fetch'"},
      {"WHISPER", std::nullopt, "WHISPER", std::nullopt, "'WHISPER'"},
      {"carrier-pigeon", "x", "carrier-pigeon", "x", "'carrier-pigeon'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.approach.repr());
    const auto [approach, provider] = resolve_transcript_approach(c.approach, c.provider);
    EXPECT_EQ(approach.text(), c.canonical);
    EXPECT_EQ(approach.repr(), c.canonical_repr);
    EXPECT_EQ(provider, c.effective);
  }
}

}  // namespace
}  // namespace quor::multimodal::builder::helper

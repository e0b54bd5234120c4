#include "quor/multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor/core/text.h"
#include "quor/testing/env_guard.h"

namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset {
namespace {

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

TEST(TasmirTemplateTest, OneParagraphOpeningOnTheFileAndEndingInSixteenKeywords) {
  const std::string text(TASMIR_TRANSCRIBER_PROMPT_TEMPLATE);
  EXPECT_TRUE(core::starts_with(text, "Context: The following audio is from the file '{clean_filename}'."));
  EXPECT_EQ(core::template_fields(text), std::vector<std::string>{"clean_filename"});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("the client company"), std::string::npos);
  EXPECT_NE(text.find("its production machine"), std::string::npos);

  const std::vector<std::string> halves = split(text, "keywords: ");
  ASSERT_EQ(halves.size(), 2u);
  const std::vector<std::string> keywords = split(halves[1], ", ");
  EXPECT_EQ(keywords.size(), 16u);
  for (const char* term : {"support rail", "compacting disc", "feed air"})
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), term), keywords.end()) << term;
  int coded = 0;
  for (const auto& k : keywords) {
    EXPECT_EQ(core::py_strip(k), k);
    EXPECT_FALSE(k.empty());
    if (core::starts_with(k, "button ") || core::starts_with(k, "switch ")) ++coded;
  }
  EXPECT_GE(coded, 2);
  EXPECT_EQ(core::format_template(text, {{"clean_filename", core::Value("talk")}}).rfind(
                "Context: The following audio is from the file 'talk'.", 0),
            0u);
}

TEST(PresetEnvironmentTest, BothModelIdsAreReadOnceAtTheModulesFirstUse) {
  const std::optional<std::string> video = DEFAULT_VIDEO_CAPTIONING_MODEL_ID();
  const std::optional<std::string> transcriber = DEFAULT_TRANSCRIBER_MODEL_ID();
  ::quor::testing::ScopedEnv env{{{"DEFAULT_VIDEO_CAPTIONING_MODEL_ID", "google/changed-later"},
                                  {std::string(DEFAULT_TRANSCRIBER_MODEL_ID_ENV), "openai/changed-later"}}};
  EXPECT_EQ(DEFAULT_VIDEO_CAPTIONING_MODEL_ID(), video);
  EXPECT_EQ(DEFAULT_TRANSCRIBER_MODEL_ID(), transcriber);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::video_to_text::video_to_caption::hybrid_video_to_caption::preset

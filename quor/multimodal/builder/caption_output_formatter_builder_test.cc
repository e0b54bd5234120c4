#include "quor/multimodal/builder/caption_output_formatter_builder.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace quor::multimodal::builder {
namespace {

namespace formatter = modality_converter::image_to_text::image_to_caption::output_formatter;
using Strategy = CaptionOutputFormattingStrategy;

TEST(CaptionOutputFormatterBuilderTest, MemberOrTextGivesANewFormatterOfItsClass) {
  for (const FormattingStrategyArg& text : {FormattingStrategyArg(Strategy::TEXT), FormattingStrategyArg("text")}) {
    const CaptionOutputFormatterPtr a = build_caption_output_formatter(text);
    const CaptionOutputFormatterPtr b = build_caption_output_formatter(text);
    EXPECT_TRUE(std::dynamic_pointer_cast<formatter::FreeTextCaptionOutputFormatter>(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(a->format(R"({"captions": ["one"]})").tag, "captions");
  }
  for (const FormattingStrategyArg& structured :
       {FormattingStrategyArg(Strategy::STRUCTURED), FormattingStrategyArg("structured")}) {
    const CaptionOutputFormatterPtr f = build_caption_output_formatter(structured);
    EXPECT_TRUE(std::dynamic_pointer_cast<formatter::StructuredCaptionOutputFormatter>(f));
  }
  EXPECT_EQ(CAPTION_OUTPUT_FORMATTER_REGISTRY.keys(), (std::vector<std::string>{"text", "structured"}));
}

TEST(CaptionOutputFormatterBuilderTest, AnotherStrategyIsAValueErrorNamingIt) {
  for (const char* strategy : {"json", "TEXT", ""}) {
    try {
      build_caption_output_formatter(strategy);
      ADD_FAILURE() << "expected ValueError";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(e.message(), std::string("Invalid formatting strategy: ") + strategy);
    }
  }
}

}  // namespace
}  // namespace quor::multimodal::builder

#include "quor/multimodal/schema/ocr_result.h"

#include <gtest/gtest.h>

#include "quor/multimodal/schema/mermaid.h"

namespace quor::multimodal::schema {
namespace {

using core::List;
using core::Mapping;
using core::Value;

TEST(OcrResultTest, DefaultsAndUncheckedRanges) {
  OcrResult a = OcrResult::model_validate(Value(Mapping{{"text", "t"}}));
  OcrResult b = OcrResult::model_validate(Value(Mapping{{"text", "u"}}));
  a.lines.push_back("line");
  EXPECT_TRUE(b.lines.empty());
  EXPECT_FALSE(a.confidence.has_value());
  EXPECT_EQ(a.page_count, 1);

  OcrResult odd =
      OcrResult::model_validate(Value(Mapping{{"text", "t"}, {"confidence", 1.5}, {"page_count", 0}}));
  EXPECT_EQ(odd.confidence, 1.5);
  EXPECT_EQ(odd.page_count, 0);
}

TEST(OcrResultTest, RejectsWhatFitsNoType) {
  struct Case {
    Mapping input;
    const char* field;
  };
  const Case cases[] = {
      {Mapping{}, "text"},
      {Mapping{{"text", "t"}, {"page_count", "two"}}, "page_count"},
      {Mapping{{"text", "t"}, {"page_count", 1.5}}, "page_count"},
      {Mapping{{"text", "t"}, {"lines", List{Value(1)}}}, "lines"},
  };
  for (const auto& c : cases) {
    try {
      OcrResult::model_validate(Value(c.input));
      ADD_FAILURE() << c.field;
    } catch (const core::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc.at(0), c.field);
    }
  }
}

TEST(MermaidTest, KeepsItsFieldsAndDropsOtherOptions) {
  Mermaid m = Mermaid::model_validate(Value(Mapping{{"diagram_type", "flowchart"}, {"unrelated", 1}}));
  EXPECT_EQ(m.diagram_type, "flowchart");
  EXPECT_FALSE(m.context.has_value());
  EXPECT_EQ(m.model_dump(), (Mapping{{"diagram_type", "flowchart"}, {"context", nullptr}}));
  EXPECT_THROW(Mermaid::model_validate(Value(Mapping{{"context", 3}})), core::ValidationError);
}

}  // namespace
}  // namespace quor::multimodal::schema

#include "quor/multimodal/schema/caption_result.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::schema {
namespace {

using core::List;
using core::Mapping;
using core::Value;

TEST(CaptionResultTest, CaptionsInEachFormStayAsGiven) {
  const Value forms[] = {Value(""), Value(List{Value("a"), Value("b")}), Value(List{}),
                         Value(Mapping{{"title", "t"}, {"tags", List{Value(1), Value(nullptr)}}})};
  for (const Value& captions : forms) {
    CaptionResult r = CaptionResult::model_validate(Value(Mapping{{"captions", captions}}));
    EXPECT_EQ(r.captions, captions);
    EXPECT_EQ(r.text_one_liner, "not_given");
    EXPECT_TRUE(r.multimodal_context.empty());
    Mapping dumped = r.model_dump();
    EXPECT_EQ(dumped.size(), 10u);
    EXPECT_EQ(dumped.keys().back(), "captions");
    EXPECT_EQ(dumped.at("captions"), captions);
  }
}

TEST(CaptionResultTest, RejectsMissingOrMistypedCaptions) {
  struct Case {
    const char* label;
    Mapping input;
    std::vector<std::string> loc;
    std::string type;
  };
  const Case cases[] = {
      {"missing", Mapping{}, {"captions"}, "missing"},
      {"null", Mapping{{"captions", nullptr}}, {"captions"}, "union_type"},
      {"number", Mapping{{"captions", 3}}, {"captions"}, "union_type"},
      {"list_with_number",
       Mapping{{"captions", List{Value("a"), Value(2)}}},
       {"captions", "1"},
       "string_type"},
  };
  for (const auto& c : cases) {
    try {
      CaptionResult::model_validate(Value(c.input));
      ADD_FAILURE() << c.label;
    } catch (const core::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u) << c.label;
      EXPECT_EQ(e.errors()[0].loc, c.loc) << c.label;
      EXPECT_EQ(e.errors()[0].type, c.type) << c.label;
      EXPECT_EQ(e.title(), "CaptionResult");
    }
  }
}

TEST(CaptionResultTest, RunsTheCaptionNormalisersFirst) {
  testing::WarningCapture warnings;
  CaptionResult r = CaptionResult::model_validate(
      Value(Mapping{{"captions", List{Value("c")}}, {"image_one_liner", "a"}, {"language", nullptr}}));
  EXPECT_EQ(r.text_one_liner, "a");
  EXPECT_EQ(r.language, "not_given");
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_THROW(CaptionResult::model_validate(Value(Mapping{{"multimodal_context", "x"}})), core::TypeError)
      << "the context type error escapes before captions is looked at";
}

TEST(CaptionResultTest, OverlayOfCaptionFieldsIsAPlainCopy) {
  Caption context =
      Caption::model_validate(Value(Mapping{{"text_one_liner", "one"}, {"number_of_captions", 2}}));
  CaptionResult r = CaptionResult::model_validate(Value(Mapping{{"captions", List{Value("x")}}}));
  Mapping overlay = context.model_dump({.exclude = {"multimodal_context"}});
  CaptionResult merged = r.model_copy(overlay);
  EXPECT_EQ(merged.text_one_liner, "one");
  EXPECT_EQ(merged.number_of_captions, 2);
  EXPECT_EQ(merged.captions, Value(List{Value("x")}));
  // A copy applies no constraint: what a formatter overlays is kept as given.
  EXPECT_EQ(r.model_copy({{"number_of_captions", 0}}).number_of_captions, 0);
}

}  // namespace
}  // namespace quor::multimodal::schema

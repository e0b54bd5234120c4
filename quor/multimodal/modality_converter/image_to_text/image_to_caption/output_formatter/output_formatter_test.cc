#include "quor/multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "quor/core/logging.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter {
namespace {

const schema::CaptionResult& caption_result(const schema::TextResult& r) {
  auto record = r.metadata.as<schema::CaptionResult>();
  if (!record) throw std::runtime_error("metadata is not a CaptionResult");
  return *record;
}

struct FreeTextCase {
  const char* name;
  std::string reply;
  core::Options options;
  std::string result;
  core::Json captions;  // a list, or "" for the fallback
  bool warns;
};

TEST(FreeTextCaptionOutputFormatter, ReadsCaptionListsAndFallsBackOnTheRest) {
  const std::vector<FreeTextCase> cases = {
      {"blanks and repeats dropped", R"({"captions": ["A cat", "  A cat ", "", "   ", "A dog"]})", {}, "A cat\nA dog",
       core::Json::parse(R"(["A cat", "A dog"])"), false},
      {"letter case kept apart", R"({"captions": ["a cat", "A cat"]})", {}, "a cat\nA cat",
       core::Json::parse(R"(["a cat", "A cat"])"), false},
      {"fenced with the ellipsis line", "```json\n{\n\"captions\": [\n\"one\",\n\"two\",\n...\n]\n}\n```", {},
       "one\ntwo", core::Json::parse(R"(["one", "two"])"), false},
      {"member missing", R"({"other": ["x"]})", {}, "", core::Json::array(), false},
      {"member in another case", R"({"Captions": ["x"]})", {}, "", core::Json::array(), false},
      {"member null", R"({"captions": null})", {}, "", core::Json::array(), false},
      {"member empty list", R"({"captions": []})", {}, "", core::Json::array(), false},
      {"member false", R"({"captions": false})", {}, "", core::Json::array(), false},
      {"member zero", R"({"captions": 0})", {}, "", core::Json::array(), false},
      {"member empty text", R"({"captions": ""})", {}, "", core::Json::array(), false},
      {"member empty object", R"({"captions": {}})", {}, "", core::Json::array(), false},
      {"lone text is one caption", R"({"captions": "  A cat  "})", {}, "A cat", core::Json::parse(R"(["A cat"])"),
       false},
      {"caption_key names another member", R"({"captions": ["no"], "alt": ["yes"]})",
       core::Options{{"caption_key", "alt"}}, "yes", core::Json::parse(R"(["yes"])"), false},
      {"caption_key not text", R"({"captions": ["no"]})", core::Options{{"caption_key", core::Value()}}, "",
       core::Json::array(), false},
      {"other options ignored", R"({"captions": ["x"]})", core::Options{{"unused", 1}}, "x",
       core::Json::parse(R"(["x"])"), false},
      {"bare array", R"(["a", "b"])", {}, R"(["a", "b"])", core::Json(""), true},
      {"prose", "A cat on a mat.", {}, "A cat on a mat.", core::Json(""), true},
      {"prose with braces", "The image shows a {red} car.", {}, "The image shows a {red} car.", core::Json(""), true},
      {"empty reply", "", {}, "", core::Json(""), true},
      {"number item", R"({"captions": ["a", 2]})", {}, R"({"captions": ["a", 2]})", core::Json(""), true},
      {"null item", R"({"captions": ["a", null]})", {}, R"({"captions": ["a", null]})", core::Json(""), true},
      {"nested list item", R"({"captions": [["a"]]})", {}, R"({"captions": [["a"]]})", core::Json(""), true},
      {"member non-zero number", R"({"captions": 3})", {}, R"({"captions": 3})", core::Json(""), true},
      {"member true", R"({"captions": true})", {}, R"({"captions": true})", core::Json(""), true},
      {"member non-empty mapping", R"({"captions": {"a": "b"}})", {}, R"({"captions": {"a": "b"}})", core::Json(""),
       true},
      {"nesting beyond the reader's limit", std::string(2000, '['), {}, std::string(2000, '['), core::Json(""), true},
  };
  const FreeTextCaptionOutputFormatter formatter;
  for (const FreeTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs("FreeTextCaptionOutputFormatter");
    schema::TextResult r = formatter.format(c.reply, c.options);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.tag, "captions");
    EXPECT_EQ(caption_result(r).captions.to_json(), c.captions);
    EXPECT_EQ(caption_result(r).text_one_liner, "not_given");
    ASSERT_EQ(logs.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(logs.records()[0].level, core::WARNING);
      const std::string text = logs.texts()[0];
      EXPECT_TRUE(text.starts_with("Failed to parse result as JSON: ")) << text;
      EXPECT_TRUE(text.ends_with(", will return caption as is: " + c.reply)) << text;
    }
  }
}

TEST(StructuredCaptionOutputFormatter, KeepsTheReplyAndAttachesItsMapping) {
  struct Case {
    std::string reply;
    core::Json captions;
  };
  const std::vector<Case> cases = {
      {"```yaml\nimage_type: Document\n```", core::Json::parse(R"({"image_type": "Document"})")},
      {"Answer:\n```json\n{\"image_type\": \"Document\"}\n```\nthanks", core::Json::parse(R"({"image_type": "Document"})")},
      {R"({"image_type": "Document", "n": 2})", core::Json::parse(R"({"image_type": "Document", "n": 2})")},
      {"image_type: Document\nn: 2", core::Json::parse(R"({"image_type": "Document", "n": 2})")},
      {"One sentence without a colon.", core::Json::object()},
      {"- a\n- b", core::Json::object()},
      {"", core::Json::object()},
  };
  const StructuredCaptionOutputFormatter formatter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    schema::TextResult r = formatter.format(c.reply, core::Options{{"caption_key", "image_type"}});
    EXPECT_EQ(r.result, c.reply);
    EXPECT_EQ(r.tag, "structured_caption");
    EXPECT_EQ(caption_result(r).captions.to_json(), c.captions);
  }
}

TEST(CaptionOutputFormatters, LogUnderTheirClassNamesAndTheBaseIsAbstract) {
  static_assert(std::is_abstract_v<BaseCaptionOutputFormatter>);
  static_assert(std::is_default_constructible_v<FreeTextCaptionOutputFormatter>);
  static_assert(std::is_default_constructible_v<StructuredCaptionOutputFormatter>);
  testing::LogCapture free_text("FreeTextCaptionOutputFormatter");
  testing::LogCapture structured("quor_multimodal.utils.image_utils");
  CaptionOutputFormatterPtr formatter = std::make_shared<FreeTextCaptionOutputFormatter>();
  formatter->format("no json");
  StructuredCaptionOutputFormatter().format("a: [1");
  EXPECT_EQ(free_text.count(core::WARNING), 1u);
  EXPECT_EQ(structured.count(core::ERROR), 1u);
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_caption::output_formatter

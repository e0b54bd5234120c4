#include "quor/multimodal/utils/converter_result_utils.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/record.h"
#include "quor/multimodal/schema/caption_result.h"
#include "quor/multimodal/schema/mermaid.h"

namespace quor::multimodal::utils {
namespace {

using core::List;
using core::Mapping;
using core::Value;
using schema::TextResult;

TextResult with_captions(std::string tag, Value captions, std::string text = "model text") {
  schema::CaptionResult metadata;
  metadata.captions = std::move(captions);
  return TextResult{.result = std::move(text), .tag = std::move(tag),
                    .metadata = core::record::object(std::move(metadata))};
}

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& e) {
    return e.what();
  }
  return "no ValueError";
}

TEST(ConverterResultUtils, CaptionTagsGiveTheMetadataCaptionsUnchanged) {
  for (const std::string_view tag : {"captions", "captioning"}) {
    SCOPED_TRACE(tag);
    const Value captions = List{"a", "b"};
    const TextResult result = with_captions(std::string(tag), captions);
    EXPECT_EQ(extract_captions_from_result(result), captions);
    EXPECT_EQ(extract_captions_from_result(result, "flowchart"), captions);  // route ignored
    EXPECT_EQ(extract_text_repr_from_result(result), captions);
    // Whatever the field holds is handed over as it is.
    EXPECT_EQ(extract_captions_from_result(with_captions(std::string(tag), "one text")),
              Value("one text"));
  }
  EXPECT_TRUE(ConverterResultTag::CAPTION == CAPTION_TAGS[0]);
  EXPECT_TRUE(ModalityConverterTask::CAPTIONING == CAPTION_TAGS[1]);
}

TEST(ConverterResultUtils, MermaidResultsArePicturesOfTheRoute) {
  const TextResult result{.result = "flowchart TD; A-->B", .tag = "mermaid"};
  struct Case {
    std::optional<std::string_view> route;
    const char* expected;
  };
  const Case cases[] = {{"flowchart", "Picture of flowchart"},
                        {std::nullopt, "Picture of diagram"},
                        {"", "Picture of diagram"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(extract_captions_from_result(result, c.route), Value(List{c.expected}));
  }
  EXPECT_EQ(extract_text_repr_from_result(result), Value("flowchart TD; A-->B"));
}

TEST(ConverterResultUtils, StructuredCaptionsArePicturesOfTheirImageType) {
  struct Case {
    Value captions;
    const char* expected;
  };
  const Case cases[] = {
      {Mapping{{"image_type", "table"}, {"summary", "sales"}}, "Picture of table"},
      {Mapping{}, "Picture of other"},
      {Mapping{{"image_type", ""}}, "Picture of "},
      {Mapping{{"image_type", 3}}, "Picture of 3"},
      {Mapping{{"image_type", nullptr}}, "Picture of None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const TextResult result = with_captions("structured_caption", c.captions);
    EXPECT_EQ(extract_captions_from_result(result, "ignored route"), Value(List{c.expected}));
    EXPECT_EQ(extract_text_repr_from_result(result), c.captions);
  }
  EXPECT_THROW(extract_captions_from_result(with_captions("structured_caption", List{"a"})),
               core::TypeError);
}

TEST(ConverterResultUtils, OtherTagsAreRejectedForCaptionsOnly) {
  for (const char* tag : {"ocr", "Captions", "transcript", ""}) {
    SCOPED_TRACE(tag);
    const TextResult result{.result = "text", .tag = tag};
    EXPECT_EQ(message_of([&] { extract_captions_from_result(result); }),
              "Unsupported result tag for caption extraction: '" + std::string(tag) + "'");
    EXPECT_EQ(extract_text_repr_from_result(result), Value("text"));
  }
}

TEST(ConverterResultUtils, CaptionResultsNeedCaptionResultMetadata) {
  struct Case {
    const char* tag;
    Value metadata;
    const char* expected;
  };
  const Case cases[] = {
      {"captions", Value(), "Expected metadata with 'captions' attribute for tag 'captions', got NoneType"},
      {"captioning", Mapping{{"captions", List{"a"}}},
       "Expected metadata with 'captions' attribute for tag 'captioning', got dict"},
      {"structured_caption", core::record::object(schema::Mermaid{}),
       "Expected metadata with 'captions' attribute for tag 'structured_caption', got Mermaid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const TextResult result{.result = "text", .tag = c.tag, .metadata = c.metadata};
    EXPECT_EQ(message_of([&] { extract_captions_from_result(result); }), c.expected);
    EXPECT_EQ(message_of([&] { extract_text_repr_from_result(result); }), c.expected);
  }
}

}  // namespace
}  // namespace quor::multimodal::utils

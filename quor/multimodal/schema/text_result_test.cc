#include "quor/multimodal/schema/text_result.h"

#include <gtest/gtest.h>

#include "quor/multimodal/constants.h"
#include "quor/multimodal/schema/audio_transcript_result.h"
#include "quor/multimodal/schema/mermaid.h"

namespace quor::multimodal::schema {
namespace {

using core::List;
using core::Mapping;
using core::Value;

TEST(TextResultTest, EmptyResultAndTagAreValid) {
  TextResult r = TextResult::model_validate(Value(Mapping{{"result", ""}, {"tag", ""}}));
  EXPECT_EQ(r.result, "");
  EXPECT_EQ(r.tag, "");
  EXPECT_TRUE(r.metadata.is_none());
}

TEST(TextResultTest, RecordMetadataStaysThatRecord) {
  auto mermaid = core::record::object(Mermaid{.diagram_type = "flowchart"});
  TextResult r = TextResult::model_validate(
      Value(Mapping{{"result", "graph TD"}, {"tag", "mermaid"}, {"metadata", mermaid}}));
  auto held = r.metadata.as<Mermaid>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held, mermaid.as<Mermaid>());  // the very record given
  EXPECT_EQ(held->diagram_type, "flowchart");
  EXPECT_EQ(r.metadata.as<AudioTranscriptMetadata>(), nullptr);
}

TEST(TextResultTest, MappingMetadataIsACopyWithTheSameEntries) {
  Mapping meta{{"segments", List{}}, {"k", 1}};
  TextResult r =
      TextResult::model_validate(Value(Mapping{{"result", "x"}, {"tag", "t"}, {"metadata", meta}}));
  ASSERT_TRUE(r.metadata.is_mapping());
  EXPECT_EQ(r.metadata.as_mapping(), meta);
}

TEST(TextResultTest, RejectsMissingFieldsAndOtherMetadata) {
  struct Case {
    const char* label;
    Mapping input;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"nothing", Mapping{}, {"result", "tag"}},
      {"list_metadata", Mapping{{"result", "x"}, {"tag", "t"}, {"metadata", List{}}}, {"metadata"}},
      {"text_metadata", Mapping{{"result", "x"}, {"tag", "t"}, {"metadata", "m"}}, {"metadata"}},
      {"number_tag", Mapping{{"result", "x"}, {"tag", 3}}, {"tag"}},
  };
  for (const auto& c : cases) {
    try {
      TextResult::model_validate(Value(c.input));
      ADD_FAILURE() << c.label;
    } catch (const core::ValidationError& e) {
      std::vector<std::string> fields;
      for (const auto& p : e.errors()) fields.push_back(p.loc.at(0));
      EXPECT_EQ(fields, c.fields) << c.label;
    }
  }
}

TEST(TextResultTest, TagGivenAsMemberIsItsText) {
  TextResult r =
      TextResult::model_validate(Value(Mapping{{"result", "a"}, {"tag", ConverterResultTag::CAPTION}}));
  EXPECT_EQ(r.tag, "captions");
  EXPECT_TRUE(r.tag == ConverterResultTag::CAPTION);
}

TEST(TextResultTest, DumpKeepsFieldOrderAndTheRecordObject) {
  auto meta = core::record::object(AudioTranscriptMetadata{});
  TextResult r{.result = "a", .tag = "transcript", .metadata = meta};
  Mapping dumped = r.model_dump();
  EXPECT_EQ(dumped.keys(), (std::vector<std::string>{"result", "tag", "metadata"}));
  EXPECT_EQ(dumped.at("metadata"), meta);
  EXPECT_EQ(TextResult::model_validate(Value(dumped)).metadata, meta);
}

}  // namespace
}  // namespace quor::multimodal::schema

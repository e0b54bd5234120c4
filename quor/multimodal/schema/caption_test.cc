#include "quor/multimodal/schema/caption.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/media_fixtures.h"
#include "quor/testing/warning_capture.h"

namespace quor::multimodal::schema {
namespace {

using core::Bytes;
using core::List;
using core::Mapping;
using core::Value;

// Swaps in a resolver that knows a few names and fails for everything else,
// and counts the calls. The resolver suspends once, like a real fetch.
class FakeResolver {
 public:
  FakeResolver() {
    previous_ = set_context_resolver([this](Value item) -> core::Task<utils::MediaBinary> {
      ++calls_;
      co_await core::sleep(std::chrono::milliseconds(1));
      if (item.is_str() && item.as_str() == "https://example.test/pics/cat.png") {
        co_return utils::MediaBinary{png_, "cat.png"};
      }
      if (item.is_str() && item.as_str() == "base64-image") co_return utils::MediaBinary{png_, std::nullopt};
      throw core::ValueError("Unsupported media format");
    });
  }
  ~FakeResolver() { set_context_resolver(std::move(previous_)); }
  int calls() const { return calls_; }
  const Bytes& png() const { return png_; }

 private:
  Bytes png_ = testing::make_png(4, 4);
  std::atomic<int> calls_{0};
  ContextResolver previous_;
};

class CaptionTest : public ::testing::Test {
 protected:
  FakeResolver resolver_;
  testing::WarningCapture warnings_;
};

TEST_F(CaptionTest, DefaultsWithoutResolutionOrWarning) {
  Caption a = Caption::model_validate(Value(Mapping{}));
  Caption b = Caption::model_validate(Value(Mapping{}));
  EXPECT_EQ(a.model_dump(), (Mapping{{"text_one_liner", "not_given"},
                                     {"text_context", "not_given"},
                                     {"domain_knowledge", "not_given"},
                                     {"number_of_captions", 5},
                                     {"language", "Indonesian"},
                                     {"media_metadata", Mapping{}},
                                     {"multimodal_context", List{}},
                                     {"output_schema", "not_given"},
                                     {"schema_description", "not_given"}}));
  a.media_metadata.set("k", 1);
  a.multimodal_context.emplace_back("x");
  EXPECT_TRUE(b.media_metadata.empty());
  EXPECT_TRUE(b.multimodal_context.empty());
  EXPECT_EQ(resolver_.calls(), 0);
  EXPECT_EQ(warnings_.size(), 0u);
}

struct NullCase {
  const char* field;
  Value given;
  Value expected;  // null: construction fails on this field
};

class CaptionNullTest : public CaptionTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(CaptionNullTest, NullsBecomeDefaultsOrFail) {
  const NullCase& c = GetParam();
  Mapping input;
  input.set(c.field, c.given);
  if (c.expected.is_none()) {
    try {
      Caption::model_validate(Value(input));
      FAIL() << c.field;
    } catch (const core::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc, std::vector<std::string>{c.field});
    }
    return;
  }
  EXPECT_EQ(Caption::model_validate(Value(input)).model_dump().at(c.field), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CaptionNullTest,
    ::testing::Values(
        NullCase{"text_one_liner", nullptr, "not_given"}, NullCase{"text_context", nullptr, "not_given"},
        NullCase{"domain_knowledge", nullptr, "not_given"},
        NullCase{"language", nullptr, "not_given"},  // not its default "Indonesian"
        NullCase{"number_of_captions", nullptr, 5}, NullCase{"number_of_captions", 1, 1},
        NullCase{"number_of_captions", 2.0, 2}, NullCase{"number_of_captions", 0, nullptr},
        NullCase{"number_of_captions", true, nullptr}, NullCase{"media_metadata", nullptr, Mapping{}},
        NullCase{"media_metadata", List{}, nullptr}, NullCase{"multimodal_context", nullptr, List{}},
        NullCase{"output_schema", nullptr, nullptr}, NullCase{"schema_description", nullptr, nullptr},
        NullCase{"text_one_liner", 3, nullptr}),
    [](const auto& info) { return std::string(info.param.field) + "_" + std::to_string(info.index); });

struct OldKeyCase {
  const char* label;
  Mapping input;
  Mapping expected;  // fields to check
  std::vector<std::string> warned;
};

class CaptionOldKeyTest : public CaptionTest, public ::testing::WithParamInterface<OldKeyCase> {};

TEST_P(CaptionOldKeyTest, OldKeysMapWithOneWarningEach) {
  const OldKeyCase& c = GetParam();
  const Mapping input = c.input;
  Caption caption = Caption::model_validate(Value(input));
  Mapping dumped = caption.model_dump();
  for (const auto& [field, value] : c.expected) EXPECT_EQ(dumped.at(field), value) << c.label << " " << field;
  EXPECT_EQ(input, c.input) << "the caller's mapping is never changed";
  auto messages = warnings_.messages();
  ASSERT_EQ(messages.size(), c.warned.size()) << c.label;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].category, core::WarningCategory::DeprecationWarning);
    EXPECT_NE(messages[i].text.find("Parameter '" + c.warned[i] + "' is deprecated."), std::string::npos)
        << messages[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CaptionOldKeyTest,
    ::testing::Values(
        OldKeyCase{"alone",
                   Mapping{{"image_one_liner", "a"}},
                   Mapping{{"text_one_liner", "a"}},
                   {"image_one_liner"}},
        OldKeyCase{"new_wins",
                   Mapping{{"image_one_liner", "a"}, {"text_one_liner", "b"}},
                   Mapping{{"text_one_liner", "b"}},
                   {"image_one_liner"}},
        OldKeyCase{"new_null_wins",
                   Mapping{{"text_one_liner", nullptr}, {"image_one_liner", "a"}},
                   Mapping{{"text_one_liner", "not_given"}},
                   {"image_one_liner"}},
        OldKeyCase{"all_four_in_table_order",
                   Mapping{{"attachments_context", List{}},
                           {"image_metadata", Mapping{{"place", "Bali"}}},
                           {"image_description", "desc"},
                           {"image_one_liner", "one"}},
                   Mapping{{"text_one_liner", "one"},
                           {"text_context", "desc"},
                           {"media_metadata", Mapping{{"place", "Bali"}}},
                           {"multimodal_context", List{}}},
                   {"image_one_liner", "image_description", "image_metadata", "attachments_context"}},
        OldKeyCase{"old_null_goes_through_new_normaliser",
                   Mapping{{"image_metadata", nullptr}},
                   Mapping{{"media_metadata", Mapping{}}},
                   {"image_metadata"}},
        OldKeyCase{
            "unknown_key_dropped", Mapping{{"colour", "red"}}, Mapping{{"text_one_liner", "not_given"}}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptionTest, OldAttachmentsContextBytesBecomeAnAttachment) {
  Caption c = Caption::model_validate(Value(Mapping{{"attachments_context", List{Value(resolver_.png())}}}));
  ASSERT_EQ(c.multimodal_context.size(), 1u);
  ASSERT_TRUE(c.multimodal_context[0].is_attachment());
  EXPECT_EQ(c.multimodal_context[0].attachment()->data, resolver_.png());
  EXPECT_EQ(c.multimodal_context[0].attachment()->mime_type, "image/png");
}

TEST_F(CaptionTest, FailuresAreCollectedInFieldOrderAfterEveryNormaliserRan) {
  Mapping input{{"schema_description", nullptr},
                {"multimodal_context", List{Value("https://example.test/pics/cat.png")}},
                {"number_of_captions", 0},
                {"text_context", 7}};
  try {
    Caption::model_validate(Value(input));
    FAIL();
  } catch (const core::ValidationError& e) {
    std::vector<std::string> fields;
    for (const auto& p : e.errors()) fields.push_back(p.loc.at(0));
    EXPECT_EQ(fields, (std::vector<std::string>{"text_context", "number_of_captions", "schema_description"}));
  }
  EXPECT_EQ(resolver_.calls(), 1) << "the context is still resolved after earlier fields failed";
}

TEST_F(CaptionTest, ContextItemsOfEveryKind) {
  auto given = inference::Attachment::from_bytes(testing::make_jpeg(4, 4), std::string("mine.jpg"));
  Bytes not_media("plain bytes, no media at all");
  Caption c = Caption::model_validate(Value(
      Mapping{{"multimodal_context", List{inference::attachment_value(given), Value(not_media),
                                          Value("https://example.test/pics/cat.png"), Value("base64-image"),
                                          Value("A sentence of prose."), Value(""), Value("   ")}}}));
  const auto& items = c.multimodal_context;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].attachment(), given) << "the caller's attachment is kept as the same object";
  ASSERT_TRUE(items[1].is_attachment());
  EXPECT_EQ(items[1].attachment()->data, not_media);
  ASSERT_TRUE(items[2].is_attachment());
  EXPECT_EQ(items[2].attachment()->filename, "cat.png");
  EXPECT_EQ(items[2].attachment()->data, resolver_.png());
  ASSERT_TRUE(items[3].is_attachment());
  EXPECT_EQ(items[3].attachment()->mime_type, "image/png");
  EXPECT_EQ(items[4], ContextItem("A sentence of prose."));
  EXPECT_EQ(items[5], ContextItem(""));
  EXPECT_EQ(items[6], ContextItem("   "));
  EXPECT_EQ(resolver_.calls(), 5) << "attachments and bytes are not resolved";
}

TEST_F(CaptionTest, ContextOfAWrongKindIsATypeError) {
  struct Case {
    const char* label;
    Value context;
    std::string message;
    bool has_cause;
  };
  const Case cases[] = {
      {"text_not_in_list", Value("a"), "Unsupported multimodal_context type: <class 'str'>", false},
      {"mapping", Value(Mapping{}), "Unsupported multimodal_context type: <class 'dict'>", false},
      {"int_item", Value(List{Value("ok"), Value(3), Value("never looked at")}),
       "Unsupported item type in multimodal_context: <class 'int'>", true},
      {"null_item", Value(List{Value()}), "Unsupported item type in multimodal_context: <class 'NoneType'>",
       true},
      {"mapping_item", Value(List{Value(Mapping{{"data", "x"}, {"filename", "a.png"}})}),
       "Unsupported item type in multimodal_context: <class 'dict'>", true},
  };
  for (const auto& c : cases) {
    const int calls_before = resolver_.calls();
    try {
      Caption::model_validate(Value(Mapping{{"number_of_captions", 0}, {"multimodal_context", c.context}}));
      ADD_FAILURE() << c.label;
    } catch (const core::ValidationError&) {
      ADD_FAILURE() << c.label << ": the type error is not folded into the validation error";
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.message(), c.message) << c.label;
      EXPECT_EQ(e.cause() != nullptr, c.has_cause) << c.label;
      if (c.has_cause) {
        EXPECT_EQ(core::exception_type_name(e.cause()), "ValueError") << c.label;
      }
    }
    if (std::string(c.label) == "int_item") {
      EXPECT_EQ(resolver_.calls() - calls_before, 2);
    }
  }
}

TEST_F(CaptionTest, BuiltInsideARunningCoroutineWithoutBlockingItsLoop) {
  asio::io_context loop;
  std::optional<Caption> built;
  bool ticked = false;
  asio::co_spawn(
      loop,
      [&]() -> core::Task<void> {
        built = Caption::model_validate(
            Value(Mapping{{"multimodal_context", List{Value("https://example.test/pics/cat.png")}}}));
        co_await core::sleep(std::chrono::milliseconds(1));
        ticked = true;
      },
      asio::detached);
  loop.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(ticked);
  ASSERT_EQ(built->multimodal_context.size(), 1u);
  EXPECT_TRUE(built->multimodal_context[0].is_attachment());
}

TEST_F(CaptionTest, DumpOptionsAndCopies) {
  Caption c = Caption::model_validate(Value(Mapping{{"language", "English"}, {"image_one_liner", "a"}}));
  EXPECT_EQ(c.model_fields_set, (std::vector<std::string>{"text_one_liner", "language"}));
  EXPECT_EQ(c.model_dump({.exclude_unset = true}),
            (Mapping{{"text_one_liner", "a"}, {"language", "English"}}));
  EXPECT_FALSE(c.model_dump({.exclude = {"multimodal_context"}}).contains("multimodal_context"));

  auto att = inference::Attachment::from_bytes(resolver_.png());
  Caption copy = c.model_copy({{"multimodal_context", List{inference::attachment_value(att), Value("t")}}});
  EXPECT_TRUE(c.multimodal_context.empty());
  ASSERT_EQ(copy.multimodal_context.size(), 2u);
  EXPECT_EQ(copy.multimodal_context[0].attachment(), att);
  EXPECT_EQ(copy.model_dump({.exclude_unset = true}).keys(),
            (std::vector<std::string>{"text_one_liner", "language", "multimodal_context"}));
  EXPECT_THROW(c.model_copy({{"multimodal_context", List{Value(1)}}}), core::ValidationError);
  EXPECT_EQ(resolver_.calls(), 0) << "a copy resolves nothing";
}

// The real resolver: local files and base64 text.
class CaptionResolutionTest : public ::testing::Test {
 protected:
  testing::WarningCapture warnings_;
};

TEST_F(CaptionResolutionTest, ResolvesLocalImagesAndBase64AndKeepsOtherText) {
  core::TempDir dir;
  const std::string jpeg_path = dir.path() + "/photo.jpg";
  const std::string pdf_path = dir.path() + "/doc.pdf";
  core::write_file(jpeg_path, testing::make_jpeg(8, 8));
  core::write_file(
      pdf_path,
      Bytes(std::string("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< >>\n%%EOF\n")));
  const Bytes png = testing::make_png(4, 4);

  Caption c = Caption::model_validate(Value(
      Mapping{{"multimodal_context", List{Value(jpeg_path), Value(pdf_path),
                                          Value(core::base64_encode(png.view())), Value("just words")}}}));
  const auto& items = c.multimodal_context;
  ASSERT_EQ(items.size(), 4u);
  ASSERT_TRUE(items[0].is_attachment());
  EXPECT_EQ(items[0].attachment()->filename, "photo.jpg");
  EXPECT_EQ(items[0].attachment()->mime_type, "image/jpeg");
  EXPECT_EQ(items[1], ContextItem(pdf_path)) << "only images and videos are accepted";
  ASSERT_TRUE(items[2].is_attachment());
  EXPECT_EQ(items[2].attachment()->data, png);
  EXPECT_EQ(items[3], ContextItem("just words"));
}

}  // namespace
}  // namespace quor::multimodal::schema

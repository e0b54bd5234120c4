#include "quor/multimodal/modality_converter/image_to_text/image_to_mermaid/image_to_mermaid.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/core/tempfile.h"
#include "quor/testing/media_fixtures.h"

namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid {
namespace {

using schema::Mermaid;
using schema::TextResult;

struct HookCall {
  core::Bytes image_binary;
  Mermaid mermaid_data;
  core::Options options;
};

// Records each hook call and answers `answer`, or throws `failure`.
class RecordingImageToMermaid : public BaseImageToMermaid {
 public:
  std::vector<HookCall> calls;
  std::optional<std::string> answer = "graph TD\nA --> B";
  std::exception_ptr failure;

 protected:
  core::Task<std::optional<std::string>> _get_mermaid(core::Bytes image_binary, Mermaid mermaid_data,
                                                      core::Options options) override {
    calls.push_back({image_binary, mermaid_data, options});
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

class DeferringImageToMermaid : public BaseImageToMermaid {
 protected:
  core::Task<std::optional<std::string>> _get_mermaid(core::Bytes image_binary, Mermaid mermaid_data,
                                                      core::Options options) override {
    return BaseImageToMermaid::_get_mermaid(std::move(image_binary), std::move(mermaid_data), std::move(options));
  }
};

class ImageToMermaidTest : public ::testing::Test {
 protected:
  TextResult convert(core::Value source, core::Options options = {}) {
    return core::syncify(converter.convert(std::move(source), std::move(options)));
  }
  RecordingImageToMermaid converter;
  const core::Bytes png = testing::make_png(6, 6);
};

TEST_F(ImageToMermaidTest, WithoutOptionsTheMetadataIsAnEmptyRecordAndFilenameIsNull) {
  TextResult result = convert(png);
  EXPECT_EQ(result.result, "graph TD\nA --> B");
  EXPECT_EQ(result.tag, "mermaid");
  auto metadata = result.metadata.as<Mermaid>();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->diagram_type, std::nullopt);
  EXPECT_EQ(metadata->context, std::nullopt);
  ASSERT_EQ(converter.calls.size(), 1u);
  EXPECT_EQ(converter.calls[0].image_binary.view(), png.view());
  EXPECT_EQ(converter.calls[0].options, (core::Options{{"filename", nullptr}}));
  EXPECT_EQ(metadata->model_dump(), (core::Mapping{{"diagram_type", nullptr}, {"context", nullptr}}));
}

TEST_F(ImageToMermaidTest, RecordFieldsGoToTheMetadataAndEveryOptionToTheHook) {
  core::TempFile file(".png");
  file.write(png);
  const core::Options options = {{"diagram_type", "flowchart"}, {"context", "login flow"}, {"query", "q"}};
  TextResult result = convert(file.path(), options);
  auto metadata = result.metadata.as<Mermaid>();
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->diagram_type, "flowchart");
  EXPECT_EQ(metadata->context, "login flow");
  ASSERT_EQ(converter.calls.size(), 1u);
  EXPECT_EQ(converter.calls[0].mermaid_data.diagram_type, "flowchart");
  EXPECT_EQ(converter.calls[0].options,
            (core::Options{{"filename", file.path().substr(file.path().rfind('/') + 1)},
                           {"diagram_type", "flowchart"},
                           {"context", "login flow"},
                           {"query", "q"}}));
}

TEST_F(ImageToMermaidTest, TheHooksTextIsReturnedExactlyAndAbsentIsEmpty) {
  const std::vector<std::optional<std::string>> answers = {
      "```mermaid\ngraph TD\nA --> B\n```\n", "Unsupported", "  \"Unsupported\" ", "", std::nullopt};
  for (const auto& answer : answers) {
    converter.answer = answer;
    TextResult result = convert(png, {{"diagram_type", "flowchart"}});
    EXPECT_EQ(result.result, answer.value_or(""));
    EXPECT_EQ(result.tag, "mermaid");
    ASSERT_NE(result.metadata.as<Mermaid>(), nullptr);
    EXPECT_EQ(result.metadata.as<Mermaid>()->diagram_type, "flowchart");
  }
}

TEST_F(ImageToMermaidTest, BadRecordValuesAndARepeatedRecordFailBeforeTheHook) {
  EXPECT_THROW(convert(png, {{"diagram_type", 3}}), core::ValidationError);
  EXPECT_THROW(convert(png, {{"context", core::List{"a"}}}), core::ValidationError);
  try {
    convert(png, {{"mermaid_data", core::Mapping{}}});
    FAIL() << "expected TypeError";
  } catch (const core::TypeError& e) {
    EXPECT_STREQ(e.what(), "_get_mermaid() got multiple values for argument 'mermaid_data'");
  }
  EXPECT_TRUE(converter.calls.empty());
}

TEST_F(ImageToMermaidTest, HookFailuresPropagate) {
  converter.failure = std::make_exception_ptr(core::ValueError("no diagram"));
  EXPECT_THROW(convert(png), core::ValueError);
}

TEST(ImageToMermaidBaseTest, DeferringToTheBaseHookRaisesNotImplementedWithoutMessage) {
  DeferringImageToMermaid converter;
  try {
    core::syncify(converter.convert(testing::make_png(4, 4), {}));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter::image_to_text::image_to_mermaid

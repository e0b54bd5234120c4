#include "quor/multimodal/modality_converter/modality_converter.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter {
namespace {

class EchoConverter : public BaseModalityConverter {
 public:
  core::Task<schema::TextResult> convert(core::Value source, core::Options) override {
    _logger().debug("echo");
    co_return schema::TextResult{.result = source.as_str(), .tag = "echo"};
  }
  std::string logger_name() const { return _logger().name(); }
};

class LoudEchoConverter : public EchoConverter {};

class DeferringConverter : public BaseModalityConverter {
 public:
  core::Task<schema::TextResult> convert(core::Value source, core::Options options) override {
    return BaseModalityConverter::convert(std::move(source), std::move(options));
  }
};

TEST(BaseModalityConverterTest, LoggerIsNamedAfterTheMostDerivedClass) {
  EchoConverter echo;
  LoudEchoConverter loud;
  EXPECT_EQ(echo.logger_name(), "EchoConverter");
  EXPECT_EQ(loud.logger_name(), "LoudEchoConverter");
}

TEST(BaseModalityConverterTest, ConvertWritesThroughTheClassLogger) {
  testing::LogCapture capture("LoudEchoConverter");
  LoudEchoConverter loud;
  schema::TextResult result = core::syncify(loud.convert(core::Value("hi"), {}));
  EXPECT_EQ(result.result, "hi");
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].logger_name, "LoudEchoConverter");
}

TEST(BaseModalityConverterTest, DeferringToTheBaseRaisesNotImplementedWithoutMessage) {
  DeferringConverter deferring;
  try {
    core::syncify(deferring.convert(core::Value("x"), {}));
    FAIL() << "expected NotImplementedError";
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_converter

#include "quor/core/warnings.h"

#include <gtest/gtest.h>

#include "quor/core/task.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/warning_capture.h"

namespace quor::core {
namespace {

using testing::LogCapture;
using testing::WarningCapture;

const DeprecationInfo kInfo{.deprecated_in = "0.3.36",
                            .removed_in = "0.4.0",
                            .current_version = "0.3.37",
                            .details = "Use new_thing instead."};

TEST(WarningsTest, DefaultSinkLogsToPyWarningsAtWarning) {
  LogCapture capture("py.warnings", NOTSET);
  warn(WarningCategory::UserWarning, "careful");
  ASSERT_EQ(capture.size(), 1u);
  auto record = capture.records()[0];
  EXPECT_EQ(record.level, WARNING);
  EXPECT_EQ(record.logger_name, "py.warnings");
  EXPECT_EQ(record.text, "UserWarning: careful");
}

TEST(WarningsTest, CaptureReplacesTheSinkAndPutsItBack) {
  LogCapture logged("py.warnings", NOTSET);
  {
    WarningCapture outer;
    {
      WarningCapture inner;
      warn(WarningCategory::RuntimeWarning, "to inner");
      EXPECT_EQ(inner.texts(), std::vector<std::string>{"to inner"});
      EXPECT_EQ(inner.count(WarningCategory::RuntimeWarning), 1u);
    }
    warn(WarningCategory::UserWarning, "to outer");
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"to outer"});
  }
  EXPECT_EQ(logged.size(), 0u);
  warn(WarningCategory::UserWarning, "to the log");
  EXPECT_EQ(logged.size(), 1u);
}

TEST(WarningsTest, EmptySinkRestoresTheDefault) {
  LogCapture logged("py.warnings", NOTSET);
  auto previous = set_warning_sink([](const WarningMessage&) {});
  warn(WarningCategory::UserWarning, "swallowed");
  set_warning_sink(nullptr);
  warn(WarningCategory::UserWarning, "logged");
  set_warning_sink(previous);
  EXPECT_EQ(logged.texts(), std::vector<std::string>{"UserWarning: logged"});
}

TEST(DeprecationTest, TextCarriesAllFourValues) {
  std::string text = deprecation_text("old_thing", kInfo);
  for (const char* part : {"old_thing", "0.3.36", "0.4.0", "0.3.37", "Use new_thing instead."})
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text;
  EXPECT_EQ(deprecation_text("", {"1", "2", "1", ""}).find("  "), std::string::npos);
}

TEST(DeprecationTest, WrappedFunctionWarnsOnEveryCallAndReturnsItsResult) {
  WarningCapture warnings;
  int calls = 0;
  auto add = deprecated(kInfo, "add", [&calls](int a, int b) {
    ++calls;
    return a + b;
  });
  EXPECT_EQ(add(1, 2), 3);
  EXPECT_EQ(add(3, 4), 7);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings.count(WarningCategory::DeprecationWarning), 2u);
  EXPECT_EQ(warnings.texts()[0], deprecation_text("add", kInfo));
}

TEST(DeprecationTest, VoidFunctionAndErrorsPassThrough) {
  WarningCapture warnings;
  auto notice = deprecated(kInfo, "notice", [] {});
  notice();
  auto failing = deprecated(kInfo, "failing", []() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing(), std::runtime_error);
  EXPECT_EQ(warnings.size(), 2u);  // the warning comes before the body runs
}

TEST(DeprecationTest, CoroutineWarnsWhenCalledAndYieldsItsResult) {
  WarningCapture warnings;
  auto twice = deprecated(kInfo, "twice", [](int x) -> Task<int> { co_return 2 * x; });
  Task<int> task = twice(21);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(syncify(std::move(task)), 42);
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace quor::core

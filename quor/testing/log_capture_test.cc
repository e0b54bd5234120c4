#include "quor/testing/log_capture.h"

#include <gtest/gtest.h>

namespace quor::testing {
namespace {

TEST(LogCaptureTest, SeesLevelsNamesAndFinalTextThenRestoresTheLogger) {
  auto logger = core::LoggerManager().get_logger("capture.me");
  logger->set_level(core::WARNING);
  {
    LogCapture capture("capture.me");  // lowers the level to DEBUG while alive
    EXPECT_EQ(logger->level(), core::DEBUG);
    core::LoggerManager().get_logger("capture.me.child")->debug("child %s", "line");
    logger->warning("%d%% done", 50);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, core::DEBUG);
    EXPECT_EQ(records[0].logger_name, "capture.me.child");
    EXPECT_EQ(records[0].text, "child line");
    EXPECT_EQ(records[1].text, "50% done");
    EXPECT_TRUE(capture.contains(core::WARNING, "50%"));
    EXPECT_FALSE(capture.contains(core::DEBUG, "50%"));
    EXPECT_EQ(capture.count(core::DEBUG), 1u);
    capture.clear();
    EXPECT_EQ(capture.size(), 0u);
  }
  EXPECT_EQ(logger->level(), core::WARNING);
  EXPECT_TRUE(logger->handlers().empty());
  logger->set_level(core::NOTSET);
}

TEST(LogCaptureTest, RootCaptureSeesPropagatedRecords) {
  LogCapture capture;
  core::LoggerManager().get_logger("capture.anywhere")->info("up to the root");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"up to the root"});
}

}  // namespace
}  // namespace quor::testing

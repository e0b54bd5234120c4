#include "quor/testing/stand_in_tool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quor/core/process.h"

namespace quor::testing {
namespace {

TEST(StandInToolTest, RecordsArgumentsAndWorkingDirectoryThenRunsTheBody) {
  StandInTool tool("echo \"got $#\"; exit 3", "fake-tool");
  EXPECT_FALSE(tool.ran());
  EXPECT_EQ(std::filesystem::path(tool.path()).filename(), "fake-tool");
  core::TempDir work;
  const std::vector<std::string> args = {"--flag", "two words", "line\nbreak", "it's", ""};
  std::vector<std::string> argv = {tool.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  core::ProcessResult run =
      core::run_process(argv, {.cwd = work.path(), .extra_env = {{"STAND_IN_A", "x=1\ny"}, {"STAND_IN_EMPTY", ""}}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "got 5\n");
  ASSERT_TRUE(tool.ran());
  EXPECT_EQ(tool.last_args(), args);
  EXPECT_EQ(tool.last_working_dir(), std::filesystem::canonical(work.path()).string());
  EXPECT_EQ(tool.last_env("STAND_IN_A"), "x=1\ny");
  EXPECT_EQ(tool.last_env("STAND_IN_EMPTY"), "");
  EXPECT_EQ(tool.last_env("STAND_IN"), std::nullopt);
}

TEST(StandInToolTest, FolderIsRemovedWithTheTool) {
  std::string folder;
  {
    StandInTool tool;
    folder = tool.folder();
    EXPECT_EQ(core::run_process({tool.path()}).exit_code, 0);
    EXPECT_TRUE(tool.last_args().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace quor::testing

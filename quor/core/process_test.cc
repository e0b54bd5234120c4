#include "quor/core/process.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/testing/process_end.h"

namespace quor::core {
namespace {

using ::testing::HasSubstr;

TEST(RunProcessTest, CapturesOutputErrorAndExitCode) {
  ProcessResult r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcessTest, ArgumentsAreNeverInterpretedByAShell) {
  ProcessResult r = run_process({"printf", "%s|", "a b", "$(echo no)", ";rm -rf x", "*"});
  EXPECT_EQ(r.out, "a b|$(echo no)|;rm -rf x|*|");
}

TEST(RunProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far beyond a pipe buffer on each stream, written interleaved.
  ProcessResult r = run_process(
      {"sh", "-c", "i=0; while [ $i -lt 200 ]; do head -c 4000 /dev/zero; head -c 4000 /dev/zero >&2; i=$((i+1)); done"},
      {.timeout_seconds = 60});
  EXPECT_EQ(r.out.size(), 800000u);
  EXPECT_EQ(r.err.size(), 800000u);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProcessTest, FeedsStdin) {
  std::string big(1 << 20, 'z');
  ProcessResult r = run_process({"wc", "-c"}, {.stdin_data = Bytes(big)});
  EXPECT_EQ(std::stol(r.out), 1 << 20);
  ProcessResult echoed = run_process({"cat"}, {.stdin_data = Bytes(std::string("hello\n"))});
  EXPECT_EQ(echoed.out, "hello\n");
}

TEST(RunProcessTest, ProgramIgnoringStdinDoesNotKillTheCaller) {
  ProcessResult r = run_process({"true"}, {.stdin_data = Bytes(std::string(1 << 22, 'q'))});
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProcessTest, WithoutStdinDataTheProgramReadsNothing) {
  ProcessResult r = run_process({"cat"}, {.timeout_seconds = 10});
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcessTest, WorkingFolderAndExtraEnvironment) {
  TempDir dir;
  ProcessResult r = run_process({"sh", "-c", "pwd; printf '%s' \"$QUOR_PROBE\"; printf '%s' \"$HOME\" | wc -c"},
                                {.cwd = dir.path(), .extra_env = {{"QUOR_PROBE", "v=1 2"}}});
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  EXPECT_EQ(r.out, dir.path() + "\nv=1 2" + std::to_string(home.size()) + "\n");
  EXPECT_THROW(run_process({"true"}, {.extra_env = {{"A=B", "x"}}}), ValueError);
}

TEST(RunProcessTest, TimeoutKillsTheWholeProcessGroup) {
  TempDir dir;
  std::string marker = dir.path() + "/survived";
  auto start = std::chrono::steady_clock::now();
  // The grandchild would write the marker after the time-out if it survived.
  ProcessResult r = run_process({"sh", "-c", "(sleep 1; touch \"$0\") & sleep 30", marker},
                                {.timeout_seconds = 0.3});
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_LT(elapsed, 5.0);
  run_process({"sleep", "1.5"});
  EXPECT_THROW(read_file(marker), FileNotFoundError);
}

// A process in a session of its own, its pid in "$0" before the program goes
// on; it keeps the program's output open.
constexpr const char* kDetach =
    "setsid sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 300' \"$0\" & "
    "while [ ! -s \"$0\" ]; do sleep 0.01; done; ";

TEST(RunProcessTest, TimeoutKillsWhatLeftTheProcessGroupWhereverItWent) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"child of the program", std::string(kDetach) + "exec sleep 300"},
      {"orphaned at once", "(" + std::string(kDetach) + ") & exec sleep 300"},
      {"program ended, output still held", kDetach},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string pid_file = dir.path() + "/detached";
    // Long enough for a loaded machine to start the detached process.
    ProcessResult r = run_process({"sh", "-c", c.script, pid_file}, {.timeout_seconds = 5});
    EXPECT_TRUE(r.timed_out) << c.name;
    const pid_t pid = std::stoi(read_file(pid_file).str());
    EXPECT_TRUE(testing::wait_for_process_end(pid, 60)) << c.name << ": the detached process survived";
    EXPECT_FALSE(testing::process_exists(pid)) << c.name << ": left as a zombie";
  }
}

TEST(RunProcessTest, DetachedProcessWithItsOwnOutputDoesNotHoldTheRun) {
  TempDir dir;
  const std::string pid_file = dir.path() + "/detached";
  ProcessResult r = run_process(
      {"sh", "-c", "exec >/dev/null 2>&1 </dev/null; " + std::string(kDetach) + "exit 4", pid_file},
      {.timeout_seconds = 120});
  const pid_t pid = std::stoi(read_file(pid_file).str());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  // It outlives the run, as a program's daemon does; the test ends it.
  EXPECT_TRUE(testing::process_exists(pid));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(testing::wait_for_process_end(pid, 60));
}

TEST(RunProcessTest, TimeoutHoldsWhenTheProgramClosesItsOutput) {
  ProcessResult r = run_process({"sh", "-c", "exec >&- 2>&-; sleep 30"}, {.timeout_seconds = 0.3});
  EXPECT_TRUE(r.timed_out);
}

TEST(RunProcessTest, MissingOrUnrunnableProgram) {
  EXPECT_THROW(run_process({"quor-no-such-program-xyz"}), FileNotFoundError);
  EXPECT_THROW(run_process({"/nonexistent/bin/tool"}), FileNotFoundError);
  try {
    run_process({"true"}, {.cwd = std::string("/nonexistent-folder-quor")});
    ADD_FAILURE() << "started in a missing folder";
  } catch (const FileNotFoundError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent-folder-quor"));
  }
  EXPECT_THROW(run_process({}), ValueError);
  TempDir dir;
  std::string script = dir.path() + "/not-executable.sh";
  write_file(script, Bytes(std::string("#!/bin/sh\necho hi\n")));
  EXPECT_THROW(run_process({script}), PermissionError);
}

TEST(RunProcessTest, KilledBySignalHasNoExitCode) {
  ProcessResult r = run_process({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.timed_out);
}

TEST(FindProgramTest, LooksUpPath) {
  auto sh = find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(find_program("quor-no-such-program-xyz"), std::nullopt);
  EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
  EXPECT_EQ(find_program("/etc/passwd"), std::nullopt);  // not executable
  EXPECT_EQ(find_program(""), std::nullopt);
}

}  // namespace
}  // namespace quor::core

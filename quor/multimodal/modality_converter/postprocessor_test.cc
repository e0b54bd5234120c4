#include "quor/multimodal/modality_converter/postprocessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::modality_converter {
namespace {

using Step = BasicPostprocessor<std::vector<int>>;
constexpr const char* kNoneWarning = "Postprocessor %r returned None; keeping the previous output unchanged.";

core::Task<std::optional<std::vector<int>>> doubled(std::vector<int> values) {
  co_await core::sleep(std::chrono::milliseconds(1));  // really suspends
  for (int& v : values) v *= 2;
  co_return values;
}

TEST(PostprocessorTest, ChainAppliesPlainAndCoroutineStepsInOrderAndSkipsNothing) {
  auto logger = core::LoggerManager().get_logger("postprocessor_test");
  testing::LogCapture capture("postprocessor_test");
  std::vector<std::vector<int>> seen;
  Step append_one("append_one", Step::Sync([&](std::vector<int> v) -> std::optional<std::vector<int>> {
                    seen.push_back(v);
                    v.push_back(1);
                    return v;
                  }));
  Step nothing("nothing", Step::Sync([&](std::vector<int> v) -> std::optional<std::vector<int>> {
                 seen.push_back(v);
                 return std::nullopt;
               }));
  Step twice("twice", Step::Async(doubled));
  Step emptied("emptied", Step::Sync([](std::vector<int>) { return std::optional<std::vector<int>>(std::vector<int>{}); }));
  EXPECT_FALSE(append_one.is_async());
  EXPECT_TRUE(twice.is_async());

  std::vector<int> out = core::syncify(run_postprocessor_chain<std::vector<int>>(
      {append_one, nothing, twice, append_one}, {5}, *logger, kNoneWarning));
  EXPECT_EQ(out, (std::vector<int>{10, 2, 1}));
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{5}, {5, 1}, {10, 2}}));
  EXPECT_EQ(capture.texts_at(core::WARNING),
            (std::vector<std::string>{"Postprocessor 'nothing' returned None; keeping the previous output unchanged."}));

  // Empty is a result, not nothing.
  EXPECT_TRUE(core::syncify(run_postprocessor_chain<std::vector<int>>({emptied}, {1}, *logger, kNoneWarning)).empty());
  EXPECT_EQ(capture.count(core::WARNING), 1u);
}

TEST(PostprocessorTest, AFailingStepEndsTheChain) {
  auto logger = core::LoggerManager().get_logger("postprocessor_test");
  int later_calls = 0;
  Step failing("failing", Step::Sync([](std::vector<int>) -> std::optional<std::vector<int>> {
                 throw core::RuntimeError("broken step");
               }));
  Step later("later", Step::Sync([&](std::vector<int> v) -> std::optional<std::vector<int>> {
               ++later_calls;
               return v;
             }));
  EXPECT_THROW(core::syncify(run_postprocessor_chain<std::vector<int>>({failing, later}, {1}, *logger, kNoneWarning)),
               core::RuntimeError);
  EXPECT_EQ(later_calls, 0);
}

TEST(PostprocessorTest, CopiesAreTheSameStepAndSeparateStepsAreNot) {
  auto identity = [](std::vector<int> v) -> std::optional<std::vector<int>> { return v; };
  Step a("same", Step::Sync(identity));
  Step copy = a;
  Step b("same", Step::Sync(identity));
  EXPECT_EQ(a, copy);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(copy.name(), "same");
}

}  // namespace
}  // namespace quor::multimodal::modality_converter

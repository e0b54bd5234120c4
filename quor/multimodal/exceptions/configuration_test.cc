#include "quor/multimodal/exceptions/configuration.h"

#include <gtest/gtest.h>

#include "quor/multimodal/exceptions/processing.h"

namespace quor::multimodal::exceptions {
namespace {

using core::Value;

TEST(ConfigErrors, ArgumentsReplaceCallerLabelsInACopy) {
  const DebugInfo caller{{"component", "Old name"}, {"parameter", "other"}, {"stage", "configure"}};
  const ComponentConfigError component({.component = "LM-based video captioner",
                                        .parameter = "max_retries",
                                        .next_step = "Set max_retries to at least 1.",
                                        .debug_info = caller});
  const MediaOperationConfigError operation({.component = "Frame extraction",
                                             .parameter = "timestamps",
                                             .next_step = "Pass timestamps.",
                                             .debug_info = caller});
  EXPECT_EQ(component.debug_info.at("component"), Value("LM-based video captioner"));
  EXPECT_EQ(component.debug_info.at("parameter"), Value("max_retries"));
  EXPECT_EQ(component.debug_info.at("stage"), Value("configure"));
  EXPECT_EQ(operation.debug_info.at("component"), Value("Frame extraction"));
  EXPECT_EQ(operation.debug_info.at("parameter"), Value("timestamps"));
  EXPECT_EQ(caller.at("parameter"), Value("other"));
}

TEST(ConfigErrors, LabelRefusedBySanitiserStillShowsInMessage) {
  const ComponentConfigError err({.component = "Preset factory: video/caption",
                                  .parameter = "preset_name",
                                  .next_step = "Pick a listed preset."});
  EXPECT_EQ(err.message(),
            "Preset factory: video/caption needs a valid preset_name. Pick a listed preset.");
  EXPECT_FALSE(err.debug_info.contains("component"));
  EXPECT_EQ(err.debug_info.at("parameter"), Value("preset_name"));
}

TEST(ComponentModelError, FailureTableAndDebugContext) {
  const DebugInfo caller{{"component", "decoder"}, {"stage", "decode"}};
  for (const auto& row : ComponentModelError::FAILURES) {
    SCOPED_TRACE(std::string(row.failure));
    const ComponentModelError err(
        {.model = "tiny.v2-int8", .failure = std::string(row.failure), .debug_info = caller});
    EXPECT_EQ(err.message(), "The tiny.v2-int8 model could not be prepared: " +
                                 std::string(row.problem) + ". " + std::string(row.next_step));
    EXPECT_EQ(err.debug_info.at("component"), Value("model weights"));
    EXPECT_EQ(err.debug_info.at("stage"), Value("configure"));
  }
  EXPECT_EQ(caller.at("component"), Value("decoder"));
}

}  // namespace
}  // namespace quor::multimodal::exceptions

#include "quor/multimodal/exceptions/unexpected.h"

#include <gtest/gtest.h>

namespace quor::multimodal::exceptions {
namespace {

using core::Value;

TEST(UnexpectedErrors, ErrorTypeArgumentStaysOutOfDebugInfo) {
  const MediaUnexpectedError err({.error_type = "TransportError", .detail = "closed"});
  EXPECT_EQ(err.debug_info.at("error_type"), Value("MediaUnexpectedError"));
  EXPECT_EQ(err.debug_info.at("original_message"), Value(err.message()));

  const MediaUnexpectedOperationError with_context(
      {.error_type = "ValueError",
       .detail = "post-processor clamp raised an unexpected error",
       .component = "video caption post-processing",
       .debug_info = DebugInfo{{"error_type", "ValueError"}, {"stage", "result"}}});
  EXPECT_EQ(with_context.debug_info.at("error_type"), Value("ValueError"));
  EXPECT_EQ(with_context.debug_info.at("original_message"),
            Value("Lower-level error text omitted for safety."));
  EXPECT_EQ(with_context.message(),
            "The video caption post-processing operation failed with ValueError: post-processor "
            "clamp raised an unexpected error. Check the media input and processing options. If "
            "the issue persists, contact the application owner.");
}

}  // namespace
}  // namespace quor::multimodal::exceptions

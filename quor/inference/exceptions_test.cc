#include "quor/inference/exceptions.h"

#include <gtest/gtest.h>

namespace quor::inference {
namespace {

TEST(InvokerErrorTest, ClassNameChainsNameEachBase) {
  EXPECT_EQ(BaseInvokerError().class_names(), (std::vector<std::string>{"BaseInvokerError", "BaseError", "Exception"}));
  EXPECT_EQ(ProviderRateLimitError().class_names(),
            (std::vector<std::string>{"ProviderRateLimitError", "BaseInvokerError", "BaseError", "Exception"}));
  // Context overflow must not read as a generic invalid-argument error.
  auto overflow = ContextOverflowError().class_names();
  EXPECT_EQ(std::find(overflow.begin(), overflow.end(), "ProviderInvalidArgsError"), overflow.end());
}

TEST(InvokerErrorTest, CatchableAsCoreBaseErrorAndKeepsCause) {
  auto cause = std::make_exception_ptr(core::TimeoutError("slow"));
  try {
    throw APITimeoutError("timed out", cause);
  } catch (const core::BaseError& e) {
    EXPECT_EQ(e.cause(), cause);
    EXPECT_EQ(core::exception_type_name(e), "APITimeoutError");
  }
}

TEST(InvokerErrorTest, ContextOverflowIsRecognisedFromProviderWording) {
  auto e = invoker_error_from_status(400, "Gemini", "The input token count exceeds the maximum number of tokens allowed");
  EXPECT_THROW(std::rethrow_exception(e), ContextOverflowError);
  e = invoker_error_from_status(400, "OpenAI", "Invalid value for 'temperature'");
  EXPECT_THROW(std::rethrow_exception(e), ProviderInvalidArgsError);
}

TEST(InvokerErrorTest, RetryableKinds) {
  struct Case {
    long status;
    bool retryable;
  };
  for (auto c : {Case{408, true}, Case{429, true}, Case{500, true}, Case{503, true}, Case{504, true}, Case{400, false},
                 Case{401, false}, Case{404, false}, Case{409, false}})
    EXPECT_EQ(is_retryable_invoker_error(invoker_error_from_status(c.status, "P", "")), c.retryable) << c.status;
}

}  // namespace
}  // namespace quor::inference

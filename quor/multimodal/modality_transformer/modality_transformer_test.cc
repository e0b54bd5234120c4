#include "quor/multimodal/modality_transformer/modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::multimodal::modality_transformer {
namespace {

// Records what reaches transform.
class RecordingTransformer : public BaseModalityTransformer {
 public:
  core::Task<schema::TransformResult> transform(core::Value source, core::Value query, core::Options options) override {
    calls.push_back({std::move(source), std::move(query), std::move(options)});
    co_return schema::TransformResult{.result = "done", .tag = "t", .route = "", .captions = "c", .text_repr = "x"};
  }
  struct Call {
    core::Value source, query;
    core::Options options;
  };
  std::vector<Call> calls;
};

// Reaches the abstract base body explicitly.
class ExplicitBase : public BaseModalityTransformer {
 public:
  core::Task<schema::TransformResult> transform(core::Value source, core::Value query, core::Options options) override {
    co_return co_await BaseModalityTransformer::transform(std::move(source), std::move(query), std::move(options));
  }
};

TEST(BaseModalityTransformerTest, RunNeedsSourceAndSpreadsTheRest) {
  RecordingTransformer t;
  try {
    core::syncify(t.run({{"query", "q"}}));
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "The input kwargs for modality transformer must include a `source` key.");
  }
  EXPECT_TRUE(t.calls.empty());

  core::Value out = core::syncify(t.run({{"source", nullptr}}));
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_TRUE(t.calls[0].source.is_none());
  EXPECT_TRUE(t.calls[0].query.is_none());
  EXPECT_EQ(out.as<schema::TransformResult>()->result, core::Value("done"));

  core::syncify(t.run({{"source", core::Bytes(std::string("img"))}, {"query", 7}, {"skip_routing", true}}));
  EXPECT_EQ(t.calls[1].source, core::Value(core::Bytes(std::string("img"))));
  EXPECT_EQ(t.calls[1].query, core::Value(7));
  EXPECT_EQ(t.calls[1].options, (core::Options{{"skip_routing", true}}));
}

TEST(BaseModalityTransformerTest, BaseBodyIsNotImplementedWithoutMessage) {
  ExplicitBase t;
  try {
    core::syncify(t.transform("a.png", nullptr, {}));
    FAIL();
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer

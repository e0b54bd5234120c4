#include "quor/multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

// g++ 12 misreads the frame allocator of Asio's awaitables as a new/delete
// mismatch (the false positive core/task.h describes).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quor::multimodal::modality_transformer::image_modality_transformer {
namespace {

class RecordingImageTransformer : public ImageModalityTransformer {
 public:
  std::vector<std::tuple<core::Value, core::Value, core::Options>> calls;

 protected:
  core::Task<schema::TransformResult> _transform(core::Value source, core::Value query, core::Options options) override {
    calls.emplace_back(source, query, options);
    co_return schema::TransformResult{.result = "r", .tag = "t", .route = "", .captions = "c", .text_repr = "x"};
  }
};

class ExplicitImageBase : public ImageModalityTransformer {
 protected:
  core::Task<schema::TransformResult> _transform(core::Value source, core::Value query, core::Options options) override {
    co_return co_await ImageModalityTransformer::_transform(std::move(source), std::move(query), std::move(options));
  }
};

TEST(ImageModalityTransformerTest, SourceKindsBeforeTransform) {
  RecordingImageTransformer t;
  const std::vector<std::pair<core::Value, std::string>> refused = {
      {core::Value(), "NoneType"}, {core::Value(3), "int"}, {core::Value(core::List{"a"}), "list"},
      {core::Value(core::Mapping{}), "dict"}};
  for (const auto& [source, type] : refused) {
    try {
      core::syncify(t.run({{"source", source}, {"query", "q"}}));
      ADD_FAILURE() << type;
    } catch (const core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), "Expected str or bytes, but got " + type);
    }
  }
  EXPECT_TRUE(t.calls.empty());
  for (const core::Value& source : {core::Value(""), core::Value("  "), core::Value(core::Bytes())})
    core::syncify(t.transform(source, core::Value(core::List{1}), {{"k", 2}}));
  ASSERT_EQ(t.calls.size(), 3u);
  EXPECT_EQ(std::get<1>(t.calls[0]), core::Value(core::List{1}));  // any query passes unchecked
  EXPECT_EQ(std::get<2>(t.calls[2]), (core::Options{{"k", 2}}));
  core::syncify(t.run({{"source", "a.png"}}));
  EXPECT_TRUE(std::get<1>(t.calls.back()).is_none());
}

TEST(ImageModalityTransformerTest, BaseHookIsNotImplementedWithoutMessage) {
  ExplicitImageBase t;
  try {
    core::syncify(t.transform("a.png"));
    FAIL();
  } catch (const core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace quor::multimodal::modality_transformer::image_modality_transformer

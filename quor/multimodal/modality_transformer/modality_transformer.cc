#include "quor/multimodal/modality_transformer/modality_transformer.h"

#include "quor/core/exceptions.h"
#include "quor/core/record.h"

namespace quor::multimodal::modality_transformer {

core::Task<schema::TransformResult> BaseModalityTransformer::transform(core::Value, core::Value, core::Options) {
  throw core::NotImplementedError("");
  co_return schema::TransformResult{};
}

core::Task<core::Value> BaseModalityTransformer::_run(core::Options inputs) {
  std::optional<core::Value> source = inputs.pop("source");
  if (!source) throw core::ValueError("The input kwargs for modality transformer must include a `source` key.");
  core::Value query = inputs.pop("query").value_or(core::Value());
  schema::TransformResult result = co_await transform(std::move(*source), std::move(query), std::move(inputs));
  co_return core::record::object(std::move(result));
}

}  // namespace quor::multimodal::modality_transformer

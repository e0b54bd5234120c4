// The transformer contract: raw media in (text such as a file path, or
// bytes), a TransformResult out. A transformer is also a component, run
// through core::Component::run, which reaches it through _run.
#pragma once

#include "quor/core/component.h"
#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_transformer/schema/transform_result.h"

namespace quor::multimodal::modality_transformer {

// The bases hold no state: concurrent calls share only what a concrete
// transformer holds.
class BaseModalityTransformer : public core::Component {
 public:
  // `query` is passed on unchecked, as is every further option. The base
  // body, reached only by an explicit call, throws NotImplementedError with
  // an empty message.
  virtual core::Task<schema::TransformResult> transform(core::Value source, core::Value query = nullptr,
                                                        core::Options options = {}) = 0;

 protected:
  BaseModalityTransformer() {}
  // ValueError "The input kwargs for modality transformer must include a
  // `source` key." without a "source" entry (a None one counts as present);
  // otherwise transform(source, query or None, the other entries) and its
  // result as a record object.
  core::Task<core::Value> _run(core::Options inputs) override;
};

}  // namespace quor::multimodal::modality_transformer

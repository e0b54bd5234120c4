// A request processor that, when its own request fails, tries each fallback
// processor in order with the same arguments.
#pragma once

#include <vector>

#include "quor/inference/request_processor/lm_request_processor.h"

namespace quor::inference {

class FallbackLMRequestProcessor : public LMRequestProcessor {
 public:
  FallbackLMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
                             std::vector<LMRequestProcessorPtr> fallback_lmrp = {},
                             OutputParserPtr output_parser = nullptr);

  const std::vector<LMRequestProcessorPtr>& fallback_lmrp() const noexcept { return fallbacks_; }

  // The first answer of this processor or a fallback. Every failure but a
  // cancellation moves on to the next; when all fail, the last error is raised.
  // Argument errors (a reserved prompt variable) are raised at once.
  core::Task<core::Value> process(core::Mapping prompt_kwargs, core::List extra_contents = {},
                                  EventEmitterPtr event_emitter = nullptr) override;

 private:
  std::vector<LMRequestProcessorPtr> fallbacks_;
};

}  // namespace quor::inference

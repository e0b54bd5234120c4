// One LM request: fill the prompt builder's templates, send the messages and
// extra contents through the invoker, parse the answer when a parser is set.
#pragma once

#include <memory>

#include "quor/core/task.h"
#include "quor/core/value.h"
#include "quor/inference/lm_invoker/lm_invoker.h"
#include "quor/inference/output_parser/output_parser.h"
#include "quor/inference/prompt_builder.h"
#include "quor/inference/schema/event_emitter.h"

namespace quor::inference {

class LMRequestProcessor {
 public:
  // TypeError when the prompt builder or the invoker is missing.
  LMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
                     OutputParserPtr output_parser = nullptr);
  virtual ~LMRequestProcessor() = default;
  LMRequestProcessor(const LMRequestProcessor&) = delete;
  LMRequestProcessor& operator=(const LMRequestProcessor&) = delete;

  const std::shared_ptr<PromptBuilder>& prompt_builder() const noexcept { return prompt_builder_; }
  const LMInvokerPtr& lm_invoker() const noexcept { return lm_invoker_; }
  const OutputParserPtr& output_parser() const noexcept { return output_parser_; }

  // `prompt_kwargs` are the template variables; one named "extra_contents" or
  // "event_emitter" is a TypeError (an argument given twice). The result is
  // the LMOutput (Value object "LMOutput"), or the parser's value. Prompt,
  // invoker and parser errors pass unchanged.
  virtual core::Task<core::Value> process(core::Mapping prompt_kwargs, core::List extra_contents = {},
                                          EventEmitterPtr event_emitter = nullptr);

 protected:
  // The request itself, without the argument checks.
  core::Task<core::Value> run_request(const core::Mapping& prompt_kwargs, const core::List& extra_contents,
                                      EventEmitterPtr event_emitter);
  static void check_prompt_kwargs(const core::Mapping& prompt_kwargs);

 private:
  std::shared_ptr<PromptBuilder> prompt_builder_;
  LMInvokerPtr lm_invoker_;
  OutputParserPtr output_parser_;
};

using LMRequestProcessorPtr = std::shared_ptr<LMRequestProcessor>;

}  // namespace quor::inference

#include "quor/inference/request_processor/lm_request_processor.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"

namespace quor::inference {

LMRequestProcessor::LMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
                                       OutputParserPtr output_parser)
    : prompt_builder_(std::move(prompt_builder)),
      lm_invoker_(std::move(lm_invoker)),
      output_parser_(std::move(output_parser)) {
  if (!prompt_builder_) throw core::TypeError("LMRequestProcessor needs a prompt builder");
  if (!lm_invoker_) throw core::TypeError("LMRequestProcessor needs an LM invoker");
}

void LMRequestProcessor::check_prompt_kwargs(const core::Mapping& prompt_kwargs) {
  for (std::string_view reserved : {"extra_contents", "event_emitter"})
    if (prompt_kwargs.contains(reserved))
      throw core::TypeError(fmt::format("process() got multiple values for keyword argument '{}'", reserved));
}

core::Task<core::Value> LMRequestProcessor::process(core::Mapping prompt_kwargs, core::List extra_contents,
                                                    EventEmitterPtr event_emitter) {
  check_prompt_kwargs(prompt_kwargs);
  co_return co_await run_request(prompt_kwargs, extra_contents, std::move(event_emitter));
}

core::Task<core::Value> LMRequestProcessor::run_request(const core::Mapping& prompt_kwargs,
                                                        const core::List& extra_contents,
                                                        EventEmitterPtr event_emitter) {
  std::vector<Message> messages = prompt_builder_->format(prompt_kwargs, extra_contents);
  LMOutput output = co_await lm_invoker_->invoke(std::move(messages), {}, std::move(event_emitter));
  if (output_parser_) co_return output_parser_->parse(output);
  co_return lm_output_value(std::move(output));
}

}  // namespace quor::inference

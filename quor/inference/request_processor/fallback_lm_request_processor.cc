#include "quor/inference/request_processor/fallback_lm_request_processor.h"

#include <system_error>

#include <asio/this_coro.hpp>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"

namespace quor::inference {
namespace {

std::shared_ptr<core::Logger> logger() {
  static const auto log = core::LoggerManager().get_logger("quor.inference.fallback_lm_request_processor");
  return log;
}

// A cancelled request starts no fallback, also when the cancellation reached
// it as an aborted wait rather than a CancelledError.
void raise_if_cancelled(const std::exception_ptr& error, asio::cancellation_type state) {
  if (state != asio::cancellation_type::none) throw core::CancelledError("LM request cancelled");
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    core::throw_if_aborted(e, "LM request cancelled");
  } catch (...) {
  }
}

}  // namespace

FallbackLMRequestProcessor::FallbackLMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder,
                                                       LMInvokerPtr lm_invoker,
                                                       std::vector<LMRequestProcessorPtr> fallback_lmrp,
                                                       OutputParserPtr output_parser)
    : LMRequestProcessor(std::move(prompt_builder), std::move(lm_invoker), std::move(output_parser)),
      fallbacks_(std::move(fallback_lmrp)) {
  for (const auto& f : fallbacks_)
    if (!f) throw core::TypeError("fallback_lmrp holds an empty request processor");
}

core::Task<core::Value> FallbackLMRequestProcessor::process(core::Mapping prompt_kwargs, core::List extra_contents,
                                                            EventEmitterPtr event_emitter) {
  check_prompt_kwargs(prompt_kwargs);
  std::exception_ptr last;
  try {
    co_return co_await run_request(prompt_kwargs, extra_contents, event_emitter);
  } catch (const core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    last = std::current_exception();
  }
  for (std::size_t i = 0; i < fallbacks_.size(); ++i) {
    auto state = co_await asio::this_coro::cancellation_state;
    raise_if_cancelled(last, state.cancelled());
    logger()->warning("LM request failed with %s; trying fallback request processor %d of %d",
                      core::exception_type_name(last), static_cast<int>(i + 1), static_cast<int>(fallbacks_.size()));
    try {
      co_return co_await fallbacks_[i]->process(prompt_kwargs, extra_contents, event_emitter);
    } catch (const core::CancelledError&) {
      throw;
    } catch (const std::exception&) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

}  // namespace quor::inference

// Mix-in of LM-backed components: construction from a prompt builder and an
// LM invoker, and reading fields of a structured answer.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"
#include "quor/inference/request_processor/lm_request_processor.h"

namespace quor::inference {

class UsesLM {
 public:
  // T constructed with an LMRequestProcessor of the two components first and
  // `args` after it. Options among `args` naming "lm_request_processor" are a
  // TypeError (an argument given twice).
  template <class T, class... Args>
  static std::shared_ptr<T> from_lm_components(std::shared_ptr<PromptBuilder> prompt_builder,
                                               LMInvokerPtr lm_invoker, Args&&... args) {
    (check_not_given_twice(args), ...);
    auto processor = std::make_shared<LMRequestProcessor>(std::move(prompt_builder), std::move(lm_invoker));
    return std::make_shared<T>(std::move(processor), std::forward<Args>(args)...);
  }

 protected:
  // The value under `key` of the answer's structured output when that is a
  // mapping holding it, else `default_value`. `response` is an LMOutput object
  // or anything else (which gives the default).
  static core::Value _parse_structured_output(const core::Value& response, std::string_view key,
                                              core::Value default_value);
  static core::Value _parse_structured_output(const LMOutput& response, std::string_view key,
                                              core::Value default_value);

 private:
  template <class A>
  static void check_not_given_twice(const A& arg) {
    if constexpr (std::is_convertible_v<const A&, const core::Mapping&>) {
      if (static_cast<const core::Mapping&>(arg).contains("lm_request_processor"))
        throw core::TypeError("from_lm_components() got multiple values for argument 'lm_request_processor'");
    }
  }
};

}  // namespace quor::inference

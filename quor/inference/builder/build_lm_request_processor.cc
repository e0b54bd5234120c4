#include "quor/inference/builder/build_lm_request_processor.h"

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/inference/builder/build_lm_invoker.h"

namespace quor::inference {

LMRequestProcessorPtr build_lm_request_processor(const core::Options& options) {
  core::Options invoker_options;
  core::Options prompt_options;
  OutputParserPtr parser;
  for (const auto& [key, value] : options) {
    if (key == "model_id" || key == "credentials" || key == "config") {
      invoker_options.set(key, value);
    } else if (key == "system_template" || key == "user_template" || key == "key_defaults") {
      prompt_options.set(key, value);
    } else if (key == "output_parser_type") {
      if (value.is_none() || (value.is_str() && value.as_str() == "none")) continue;
      if (!value.is_str() || value.as_str() != "json")
        throw core::ValueError(fmt::format("Unknown output_parser_type {}; expected 'none' or 'json'",
                                           core::py_repr(value)));
      parser = std::make_shared<JSONOutputParser>();
    } else {
      throw core::TypeError(fmt::format("build_lm_request_processor() got an unexpected keyword argument {}",
                                        core::py_repr(core::Value(key))));
    }
  }
  auto invoker = build_lm_invoker(invoker_options);
  auto prompt_builder = std::make_shared<PromptBuilder>(prompt_options);
  return std::make_shared<LMRequestProcessor>(std::move(prompt_builder), std::move(invoker), std::move(parser));
}

}  // namespace quor::inference

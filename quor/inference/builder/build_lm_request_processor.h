// Builds an LM request processor from configuration entries.
#pragma once

#include "quor/core/value.h"
#include "quor/inference/request_processor/lm_request_processor.h"

namespace quor::inference {

// Named options: "model_id" (required), "credentials", "config" (as for
// build_lm_invoker), "system_template", "user_template", "key_defaults" (as
// for PromptBuilder), "output_parser_type" ("none" or "json"). Another option
// is a TypeError naming it. Touches no network.
LMRequestProcessorPtr build_lm_request_processor(const core::Options& options);

}  // namespace quor::inference

// What an LM invoker answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quor/core/value.h"

namespace quor::inference {

struct LMOutputItem {
  std::string type;    // "text" or "structured"
  core::Value output;  // the text, or the parsed structured value
};

struct LMOutput {
  std::string text;
  // The answer parsed into the response schema (a mapping unless the schema's
  // validator makes something else); null without a schema.
  core::Value structured_output;
  std::vector<LMOutputItem> outputs;
  std::string finish_reason;
  core::Mapping token_usage;  // "input_tokens", "output_tokens" when the provider reports them
};

using LMOutputPtr = std::shared_ptr<LMOutput>;

// The Value forms (type names "LMOutput" and "LMOutputItem").
core::Value lm_output_value(LMOutput output);
core::Value lm_output_item_value(LMOutputItem item);

}  // namespace quor::inference

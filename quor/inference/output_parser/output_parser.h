// Turns an LM answer into the value a request processor returns.
#pragma once

#include <memory>

#include "quor/core/value.h"
#include "quor/inference/schema/lm_output.h"

namespace quor::inference {

class BaseOutputParser {
 public:
  virtual ~BaseOutputParser() = default;
  virtual core::Value parse(const LMOutput& output) const = 0;
};

// The answer text as JSON (a ``` fence around it is allowed); ValueError
// when it is not JSON.
class JSONOutputParser : public BaseOutputParser {
 public:
  core::Value parse(const LMOutput& output) const override;
};

using OutputParserPtr = std::shared_ptr<const BaseOutputParser>;

}  // namespace quor::inference

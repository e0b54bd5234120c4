#include "quor/inference/schema/lm_output.h"

namespace quor::inference {

core::Value lm_output_value(LMOutput output) {
  return core::Value::object(std::make_shared<LMOutput>(std::move(output)), "LMOutput");
}

core::Value lm_output_item_value(LMOutputItem item) {
  return core::Value::object(std::make_shared<LMOutputItem>(std::move(item)), "LMOutputItem");
}

}  // namespace quor::inference

#include "quor/inference/output_parser/output_parser.h"

#include "quor/core/exceptions.h"
#include "quor/inference/lm_invoker/lm_invoker.h"

namespace quor::inference {

core::Value JSONOutputParser::parse(const LMOutput& output) const {
  auto parsed = parse_json_answer(output.text);
  if (!parsed) throw core::ValueError("The model answer is not valid JSON");
  return std::move(*parsed);
}

}  // namespace quor::inference

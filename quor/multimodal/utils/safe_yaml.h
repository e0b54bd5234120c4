// A safe YAML load for text from outside (model answers): plain data only,
// bounded in input size, nesting and expanded nodes. Stateless; safe to call
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"

namespace quor::multimodal::utils {

// Every failure of the load: a syntax error (the parser's own message), a
// tag other than the standard ones, a non-text mapping key, more than one
// document, or a limit reached.
class YAMLError : public virtual core::ValueError {
 public:
  explicit YAMLError(std::string message) : core::Exception(std::move(message)) {}
  std::string type_name() const override { return "YAMLError"; }
};

struct YamlLimits {
  std::size_t max_input_bytes = 4 * 1024 * 1024;
  // Collections inside collections, aliases counted as what they expand to.
  std::size_t max_depth = 256;
  // Scalars and collections built, every alias expansion counted in full.
  std::size_t max_nodes = 1'000'000;
};

// The single document's value: null (empty input), a Mapping, a List or a
// scalar. Plain scalars resolve by the YAML 1.2 core schema (null, bool,
// int, float, else text; an int beyond int64 stays text); quoted scalars and
// mapping keys are text; a repeated key keeps its last value. Raises
// YAMLError.
core::Value safe_load_yaml(std::string_view text, const YamlLimits& limits = {});

}  // namespace quor::multimodal::utils

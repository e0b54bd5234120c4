// Answers that nest lists far deeper than any reader of the library accepts,
// inside an object that goes on after them: what would crash a reader that
// builds the value while it parses.
#pragma once

#include <cstddef>
#include <string>

namespace quor::testing {

inline constexpr const char* DEEP_JSON_MESSAGE = "the answer nests deeper than 512 levels";

// {"a": [[[…`levels`…]]], "b": 1}
inline std::string deeply_nested_json(std::size_t levels = 200000) {
  return "{\"a\": " + std::string(levels, '[') + std::string(levels, ']') + ", \"b\": 1}";
}

}  // namespace quor::testing

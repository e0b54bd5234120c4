// The one way text from outside (a peer's answer, a model's output, an outside
// program's report) becomes Json. nlohmann's ordered_json copies a deep member
// recursively as its parent grows, so text nested tens of thousands of levels
// deep would overflow the stack while being built; the depth is checked first.
//
//   core::Json body = core::parse_json(response.body.view());
//   if (body.is_discarded()) ...             // not JSON
//   // too deep: core::ValueError(JSON_TOO_DEEP_MESSAGE), which a client
//   // re-raises as its own error kind with the same text.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "quor/core/value.h"

namespace quor::core {

// The largest JSON answer a peer may send unless its protocol names another.
inline constexpr std::size_t MAX_JSON_ANSWER_BYTES = std::size_t{64} << 20;  // 64 MiB

inline constexpr std::string_view JSON_TOO_DEEP_MESSAGE = "the answer nests deeper than 512 levels";
static_assert(MAX_JSON_DEPTH == 512, "JSON_TOO_DEEP_MESSAGE names the bound");

// Parses `text`; text that is not JSON gives a discarded value. Text nested
// deeper than MAX_JSON_DEPTH raises ValueError(JSON_TOO_DEEP_MESSAGE) before
// anything is built.
Json parse_json(std::string_view text);

// Parses `text` straight into a Value, with no Json tree in between, so a
// large answer is held once; none for text that is not JSON. Numbers and
// repeated keys read as Value::from_json reads them; too deep: ValueError as
// parse_json.
std::optional<Value> parse_json_value(std::string_view text);

// For the body of a refusal, whose fields only add detail to the error raised
// for it anyway: text that is not JSON or nests too deep gives a discarded
// value. Never raises.
Json parse_json_or_discarded(std::string_view text) noexcept;

}  // namespace quor::core

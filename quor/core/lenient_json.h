// A forgiving JSON reader for what language models answer: the value may sit
// in a fenced block (closed or not) or among prose, and may carry the slips
// models make (trailing or missing commas, a member's missing colon, single
// or typographic double quotes, unquoted words, a "..." placeholder line,
// Python's True/False/None, comments, a cut-off end). Braces that hold text
// but no member ("a {red} car") are prose, not an object.
// Pure function; safe to call from any thread.
#pragma once

#include <string_view>

#include "quor/core/value.h"

namespace quor::core {

// The JSON value the text holds: an object as a Mapping, a list, or a scalar
// when the text is just that scalar. Text without any JSON value gives the
// empty text "". Nesting deeper than MAX_JSON_DEPTH raises ValueError; no
// other input raises.
Value parse_lenient_json(std::string_view text);

}  // namespace quor::core

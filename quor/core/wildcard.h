// Shell-style wildcard matching over a whole text.
#pragma once

#include <string_view>

namespace quor::core {

// Whether `text` matches `pattern` from start to end: `*` matches any run of
// characters (none, and "/" included), `?` exactly one, `[...]` one character
// of the set (ranges `a-z`; a leading `!` negates; `^` is an ordinary member;
// `]` first in the set is a member) and any other character itself. A `[`
// without a closing `]` is an ordinary character. There is no escape
// character and case is significant. Characters are UTF-8 code points.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace quor::core

// Language codes from English language names ("English" -> "en"), matched
// case-insensitively against ICU's English display names. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// The ISO 639-1 code of the named language, or the ISO 639-2/3 code when it
// has no two-letter one ("Cebuano" -> "ceb"); absent for a name ICU does not
// know. Surrounding whitespace is part of the name.
std::optional<std::string> language_code_from_name(std::string_view name);

}  // namespace quor::core

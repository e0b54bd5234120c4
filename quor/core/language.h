// Language codes from English language names ("English" -> "en"), matched
// case-insensitively against ICU's English display names, and from BCP-47
// tags ("en-US" -> "en"). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// The ISO 639-1 code of the named language, or the ISO 639-2/3 code when it
// has no two-letter one ("Cebuano" -> "ceb"); absent for a name ICU does not
// know. Surrounding whitespace is part of the name.
std::optional<std::string> language_code_from_name(std::string_view name);

// The ISO 639 language of a BCP-47 tag, in lower case ("en-us" -> "en",
// "fil-PH" -> "fil"); absent for a malformed tag: one ICU does not parse to
// its end, or one without a language ("", "x-private").
std::optional<std::string> language_code_from_tag(std::string_view tag);

}  // namespace quor::core

// Key-whitelist redaction: copies of configuration-like data fit for logging.
// Every mapping entry keeps its key; the value of each entry whose key (in
// lower case) is not whitelisted becomes "REDACTED".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quor/core/value.h"

namespace quor::multimodal::utils {

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};
// Lower-case key names; lookups take any string_view without copying.
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

// Configuration keys of the library's own components: the default whitelist.
extern const KeySet SAFE_KEYS;
// Connection parameters of a Snowflake session; used only when passed.
extern const KeySet SNOWFLAKE_SESSION_SAFE_KEYS;

inline constexpr std::string_view REDACTED = "REDACTED";

// A redacted copy of `data` (pass an rvalue to redact in place):
// - a mapping keeps its keys in order; an entry whose key, lower-cased, is in
//   `safe_keys` keeps its value redacted again with the same keys (so a
//   nested mapping keeps only its own whitelisted entries), any other value
//   becomes "REDACTED" without being looked into;
// - a list is redacted item by item;
// - anything else comes back as it is.
// `safe_keys` replaces SAFE_KEYS entirely; members must be lower case to match.
core::Value redact_sensitive_data(core::Value data);
core::Value redact_sensitive_data(core::Value data, const KeySet& safe_keys);

}  // namespace quor::multimodal::utils

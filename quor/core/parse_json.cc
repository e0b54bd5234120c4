#include "quor/core/parse_json.h"

#include <cstring>
#include <string>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

// Whether lists and objects nest deeper than `limit` in `text`, counted
// outside strings: one linear pass, no allocation. Exact for valid JSON; for
// any other text the parser's verdict follows anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p) {
      case '[':
      case '{':
        if (++depth > limit) return true;
        ++p;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++p;
        break;
      case '"': {
        // Skip the string: its brackets are text. memchr keeps long strings
        // (base64 audio, transcripts) at memory speed.
        ++p;
        while (p < end) {
          const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          if (hit == nullptr) return false;
          const char* quote = static_cast<const char*>(hit);
          std::size_t backslashes = 0;
          for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++backslashes;
          p = quote + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      default:
        ++p;
    }
  }
  return false;
}

}  // namespace

Json parse_json(std::string_view text) {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) throw ValueError(std::string(JSON_TOO_DEEP_MESSAGE));
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Json parse_json_or_discarded(std::string_view text) noexcept {
  if (nests_deeper_than(text, MAX_JSON_DEPTH)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace quor::core

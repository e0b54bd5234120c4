#include "quor/core/language.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

namespace quor::core {
namespace {

std::string folded(const icu::UnicodeString& text) {
  icu::UnicodeString copy(text);
  copy.foldCase();
  std::string out;
  copy.toUTF8String(out);
  return out;
}

// Every ISO language ICU knows, by its folded English name. Two-letter codes
// win over longer ones for the same name; among equals the first listed wins.
const std::unordered_map<std::string, std::string>& codes_by_name() {
  static std::unordered_map<std::string, std::string> table;
  static std::once_flag once;
  std::call_once(once, [] {
    const icu::Locale& english = icu::Locale::getEnglish();
    for (const char* const* code = uloc_getISOLanguages(); *code != nullptr; ++code) {
      icu::UnicodeString name;
      icu::Locale(*code).getDisplayLanguage(english, name);
      std::string key = folded(name);
      // ICU falls back to the code itself for a language it cannot name.
      if (key.empty() || key == *code) continue;
      auto [it, inserted] = table.emplace(key, *code);
      if (!inserted && it->second.size() > 2 && std::strlen(*code) == 2) it->second = *code;
    }
  });
  return table;
}

}  // namespace

std::optional<std::string> language_code_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const auto& table = codes_by_name();
  auto it = table.find(folded(icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> language_code_from_tag(std::string_view tag) {
  const std::string text(tag);
  char locale[ULOC_FULLNAME_CAPACITY];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(text.c_str(), locale, sizeof locale, &parsed, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parsed != static_cast<int32_t>(text.size()))
    return std::nullopt;
  char language[ULOC_LANG_CAPACITY];
  status = U_ZERO_ERROR;
  int32_t length = uloc_getLanguage(locale, language, sizeof language, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length == 0) return std::nullopt;
  return std::string(language, static_cast<std::size_t>(length));
}

}  // namespace quor::core

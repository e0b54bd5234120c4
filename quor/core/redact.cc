#include "quor/core/redact.h"

#include <algorithm>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/http.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '-' || c == '_';
}

std::string base64url_unpadded(std::string_view data) {
  std::string out = base64_encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + REDACTED_SECRET.size()))
    text.replace(at, secret.size(), REDACTED_SECRET);
}

}  // namespace

std::string mask_secrets(std::string text, const std::vector<std::string_view>& secrets) {
  std::vector<std::string> forms;
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    forms.emplace_back(secret);
    forms.push_back(base64url_unpadded(secret));
    forms.push_back(url_encode(secret));
  }
  // Longest first, so that no secret is left half masked because a shorter
  // one inside it went first.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& form : forms) replace_all(text, form);
  return text;
}

std::string shown_answer(std::string_view text, const std::vector<std::string_view>& secrets) {
  const std::string masked = mask_secrets(std::string(text), secrets);
  std::string out;
  out.reserve(std::min(masked.size(), SHOWN_ANSWER_LENGTH * 4));
  for (std::size_t i = 0; i < masked.size();) {
    std::size_t end = i;
    while (end < masked.size() && is_base64_char(masked[end])) ++end;
    if (end - i >= BASE64_RUN_LENGTH) {
      out += fmt::format("<{} base64 characters>", end - i);
    } else {
      // Not a payload: the run and the character after it as they are.
      if (end < masked.size()) ++end;
      out.append(masked, i, end - i);
    }
    i = end;
    // Enough text for the cut below; the rest is never shown.
    if (out.size() > SHOWN_ANSWER_LENGTH * 4) break;
  }
  if (cp_length(out) <= SHOWN_ANSWER_LENGTH) return out;
  return cp_slice(out, 0, SHOWN_ANSWER_LENGTH) + "…";
}

}  // namespace quor::core

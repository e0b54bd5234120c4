#include "quor/clients/youtube/timed_text.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "quor/core/regex.h"
#include "quor/core/text.h"

namespace quor::clients::youtube {
namespace {

std::optional<std::uint32_t> numeric_reference(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

std::string code_point_text(std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  return core::utf8_encode(std::u32string(1, static_cast<char32_t>(code)));
}

std::optional<std::string> named_entity(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return "\u00A0";
  return std::nullopt;
}

// The value of attribute `name` in the attribute text of one start tag.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    bool starts_word = at == 0 || tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n';
    std::size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') ++eq;
    if (starts_word && eq < tag.size() && tag[eq] == '=') {
      std::size_t open = eq + 1;
      while (open < tag.size() && tag[open] == ' ') ++open;
      if (open < tag.size() && (tag[open] == '"' || tag[open] == '\'')) {
        std::size_t close = tag.find(tag[open], open + 1);
        if (close != std::string_view::npos) return tag.substr(open + 1, close - open - 1);
      }
    }
    at += name.size();
  }
  return std::nullopt;
}

double seconds(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string decoded = unescape_entities(*text);
  double value = 0;
  auto [end, error] = std::from_chars(decoded.data(), decoded.data() + decoded.size(), value);
  if (error != std::errc() || end != decoded.data() + decoded.size() || !(value >= 0)) return 0;
  return value;
}

// The element content with its child markup removed and one layer of
// entities decoded.
std::string xml_text(std::string_view content) {
  std::string plain;
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] == '<') {
      std::size_t close = content.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    std::size_t next = content.find('<', i);
    plain.append(content.substr(i, next == std::string_view::npos ? content.size() - i : next - i));
    i = next == std::string_view::npos ? content.size() : next;
  }
  return unescape_entities(plain);
}

}  // namespace

std::string unescape_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t semi = text.find(';', amp + 1);
    // Entity names and references are short; a far-away ';' belongs to other text.
    if (semi == std::string_view::npos || semi - amp > 12) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    std::optional<std::string> replacement;
    if (!name.empty() && name[0] == '#') {
      if (auto code = numeric_reference(name.substr(1))) replacement = code_point_text(*code);
    } else {
      replacement = named_entity(name);
    }
    if (replacement) {
      out.append(*replacement);
      i = semi + 1;
    } else {
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

std::vector<TranscriptSnippet> parse_timed_text(std::string_view xml) {
  // Formatting markup that was escaped inside the text ("&amp;lt;i&amp;gt;").
  static const core::Regex escaped_markup(R"(</?[A-Za-z][^<>]*>)");
  std::vector<TranscriptSnippet> snippets;
  std::size_t at = 0;
  while ((at = xml.find("<text", at)) != std::string_view::npos) {
    std::size_t after_name = at + 5;
    if (after_name >= xml.size()) break;
    char next = xml[after_name];
    if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n') {
      at = after_name;
      continue;
    }
    std::size_t tag_end = xml.find('>', after_name);
    if (tag_end == std::string_view::npos) break;
    std::string_view tag = xml.substr(after_name, tag_end - after_name);
    at = tag_end + 1;
    if (!tag.empty() && tag.back() == '/') continue;  // <text … /> holds nothing
    std::size_t close = xml.find("</text>", at);
    if (close == std::string_view::npos) close = xml.size();
    // Bytes that are not UTF-8 never reach a transcript: each ill-formed
    // sequence becomes U+FFFD, as Python's "replace" decoding of the whole
    // answer makes it. Markup is ASCII, never part of such a sequence, so the
    // answer is read in place and only a snippet that needs it is copied.
    const std::string_view content = xml.substr(at, close - at);
    const std::optional<std::string> repaired = core::utf8_repaired(content);
    std::string html = xml_text(repaired ? std::string_view(*repaired) : content);
    at = close;
    std::string text = escaped_markup.replace_all(unescape_entities(html), [](const auto&) { return std::string(); });
    for (char& c : text)
      if (c == '\n') c = ' ';
    if (text.empty()) continue;
    snippets.push_back({.text = std::move(text), .start = seconds(attribute(tag, "start")),
                        .duration = seconds(attribute(tag, "dur"))});
  }
  return snippets;
}

}  // namespace quor::clients::youtube

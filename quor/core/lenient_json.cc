#include "quor/core/lenient_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

constexpr std::string_view FENCE = "```";
constexpr std::string_view ELLIPSIS_UTF8 = "\xE2\x80\xA6";  // U+2026

// The delimiters a text may be written in; models at times use typographic
// double quotes (U+201C, U+201D) for JSON's.
struct Quote {
  std::string_view open;
  std::string_view close;
};
constexpr Quote DOUBLE_QUOTE{"\"", "\""};
constexpr Quote SINGLE_QUOTE{"'", "'"};
constexpr Quote CURLY_QUOTE{"\xE2\x80\x9C", "\xE2\x80\x9D"};

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  const char32_t one = static_cast<char32_t>(cp);
  out += utf8_encode(std::u32string_view(&one, 1));  // surrogates and out-of-range become U+FFFD
}

// Recursive descent over one region of the text. Every loop consumes at least
// one character per turn, so any input ends; only nesting can fail.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  void seek(std::size_t i) { i_ = i; }
  bool at_end() const { return i_ >= s_.size(); }

  // The text delimiters that start at `i`, if any.
  std::optional<Quote> quote_at(std::size_t i) const {
    for (const Quote& q : {DOUBLE_QUOTE, SINGLE_QUOTE, CURLY_QUOTE})
      if (s_.compare(i, q.open.size(), q.open) == 0) return q;
    return std::nullopt;
  }

  // Whether the object read last held text but no member ("a {red} car"):
  // braces around prose, not an object. The outermost object finishes last,
  // so after value() returns a mapping this describes that mapping.
  bool last_object_hollow() const { return hollow_; }

  void skip_blanks_and_comments() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (is_blank(c)) {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        std::size_t nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        std::size_t close = s_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? s_.size() : close + 2;
      } else if (s_.compare(i_, 3, "\xEF\xBB\xBF") == 0) {
        i_ += 3;
      } else {
        return;
      }
    }
  }

  // A value starting at the current position, or nullopt when none starts here
  // (a separator, a closing bracket or the end).
  std::optional<Value> value(std::size_t depth) {
    if (at_end()) return std::nullopt;
    if (std::optional<Quote> q = quote_at(i_)) return Value(quoted(*q, false));
    char c = s_[i_];
    switch (c) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case ',':
      case ':':
      case '}':
      case ']': return std::nullopt;
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto n = number()) return n;
    }
    return bare_word();
  }

  // True at a "..." (or "…") placeholder, which is then skipped.
  bool skip_ellipsis() {
    if (s_.compare(i_, 3, "...") == 0) {
      while (i_ < s_.size() && s_[i_] == '.') ++i_;
      return true;
    }
    if (s_.compare(i_, ELLIPSIS_UTF8.size(), ELLIPSIS_UTF8) == 0) {
      i_ += ELLIPSIS_UTF8.size();
      return true;
    }
    return false;
  }

 private:
  static void check_depth(std::size_t depth) {
    if (depth > MAX_JSON_DEPTH)
      throw ValueError(fmt::format("JSON nesting is deeper than {} levels", MAX_JSON_DEPTH));
  }

  void skip_separators() {
    for (;;) {
      skip_blanks_and_comments();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
      } else {
        return;
      }
    }
  }

  Value object(std::size_t depth) {
    check_depth(depth);
    ++i_;
    Mapping out;
    bool held_text = false;
    for (;;) {
      skip_separators();
      if (at_end()) break;  // cut off: keep what was read
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (c == ']') break;  // the enclosing list's closer
      held_text = true;
      if (skip_ellipsis()) continue;
      std::string key;
      const std::optional<Quote> q = quote_at(i_);
      if (q) {
        key = quoted(*q, true);
      } else {
        key = bare_key();
        if (key.empty()) {
          // A stray value where a key belongs: read past it.
          std::size_t before = i_;
          if (!value(depth)) i_ = before + 1;
          continue;
        }
      }
      skip_blanks_and_comments();
      if (at_end()) continue;
      if (s_[i_] == ':' || s_[i_] == '=') {
        ++i_;
        skip_blanks_and_comments();
      } else if (!q || !(s_[i_] == '[' || s_[i_] == '{' || quote_at(i_))) {
        continue;  // a key without a value is dropped
      }  // else a quoted key right before a list, object or text: its colon is missing
      std::optional<Value> v = value(depth);
      out.set(std::move(key), v ? std::move(*v) : Value());
    }
    hollow_ = out.empty() && held_text;
    return Value(std::move(out));
  }

  Value array(std::size_t depth) {
    check_depth(depth);
    ++i_;
    List out;
    for (;;) {
      skip_separators();
      if (at_end()) break;
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (c == '}') break;  // the enclosing object's closer
      if (skip_ellipsis()) continue;
      std::size_t before = i_;
      std::optional<Value> v = value(depth);
      if (v) {
        out.push_back(std::move(*v));
      } else if (i_ == before) {
        ++i_;  // a lone ':' in a list
      }
    }
    return Value(std::move(out));
  }

  // A quote closes the text only when a separator, a closer, a line end, the
  // end or the opening quote of a next text (a list's missing comma) follows
  // it; after a key, also a list or object (a member's missing colon).
  // Otherwise it is a quote the model forgot to escape ('it's', "said "hi"
  // there"). Valid JSON always closes where it should.
  bool closes_here(std::size_t after, bool key) const {
    while (after < s_.size() && (s_[after] == ' ' || s_[after] == '\t')) ++after;
    if (after >= s_.size()) return true;
    char c = s_[after];
    if (c == ',' || c == ':' || c == '}' || c == ']' || c == '\n' || c == '\r' || quote_at(after)) return true;
    return key && (c == '[' || c == '{');
  }

  std::string quoted(const Quote& q, bool key) {
    i_ += q.open.size();
    std::string out;
    while (i_ < s_.size()) {
      std::size_t run = i_;
      while (run < s_.size() && s_[run] != q.close[0] && s_[run] != '\\') ++run;
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (at_end()) break;
      if (s_[i_] == '\\') {
        escape(out);
      } else if (s_.compare(i_, q.close.size(), q.close) != 0) {
        out += s_[i_++];  // a character that shares the closing quote's first byte
      } else {
        i_ += q.close.size();
        if (closes_here(i_, key)) return out;
        out.append(q.close);
      }
    }
    return out;  // cut off inside the text
  }

  void escape(std::string& out) {
    ++i_;  // the backslash
    if (at_end()) return;
    char c = s_[i_++];
    switch (c) {
      case 'n': out += '\n'; return;
      case 't': out += '\t'; return;
      case 'r': out += '\r'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'u': {
        std::optional<std::uint32_t> cp = hex4();
        if (!cp) {
          out += 'u';
          return;
        }
        if (*cp >= 0xD800 && *cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
          std::size_t mark = i_;
          i_ += 2;
          std::optional<std::uint32_t> low = hex4();
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
            return;
          }
          i_ = mark;
        }
        append_utf8(out, *cp);
        return;
      }
      default: out += c; return;  // \" \\ \/ \' and unknown escapes keep the character
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t cp = 0;
    auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, cp, 16);
    if (ec != std::errc() || end != s_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return cp;
  }

  std::optional<Value> number() {
    std::size_t start = i_, j = i_;
    if (s_[j] == '-') ++j;
    std::size_t digits = j;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
    if (j == digits) return std::nullopt;
    bool real = false;
    if (j + 1 < s_.size() && s_[j] == '.' && s_[j + 1] >= '0' && s_[j + 1] <= '9') {
      real = true;
      j += 2;
      while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
        real = true;
        while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
        j = k;
      }
    }
    if (j < s_.size() && (is_word_char(s_[j]) || s_[j] == '.')) return std::nullopt;  // "1st", "1.2.3": a word
    const char* first = s_.data() + start;
    const char* last = s_.data() + j;
    if (!real) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(first, last, n);
      if (ec == std::errc() && end == last) {
        i_ = j;
        return Value(n);
      }
    }
    std::optional<double> d = parse_float_literal(std::string_view(first, static_cast<std::size_t>(last - first)));
    if (!d) return std::nullopt;
    i_ = j;
    return Value(*d);
  }

  // A literal (true, false, null and Python's True, False, None) or, failing
  // that, an unquoted text up to the next separator, closer or line end.
  Value bare_word() {
    std::size_t j = i_;
    while (j < s_.size() && is_word_char(s_[j])) ++j;
    std::string_view word = s_.substr(i_, j - i_);
    if (!word.empty()) {
      const bool is_true = word == "true" || word == "True";
      const bool is_false = word == "false" || word == "False";
      if (is_true || is_false || word == "null" || word == "None") {
        i_ = j;
        return is_true || is_false ? Value(is_true) : Value();
      }
    }
    std::size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ',' || c == '}' || c == ']' || c == '\n' || c == '\r') break;
      ++i_;
    }
    if (i_ == start) ++i_;
    std::string_view text = s_.substr(start, i_ - start);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return Value(std::string(text));
  }

  // An unquoted object key: the run up to ':' or a structural character.
  std::string bare_key() {
    std::size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ':' || c == '=' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"' ||
          c == '\'' || c == '\n' || c == '\r')
        break;
      ++i_;
    }
    std::string_view key = s_.substr(start, i_ - start);
    while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
    return std::string(key);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool hollow_ = false;
};

bool is_container(const Value& v) { return v.is_mapping() || v.is_list(); }

// The value of one region: a container or scalar at its start, else the
// first container inside it. Hollow braces are no container: the search goes
// on after them.
std::optional<Value> read_region(std::string_view region) {
  Reader reader(region);
  reader.skip_blanks_and_comments();
  if (reader.at_end()) return std::nullopt;
  std::size_t start = reader.pos();
  char c = region[start];
  auto hollow = [&reader](const Value& v) { return v.is_mapping() && reader.last_object_hollow(); };
  bool may_start_value = c == '{' || c == '[' || reader.quote_at(start) || c == '-' || (c >= '0' && c <= '9') ||
                         region.compare(start, 4, "true") == 0 || region.compare(start, 5, "false") == 0 ||
                         region.compare(start, 4, "null") == 0;
  if (may_start_value) {
    std::optional<Value> v = reader.value(0);
    if (v && !hollow(*v)) {
      if (is_container(*v)) return v;
      reader.skip_blanks_and_comments();
      if (reader.at_end()) return v;
    }
  }
  for (std::size_t open = region.find_first_of("{[", start); open != std::string_view::npos;) {
    reader.seek(open);
    std::optional<Value> v = reader.value(0);
    if (v && !hollow(*v)) return v;
    open = region.find_first_of("{[", std::max(open + 1, reader.pos()));
  }
  return std::nullopt;
}

// The body of the first fenced block: after the fence and its tag line, up
// to the closing fence or the end of the text.
std::optional<std::string_view> first_fence_body(std::string_view text) {
  std::size_t open = text.find(FENCE);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t i = open + FENCE.size();
  while (i < text.size() && (is_word_char(text[i]) || text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i < text.size() && text[i] == '\n') ++i;
  std::size_t close = text.find(FENCE, i);
  return text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
}

}  // namespace

Value parse_lenient_json(std::string_view text) {
  if (std::optional<std::string_view> body = first_fence_body(text)) {
    if (std::optional<Value> v = read_region(*body)) return std::move(*v);
  }
  if (std::optional<Value> v = read_region(text)) return std::move(*v);
  return Value(std::string());
}

}  // namespace quor::core

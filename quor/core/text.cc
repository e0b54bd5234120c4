#include "quor/core/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "quor/core/exceptions.h"

namespace quor::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHex[] = "0123456789abcdef";

// One decoded code point and the number of bytes it took. Malformed input
// yields U+FFFD for each maximal ill-formed subpart, as Python's "replace" does.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid = true;
};

Decoded decode_one(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) return {kReplacement, j, false};
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < lo || b > hi) return {kReplacement, j, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, j};
}

// The length of the longest leading part of `s` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII eight bytes at a time.
    std::uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += sizeof word;
    }
    if (i == s.size()) break;
    const Decoded d = decode_one(s, i);
    if (!d.valid) return i;
    i += d.len;
  }
  return i;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Python's str.isprintable() for one code point.
bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  if (cp < 0x7F) return cp > 0x20;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, char32_t cp) {
  int digits;
  if (cp < 0x100) {
    out += "\\x";
    digits = 2;
  } else if (cp < 0x10000) {
    out += "\\u";
    digits = 4;
  } else {
    out += "\\U";
    digits = 8;
  }
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Python picks single quotes unless the text holds a ' and no ".
char pick_quote(std::string_view s) {
  return s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos ? '"'
                                                                                           : '\'';
}

std::string repr_text(std::string_view s, bool ascii_only) {
  const char quote = pick_quote(s);
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_one(s, i);
    const char32_t cp = d.cp;
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && (ascii_only || !is_printable(cp)))) {
      append_hex_escape(out, cp);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (!d.valid) {
      out += "\xEF\xBF\xBD";  // malformed input shows as the replacement character
    } else {
      out.append(s.data() + i, d.len);
    }
    i += d.len;
  }
  out += quote;
  return out;
}

std::string repr_bytes(std::string_view s) {
  const char quote = pick_quote(s);
  std::string out = "b";
  out += quote;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      append_hex_escape(out, c);
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

std::string repr_value(const Value& v, bool ascii_only) {
  switch (v.kind()) {
    case Value::Kind::None: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::Float: return py_float_repr(v.as_float());
    case Value::Kind::Str: return repr_text(v.as_str(), ascii_only);
    case Value::Kind::Bytes: return repr_bytes(v.as_bytes().view());
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        out += repr_value(item, ascii_only);
      }
      return out + "]";
    }
    case Value::Kind::Mapping: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, item] : v.as_mapping()) {
        if (!first) out += ", ";
        first = false;
        out += repr_text(k, ascii_only);
        out += ": ";
        out += repr_value(item, ascii_only);
      }
      return out + "}";
    }
    case Value::Kind::Object: return "<" + v.type_name() + " object>";
  }
  return {};
}

template <class Pred>
std::size_t first_not(std::string_view s, Pred skip) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_one(s, i);
    if (!skip(d.cp)) break;
    i += d.len;
  }
  return i;
}

// Byte offset just past the last code point that is not whitespace, found
// from the end. Decoding never takes a byte other than 10xxxxxx into an
// earlier sequence, so the code point that ends at `end` starts at the
// nearest such byte at most three bytes back, and decodes there as it would
// from the start of the text.
std::size_t rstrip_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_one(s.substr(0, end), start);
    // Bytes left over after that sequence are ill-formed, so not whitespace.
    if (start + d.len != end || !py_is_space_codepoint(d.cp)) break;
    end = start;
  }
  return end;
}

std::size_t cp_offset(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < s.size(); ++n) i += decode_one(s, i).len;
  return i;
}

[[noreturn]] void bad_format_spec(std::string_view fmt_spec, const Value& v) {
  throw ValueError("Invalid format specifier '" + std::string(fmt_spec) + "' for object of type '" +
                   v.type_name() + "'");
}

// A presentation type as Python names it in messages: printable as is,
// anything else as a hex escape.
std::string type_code(char type) {
  const auto c = static_cast<unsigned char>(type);
  if (c > 32 && c < 128) return std::string(1, type);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(c));
  return buf;
}

[[noreturn]] void unknown_type(char type, const Value& v) {
  throw ValueError("Unknown format code '" + type_code(type) + "' for object of type '" +
                   v.type_name() + "'");
}

// The parsed form of Python's format mini-language mini-language.
struct FormatSpec {
  char32_t fill = ' ';
  char align = 0;  // '<', '>', '^', '=' or 0 for the type's default
  char sign = 0;   // '+', '-', ' ' or 0
  bool no_neg_zero = false;
  bool alternate = false;
  std::size_t width = 0;
  char grouping = 0;  // ',' or '_'
  int precision = -1;
  char type = 0;
};

bool is_align(char32_t c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Parses `fmt_spec` in the order and with the checks of Python's parser;
// `default_type` and `default_align` are the value type's ('s' and '<' for str).
FormatSpec parse_spec(std::string_view fmt_spec, const Value& v, char default_type, char default_align) {
  FormatSpec out;
  out.type = default_type;
  std::size_t i = 0;
  bool fill_given = false;
  if (!fmt_spec.empty()) {
    const Decoded first = decode_one(fmt_spec, 0);
    if (first.len < fmt_spec.size() && is_align(static_cast<unsigned char>(fmt_spec[first.len]))) {
      out.fill = first.cp;
      out.align = fmt_spec[first.len];
      fill_given = true;
      i = first.len + 1;
    } else if (is_align(first.cp)) {
      out.align = fmt_spec[0];
      i = 1;
    }
  }
  if (i < fmt_spec.size() && (fmt_spec[i] == '+' || fmt_spec[i] == '-' || fmt_spec[i] == ' ')) out.sign = fmt_spec[i++];
  if (i < fmt_spec.size() && fmt_spec[i] == 'z') {
    out.no_neg_zero = true;
    ++i;
  }
  if (i < fmt_spec.size() && fmt_spec[i] == '#') {
    out.alternate = true;
    ++i;
  }
  if (!fill_given && i < fmt_spec.size() && fmt_spec[i] == '0') {
    out.fill = '0';
    if (out.align == 0 && default_align == '>') out.align = '=';
    ++i;
  }
  auto read_number = [&](std::size_t& value) {
    const std::size_t start = i;
    while (i < fmt_spec.size() && fmt_spec[i] >= '0' && fmt_spec[i] <= '9') {
      if (value > 100000000) throw ValueError("Too many decimal digits in format string");
      value = value * 10 + static_cast<std::size_t>(fmt_spec[i] - '0');
      ++i;
    }
    return i > start;
  };
  read_number(out.width);
  const auto both = [] { throw ValueError("Cannot specify both ',' and '_'."); };
  if (i < fmt_spec.size() && fmt_spec[i] == ',') {
    out.grouping = ',';
    ++i;
    if (i < fmt_spec.size() && fmt_spec[i] == '_') both();
  }
  if (i < fmt_spec.size() && fmt_spec[i] == '_') {
    if (out.grouping) both();
    out.grouping = '_';
    ++i;
    if (i < fmt_spec.size() && fmt_spec[i] == ',') both();
  }
  if (i < fmt_spec.size() && fmt_spec[i] == '.') {
    ++i;
    std::size_t precision = 0;
    if (!read_number(precision)) throw ValueError("Format specifier missing precision");
    out.precision = static_cast<int>(precision);
  }
  if (fmt_spec.size() - i > 1) bad_format_spec(fmt_spec, v);
  if (i < fmt_spec.size()) out.type = fmt_spec[i];
  if (out.grouping) {
    const bool decimal = out.type == 0 || std::string_view("deEfFgG%").find(out.type) != std::string_view::npos;
    const bool radix = std::string_view("boxX").find(out.type) != std::string_view::npos;
    if (!decimal && !(radix && out.grouping == '_'))
      throw ValueError(std::string("Cannot specify '") + out.grouping + "' with '" +
                       type_code(out.type) + "'.");
  }
  return out;
}

// Pads `body` (which starts with `sign_len` bytes of sign and prefix) to the width.
std::string pad(std::string body, const FormatSpec& fmt_spec, char default_align, std::size_t sign_len) {
  const std::size_t len = cp_length(body);
  if (len >= fmt_spec.width) return body;
  const std::size_t total = fmt_spec.width - len;
  std::string fill;
  append_utf8(fill, fmt_spec.fill);
  auto repeat = [&](std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += fill;
    return out;
  };
  switch (fmt_spec.align ? fmt_spec.align : default_align) {
    case '<': return body + repeat(total);
    case '^': return repeat(total / 2) + body + repeat(total - total / 2);
    case '=': return body.substr(0, sign_len) + repeat(total) + body.substr(sign_len);
    default: return repeat(total) + body;
  }
}

// Inserts a separator every `every` digits.
std::string group_digits(std::string_view digits, char sep, std::size_t every) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && (n - k) % every == 0) out += sep;
    out += digits[k];
  }
  return out;
}

// Groups the leading digits of `body`. Zero padding is grouped too, as Python
// does ("00,001,234"), so it is added here rather than by pad().
std::string grouped_number(const std::string& head, const std::string& body, const FormatSpec& fmt_spec,
                           std::size_t every) {
  const std::size_t n = std::min(body.find_first_not_of("0123456789"), body.size());
  std::string digits = body.substr(0, n);
  const std::string rest = body.substr(n);
  std::string grouped = group_digits(digits, fmt_spec.grouping, every);
  if (fmt_spec.align == '=' && fmt_spec.fill == '0') {
    while (head.size() + grouped.size() + cp_length(rest) < fmt_spec.width) {
      digits.insert(0, 1, '0');
      grouped = group_digits(digits, fmt_spec.grouping, every);
    }
  }
  return grouped + rest;
}

std::string with_sign(bool negative, char sign) {
  if (negative) return "-";
  if (sign == '+') return "+";
  if (sign == ' ') return " ";
  return {};
}

std::string format_int(std::int64_t n, const FormatSpec& fmt_spec, const Value& v) {
  if (std::string_view("bcdnoxX").find(fmt_spec.type) == std::string_view::npos) unknown_type(fmt_spec.type, v);
  if (fmt_spec.precision >= 0) throw ValueError("Precision not allowed in integer format specifier");
  if (fmt_spec.no_neg_zero)
    throw ValueError("Negative zero coercion (z) not allowed in integer format specifier");
  const bool negative = n < 0;
  const std::uint64_t mag = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n)
                                     : static_cast<std::uint64_t>(n);
  int base = 10;
  std::string prefix;
  switch (fmt_spec.type) {
    case 'd':
    case 'n': break;
    case 'x': base = 16; prefix = "0x"; break;
    case 'X': base = 16; prefix = "0X"; break;
    case 'o': base = 8; prefix = "0o"; break;
    case 'b': base = 2; prefix = "0b"; break;
    case 'c': {
      if (fmt_spec.sign) throw ValueError("Sign not allowed with integer format specifier 'c'");
      if (fmt_spec.alternate)
        throw ValueError("Alternate form (#) not allowed with integer format specifier 'c'");
      if (n < 0 || n > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
      std::string ch;
      append_utf8(ch, static_cast<char32_t>(n));
      return pad(ch, fmt_spec, '>', 0);
    }
    default: unknown_type(fmt_spec.type, v);
  }
  std::array<char, 72> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), mag, base);
  std::string digits(buf.data(), res.ptr);
  if (fmt_spec.type == 'X')
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string head = with_sign(negative, fmt_spec.sign) + (fmt_spec.alternate ? prefix : std::string());
  if (fmt_spec.grouping) digits = grouped_number(head, digits, fmt_spec, base == 10 ? 3 : 4);
  return pad(head + digits, fmt_spec, '>', head.size());
}

std::string c_format_double(double d, char type, int precision, bool alternate) {
  char fmt[8] = "%";
  std::size_t k = 1;
  if (alternate) fmt[k++] = '#';
  fmt[k++] = '.';
  fmt[k++] = '*';
  fmt[k++] = type;
  fmt[k] = 0;
  const int n = std::snprintf(nullptr, 0, fmt, precision, d);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, precision, d);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void strip_fraction_zeros(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
}

// A float with a precision but no type: like 'g', except that it switches to
// exponent form one digit earlier and keeps a ".0" on whole numbers.
std::string general_with_dot0(double mag, int precision, bool alternate) {
  if (!std::isfinite(mag)) return c_format_double(mag, 'g', precision, false);
  const int p = precision == 0 ? 1 : precision;
  std::string sci = c_format_double(mag, 'e', p - 1, alternate);
  const std::size_t e = sci.find('e');
  const int decpt = std::atoi(sci.c_str() + e + 1) + 1;
  if (decpt <= -4 || decpt > p - 1) {
    std::string mantissa = sci.substr(0, e);
    if (!alternate) strip_fraction_zeros(mantissa);
    return mantissa + sci.substr(e);
  }
  std::string fixed = c_format_double(mag, 'f', p - decpt, alternate);
  if (!alternate) strip_fraction_zeros(fixed);
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

std::string format_float(double d, const FormatSpec& fmt_spec, const Value& v) {
  bool negative = std::signbit(d) && !std::isnan(d);
  const double mag = std::fabs(d);
  const int precision = fmt_spec.precision < 0 ? 6 : fmt_spec.precision;
  std::string body;
  switch (fmt_spec.type) {
    case 0:
      if (fmt_spec.precision >= 0) {
        body = general_with_dot0(mag, fmt_spec.precision, fmt_spec.alternate);
      } else {
        body = py_float_repr(mag);
        // '#' keeps a decimal point even in exponent form ("1.e-07").
        if (fmt_spec.alternate && std::isfinite(mag) && body.find('.') == std::string::npos)
          body.insert(body.find('e'), ".");
      }
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': body = c_format_double(mag, fmt_spec.type, precision, fmt_spec.alternate); break;
    case 'n': body = c_format_double(mag, 'g', precision, fmt_spec.alternate); break;
    case '%': body = c_format_double(mag * 100, 'f', precision, fmt_spec.alternate) + "%"; break;
    default: unknown_type(fmt_spec.type, v);
  }
  if (negative && fmt_spec.no_neg_zero) {
    const std::string_view digits = std::string_view(body).substr(0, body.find_first_of("eE%"));
    if (digits.find_first_of("123456789") == std::string_view::npos) negative = false;
  }
  const std::string head = with_sign(negative, fmt_spec.sign);
  if (fmt_spec.grouping) body = grouped_number(head, body, fmt_spec, 3);
  return pad(head + body, fmt_spec, '>', head.size());
}

// Python's format(value, fmt_spec) for the value kinds a template can hold.
std::string format_value(const Value& v, std::string_view fmt_spec) {
  if (fmt_spec.empty()) return py_str(v);
  switch (v.kind()) {
    case Value::Kind::Str: {
      const FormatSpec s = parse_spec(fmt_spec, v, 's', '<');
      if (s.type != 's') unknown_type(s.type, v);
      if (s.sign == ' ') throw ValueError("Space not allowed in string format specifier");
      if (s.sign) throw ValueError("Sign not allowed in string format specifier");
      if (s.no_neg_zero)
        throw ValueError("Negative zero coercion (z) not allowed in string format specifier");
      if (s.alternate) throw ValueError("Alternate form (#) not allowed in string format specifier");
      if (s.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
      std::string text = v.as_str();
      if (s.precision >= 0) text = cp_slice(text, 0, static_cast<std::size_t>(s.precision));
      return pad(std::move(text), s, '<', 0);
    }
    case Value::Kind::Bool:
    case Value::Kind::Int: {
      const FormatSpec s = parse_spec(fmt_spec, v, 'd', '>');
      const std::int64_t n = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
      if (std::string_view("eEfFgG%").find(s.type) != std::string_view::npos)
        return format_float(static_cast<double>(n), s, v);
      return format_int(n, s, v);
    }
    case Value::Kind::Float: return format_float(v.as_float(), parse_spec(fmt_spec, v, 0, '>'), v);
    default:
      throw TypeError("unsupported format string passed to " + v.type_name() + ".__format__");
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// One `{...}` replacement field, split the way str.format splits it.
struct Field {
  std::string_view name;  // the whole field name, e.g. "a[0].b"
  char conversion = 0;
  std::string_view fmt_spec;
};

// Parses the field that starts just after an opening brace at `i`; on return
// `i` is just past its closing brace. Errors are str.format's, in its order.
Field parse_field(std::string_view t, std::size_t& i) {
  Field f;
  const std::size_t start = i;
  char c = 0;
  while (i < t.size()) {
    c = t[i++];
    if (c == '{') throw ValueError("unexpected '{' in field name");
    if (c == '[') {
      while (i < t.size() && t[i] != ']') ++i;  // brackets protect ':', '!' and '}'
      continue;
    }
    if (c == '}' || c == ':' || c == '!') break;
  }
  if (c != '}' && c != ':' && c != '!') throw ValueError("expected '}' before end of string");
  f.name = t.substr(start, i - 1 - start);
  if (c == '}') return f;
  if (c == '!') {
    if (i >= t.size()) throw ValueError("end of string while looking for conversion specifier");
    f.conversion = t[i++];
    if (i < t.size()) {
      c = t[i++];
      if (c == '}') return f;
      if (c != ':') throw ValueError("expected ':' after conversion specifier");
    }
  }
  const std::size_t spec_start = i;
  for (std::size_t depth = 1; i < t.size();) {
    c = t[i++];
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      f.fmt_spec = t.substr(spec_start, i - 1 - spec_start);
      return f;
    }
  }
  throw ValueError("unmatched '{' in format spec");
}

// The leading part of a field name: the key looked up among the values.
std::string_view field_head(std::string_view name) {
  return name.substr(0, name.find_first_of(".["));
}

Value lookup_field(std::string_view name, const Mapping& values) {
  const std::string_view head = field_head(name);
  if (head.empty() || all_digits(head)) {
    const std::string index = head.empty() ? "0" : std::string(head);
    throw IndexError("Replacement index " + index + " out of range for positional args tuple");
  }
  const Value* found = values.find(head);
  if (!found) throw KeyError(py_repr(Value(head)));
  Value current = *found;
  std::size_t i = head.size();
  while (i < name.size()) {
    if (name[i] == '.') {
      std::size_t end = name.find_first_of(".[", i + 1);
      if (end == std::string_view::npos) end = name.size();
      const std::string_view attr = name.substr(i + 1, end - i - 1);
      if (attr.empty()) throw ValueError("Empty attribute in format string");
      throw AttributeError("'" + current.type_name() + "' object has no attribute " +
                           py_repr(Value(attr)));
    }
    if (name[i] != '[') throw ValueError("Only '.' or '[' may follow ']' in format field specifier");
    const std::size_t close = name.find(']', i + 1);
    if (close == std::string_view::npos) throw ValueError("Missing ']' in format string");
    const std::string_view key = name.substr(i + 1, close - i - 1);
    if (key.empty()) throw ValueError("Empty attribute in format string");
    const bool numeric = all_digits(key);
    if (current.is_mapping()) {
      // A numeric index is an int key, which a text-keyed mapping never holds.
      const Value* item = numeric ? nullptr : current.as_mapping().find(key);
      if (!item) throw KeyError(numeric ? std::string(key) : py_repr(Value(key)));
      current = *item;
    } else if (current.is_list() || current.is_str()) {
      const char* what = current.is_list() ? "list" : "string";
      if (!numeric)
        throw TypeError(std::string(current.is_list() ? "list" : "string") +
                        " indices must be integers" + (current.is_list() ? " or slices, not str" : ""));
      const unsigned long long idx = std::strtoull(std::string(key).c_str(), nullptr, 10);
      const std::size_t size = current.is_list() ? current.as_list().size() : cp_length(current.as_str());
      if (idx >= size) throw IndexError(std::string(what) + " index out of range");
      current = current.is_list() ? current.as_list()[idx]
                                  : Value(cp_slice(current.as_str(), idx, idx + 1));
    } else {
      throw TypeError("'" + current.type_name() + "' object is not subscriptable");
    }
    i = close + 1;
  }
  return current;
}

// Walks a template once, calling on_literal for text and on_field for each
// replacement field; raises str.format's ValueErrors for malformed braces.
template <class Literal, class OnField>
void scan_template(std::string_view tmpl, Literal on_literal, OnField on_field) {
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const std::size_t brace = tmpl.find_first_of("{}", i);
    if (brace == std::string_view::npos) {
      on_literal(tmpl.substr(i));
      return;
    }
    on_literal(tmpl.substr(i, brace - i));
    const bool next_same = brace + 1 < tmpl.size() && tmpl[brace + 1] == tmpl[brace];
    if (tmpl[brace] == '}') {
      if (!next_same) throw ValueError("Single '}' encountered in format string");
      on_literal("}");
      i = brace + 2;
      continue;
    }
    if (next_same) {
      on_literal("{");
      i = brace + 2;
      continue;
    }
    if (brace + 1 == tmpl.size()) throw ValueError("Single '{' encountered in format string");
    i = brace + 1;
    on_field(parse_field(tmpl, i));
  }
}

std::string expand_field(const Field& f, const Mapping& values, int depth) {
  const Value v = lookup_field(f.name, values);
  std::string fmt_spec(f.fmt_spec);
  if (fmt_spec.find_first_of("{}") != std::string::npos) {
    if (depth >= 1) throw ValueError("Max string recursion exceeded");
    std::string expanded;
    scan_template(
        fmt_spec, [&](std::string_view lit) { expanded += lit; },
        [&](const Field& inner) { expanded += expand_field(inner, values, depth + 1); });
    fmt_spec = std::move(expanded);
  }
  switch (f.conversion) {
    case 0: return format_value(v, fmt_spec);
    case 's': return format_value(Value(py_str(v)), fmt_spec);
    case 'r': return format_value(Value(py_repr(v)), fmt_spec);
    case 'a': return format_value(Value(repr_value(v, true)), fmt_spec);
    default: {
      std::string c(1, f.conversion);
      throw ValueError("Unknown conversion specifier " + c);
    }
  }
}

// ---- %-formatting ----

struct PercentSpec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  std::size_t width = 0;
  int precision = -1;
};

std::string pad_percent(std::string sign_prefix, std::string body, const PercentSpec& s,
                        bool numeric) {
  const std::size_t len = cp_length(sign_prefix) + cp_length(body);
  if (len >= s.width) return sign_prefix + body;
  const std::size_t n = s.width - len;
  if (s.left) return sign_prefix + body + std::string(n, ' ');
  if (s.zero && numeric) return sign_prefix + std::string(n, '0') + body;
  return std::string(n, ' ') + sign_prefix + body;
}

std::string percent_sign(bool negative, const PercentSpec& s) {
  if (negative) return "-";
  if (s.plus) return "+";
  if (s.space) return " ";
  return {};
}

// The magnitude digits a %d/%x conversion prints, with Python's errors. A
// float is truncated; beyond int64 its exact integral value is printed.
std::string percent_digits(const Value& v, char conv, int base, bool& negative) {
  std::int64_t n = 0;
  if (v.is_bool()) {
    n = v.as_bool() ? 1 : 0;
  } else if (v.is_int()) {
    n = v.as_int();
  } else if (v.is_float() && base == 10) {
    const double d = v.as_float();
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      negative = d < 0;
      return c_format_double(std::fabs(std::trunc(d)), 'f', 0, false);
    }
    n = static_cast<std::int64_t>(d);
  } else if (base == 10) {
    throw TypeError(std::string("%") + conv + " format: a real number is required, not " +
                    v.type_name());
  } else {
    throw TypeError(std::string("%") + conv + " format: an integer is required, not " +
                    v.type_name());
  }
  negative = n < 0;
  const std::uint64_t mag = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n)
                                     : static_cast<std::uint64_t>(n);
  std::array<char, 72> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), mag, base);
  return std::string(buf.data(), res.ptr);
}

std::string percent_one(char conv, const Value& v, const PercentSpec& s) {
  switch (conv) {
    case 's':
    case 'r':
    case 'a': {
      std::string text = conv == 's' ? py_str(v) : conv == 'r' ? py_repr(v) : repr_value(v, true);
      if (s.precision >= 0) text = cp_slice(text, 0, static_cast<std::size_t>(s.precision));
      return pad_percent({}, std::move(text), s, false);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const bool decimal = conv == 'd' || conv == 'i' || conv == 'u';
      const int base = decimal ? 10 : conv == 'o' ? 8 : 16;
      bool negative = false;
      std::string digits = percent_digits(v, conv, base, negative);
      if (conv == 'X')
        for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (s.precision >= 0 && digits.size() < static_cast<std::size_t>(s.precision))
        digits.insert(0, static_cast<std::size_t>(s.precision) - digits.size(), '0');
      std::string head = percent_sign(negative, s);
      if (s.alternate && !decimal) head += conv == 'o' ? "0o" : conv == 'x' ? "0x" : "0X";
      return pad_percent(std::move(head), std::move(digits), s, true);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      if (!v.is_number() && !v.is_bool())
        throw TypeError("must be real number, not " + v.type_name());
      const double d = v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_float();
      const bool negative = std::signbit(d) && !std::isnan(d);
      std::string body =
          c_format_double(std::fabs(d), conv, s.precision < 0 ? 6 : s.precision, s.alternate);
      return pad_percent(percent_sign(negative, s), std::move(body), s, std::isfinite(d));
    }
    case 'c': {
      std::string ch;
      if (v.is_int() || v.is_bool()) {
        const std::int64_t code = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
        if (code < 0 || code > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
        append_utf8(ch, static_cast<char32_t>(code));
      } else if (v.is_str() && cp_length(v.as_str()) == 1) {
        ch = v.as_str();
      } else {
        throw TypeError("%c requires int or char");
      }
      return pad_percent({}, std::move(ch), s, false);
    }
    default: break;
  }
  return {};
}

}  // namespace

std::string py_repr(const Value& v) { return repr_value(v, false); }

std::string py_str(const Value& v) { return v.is_str() ? v.as_str() : py_repr(v); }

std::string py_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  // sci is "[-]d[.ddd]e[+-]xx": split into sign, digits and decimal exponent.
  std::size_t i = 0;
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp);
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < n) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  }
  return out;
}

bool is_truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Float: return v.as_float() != 0.0;
    case Value::Kind::Str: return !v.as_str().empty();
    case Value::Kind::Bytes: return !v.as_bytes().empty();
    case Value::Kind::List: return !v.as_list().empty();
    case Value::Kind::Mapping: return !v.as_mapping().empty();
    case Value::Kind::Object: return true;
  }
  return true;
}

bool py_is_space_codepoint(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool py_isspace(std::string_view text) {
  if (text.empty()) return false;
  return first_not(text, py_is_space_codepoint) == text.size();
}

std::string py_lstrip(std::string_view text) {
  return std::string(text.substr(first_not(text, py_is_space_codepoint)));
}

std::string py_rstrip(std::string_view text) { return std::string(text.substr(0, rstrip_end(text))); }

std::string py_strip(std::string_view text) {
  const std::size_t start = first_not(text, py_is_space_codepoint);
  const std::string_view rest = text.substr(start);
  return std::string(rest.substr(0, rstrip_end(rest)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian rules, as str.lower() has none.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return ascii_lower(text);
  return out;
}

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::size_t cp_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_one(text, i).len) ++n;
  return n;
}

std::string cp_slice(std::string_view text, std::size_t start, std::size_t end) {
  if (end <= start) return {};
  const std::size_t from = cp_offset(text, start);
  const std::string_view rest = text.substr(from);
  return std::string(rest.substr(0, cp_offset(rest, end - start)));
}

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    out += d.cp;
    i += d.len;
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::optional<std::string> utf8_repaired(std::string_view text) {
  std::size_t at = valid_utf8_prefix(text);
  if (at == text.size()) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 2);
  out.append(text.substr(0, at));
  while (at < text.size()) {
    // Only ill-formed subparts reach here; the valid run after each goes in whole.
    at += decode_one(text, at).len;
    out.append("\xEF\xBF\xBD");
    const std::size_t run = valid_utf8_prefix(text.substr(at));
    out.append(text.substr(at, run));
    at += run;
  }
  return out;
}

std::string format_template(std::string_view tmpl, const Mapping& values) {
  std::string out;
  out.reserve(tmpl.size());
  scan_template(
      tmpl, [&](std::string_view lit) { out += lit; },
      [&](const Field& f) { out += expand_field(f, values, 0); });
  return out;
}

std::vector<std::string> template_fields(std::string_view tmpl) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    for (const auto& n : names)
      if (n == name) return;
    names.emplace_back(name);
  };
  std::function<void(const Field&)> on_field;
  on_field = [&](const Field& f) {
    add(field_head(f.name));
    if (f.fmt_spec.find_first_of("{}") != std::string_view::npos)
      scan_template(f.fmt_spec, [](std::string_view) {}, on_field);
  };
  scan_template(tmpl, [](std::string_view) {}, on_field);
  return names;
}

std::string percent_format(std::string_view tmpl, const std::vector<Value>& args) {
  // A single mapping argument is used the way `text % mapping` uses it: named
  // fields look keys up, and leftover keys are not an error.
  const Mapping* named = args.size() == 1 && args[0].is_mapping() ? &args[0].as_mapping() : nullptr;
  std::size_t next = 0;
  bool used_key = false;  // after a keyed field Python accepts no positional one
  auto take = [&]() -> const Value& {
    if (next >= args.size() || used_key) throw TypeError("not enough arguments for format string");
    return args[next++];
  };
  std::string out;
  out.reserve(tmpl.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const std::size_t pct = tmpl.find('%', i);
    if (pct == std::string_view::npos) {
      out += tmpl.substr(i);
      break;
    }
    out += tmpl.substr(i, pct - i);
    i = pct + 1;
    const Value* keyed = nullptr;
    if (i < tmpl.size() && tmpl[i] == '(') {
      if (!named) throw TypeError("format requires a mapping");
      std::size_t depth = 1, j = i + 1;
      for (; j < tmpl.size() && depth > 0; ++j) {
        if (tmpl[j] == '(') ++depth;
        if (tmpl[j] == ')') --depth;
      }
      if (depth > 0) throw ValueError("incomplete format key");
      const std::string_view key = tmpl.substr(i + 1, j - i - 2);
      keyed = named->find(key);
      if (!keyed) throw KeyError(py_repr(Value(key)));
      used_key = true;
      i = j;
    }
    PercentSpec s;
    for (; i < tmpl.size(); ++i) {
      const char c = tmpl[i];
      if (c == '-') s.left = true;
      else if (c == '+') s.plus = true;
      else if (c == ' ') s.space = true;
      else if (c == '#') s.alternate = true;
      else if (c == '0') s.zero = true;
      else break;
    }
    auto read_count = [&](bool for_precision) -> std::size_t {
      if (i < tmpl.size() && tmpl[i] == '*') {
        ++i;
        const Value& v = take();
        if (!v.is_int()) throw TypeError("* wants int");
        std::int64_t n = v.as_int();
        if (n < 0) {
          if (for_precision) n = 0;
          else {
            s.left = true;
            n = -n;
          }
        }
        return static_cast<std::size_t>(n);
      }
      std::size_t n = 0;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
        if (n > 100000000) throw ValueError("width too big");
        n = n * 10 + static_cast<std::size_t>(tmpl[i++] - '0');
      }
      return n;
    };
    s.width = read_count(false);
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      s.precision = static_cast<int>(read_count(true));
    }
    while (i < tmpl.size() && (tmpl[i] == 'h' || tmpl[i] == 'l' || tmpl[i] == 'L')) ++i;
    if (i >= tmpl.size()) throw ValueError("incomplete format");
    const char conv = tmpl[i];
    const std::size_t conv_index = i;
    ++i;
    if (conv == '%' && conv_index == pct + 1) {
      out += '%';
      continue;
    }
    if (conv == '%' && !keyed) take();  // Python fetches the argument before rejecting '%'
    if (std::string_view("sradiuxXoeEfFgGc").find(conv) == std::string_view::npos) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(decode_one(tmpl, conv_index).cp));
      throw ValueError("unsupported format character '" + cp_slice(tmpl.substr(conv_index), 0, 1) +
                       "' (" + hex + ") at index " + std::to_string(cp_length(tmpl.substr(0, conv_index))));
    }
    out += percent_one(conv, keyed ? *keyed : take(), s);
  }
  if (!named && next < args.size())
    throw TypeError("not all arguments converted during string formatting");
  return out;
}

std::string uuid4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw RuntimeError("random source unavailable");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::optional<double> parse_float_literal(std::string_view text) {
  const char* last = text.data() + text.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
  // from_chars leaves an out-of-range value unset; strtod gives float()'s
  // infinity or zero.
  if (ec == std::errc::result_out_of_range) return parse_decimal_float(text);
  return value;
}

std::optional<double> parse_decimal_float(std::string_view text) {
  const std::string stripped = py_strip(text);
  if (stripped.empty() || stripped.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(stripped.c_str(), &end);
  if (end != stripped.c_str() + stripped.size()) return std::nullopt;
  return value;
}

double py_float(const Value& v) {
  if (v.is_number()) return v.as_float();
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_str()) {
    if (auto parsed = parse_decimal_float(v.as_str())) return *parsed;
    throw ValueError("could not convert string to float: " + py_repr(v));
  }
  throw TypeError("float() argument must be a string or a real number, not '" + v.type_name() + "'");
}

}  // namespace quor::core

// Python-compatible text helpers: the one place where values are printed into
// messages, so every message shows them alike, in Python's notation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/value.h"

namespace quor::core {

// repr(): 'text' with Python's quote choice and escapes, 1, 1.5, None, True,
// False, b'..', ['a', 'b'], {'k': 1}; objects as <TypeName object>.
std::string py_repr(const Value& v);
// str(): text as is, everything else as py_repr.
std::string py_str(const Value& v);
// Shortest round-trip float text in Python's layout: 12.0, 1e-05, inf, nan.
std::string py_float_repr(double d);
// Python truthiness: None, False, 0, 0.0, empty text/bytes/list/dict are false.
bool is_truthy(const Value& v);

// Python's str.isspace() set of whitespace code points, on UTF-8 text.
bool py_isspace(std::string_view text);
bool py_is_space_codepoint(char32_t cp);
// str.strip() / lstrip() / rstrip() with Python's whitespace set.
std::string py_strip(std::string_view text);
// Python's float() of a text: a decimal literal within Python's whitespace
// (no hexadecimal form); absent when the text is none.
std::optional<double> parse_decimal_float(std::string_view text);
// float() of a bare decimal literal ("12", "-0.5", "1e400"; no blanks, no
// '+'), without parse_decimal_float's copy: beyond the double range it is
// ±inf and below it 0, as float() reads them. Absent unless the whole text is
// such a literal.
std::optional<double> parse_float_literal(std::string_view text);
// Python's float() of a value: numbers (and bools) as their value, text
// through parse_decimal_float. Bad text raises ValueError "could not convert
// string to float: 'x'"; any other kind, null included, TypeError.
double py_float(const Value& v);
std::string py_lstrip(std::string_view text);
std::string py_rstrip(std::string_view text);
// str.lower() / str.upper() for ASCII letters (non-ASCII left as is).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Python's str.lower(): Unicode's full, locale-independent lower-case
// mapping ("LÉGENDE" gives "légende", a final capital sigma "ς"). Bytes that
// are not UTF-8 stay as they are.
std::string unicode_lower(std::string_view text);

// The text with every CRLF pair and every lone CR turned into LF.
std::string normalize_line_breaks(std::string_view text);

// Code-point length and slicing of UTF-8 text (Python len() and s[a:b]).
std::size_t cp_length(std::string_view text);
std::string cp_slice(std::string_view text, std::size_t start, std::size_t end);
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);
// The text as utf8_encode(utf8_decode(text)) gives it (U+FFFD for each
// maximal ill-formed subpart), found in one pass without code points; absent
// when the text is valid UTF-8, which is then never copied.
std::optional<std::string> utf8_repaired(std::string_view text);

// Single-pass str.format() with keyword values: "{name}", "{{" and "}}",
// indexing ("{d[key]}", "{items[0]}"), conversions (!r !s !a) and format
// specs ("{n:>8.2f}", one level of nested fields). Substituted text is never
// parsed again. Values are printed with py_str. Errors are str.format's: a
// missing name raises KeyError('name'), malformed braces ValueError, a
// positional field ("{}", "{0}") IndexError, attribute access AttributeError.
std::string format_template(std::string_view tmpl, const Mapping& values);
// The top-level names a template's fields look up ("d" for "{d[k]}"),
// including those nested in format specs, in first-use order. Raises the
// same ValueErrors as format_template for malformed braces.
std::vector<std::string> template_fields(std::string_view tmpl);

// Python's `tmpl % tuple(args)` (%s %r %a %d %i %u %x %X %o %e %f %g %c %%,
// flags, width, precision, '*'). A single Mapping argument acts as
// `tmpl % mapping`, the way logging passes one: %(name)s looks keys up and
// unused keys are no error. Too few or too many arguments raise TypeError.
std::string percent_format(std::string_view tmpl, const std::vector<Value>& args);

// Random version-4 UUID in canonical text form.
std::string uuid4();

std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace quor::core

#include "quor/core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

struct ReprCase {
  Value value;
  std::string repr;
};

// Expected texts are what CPython 3.11 prints for the same value.
TEST(PyRepr, MatchesPython) {
  const std::vector<ReprCase> cases = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(0), "0"},
      {Value(-12), "-12"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(1.5), "1.5"},
      {Value(12.0), "12.0"},
      {Value("abc"), "'abc'"},
      {Value(""), "''"},
      {Value("it's"), R"("it's")"},
      {Value(R"(say "hi")"), R"('say "hi"')"},
      {Value(R"(it's "q")"), R"('it\'s "q"')"},
      {Value("tab\there"), R"('tab\there')"},
      {Value("nl\n cr\r"), R"('nl\n cr\r')"},
      {Value("bs\\"), R"('bs\\')"},
      {Value(std::string("\x00\x1f\x7f", 3)), R"('\x00\x1f\x7f')"},
      {Value("é中😀"), "'é中😀'"},
      {Value("\u0085\u00a0\u00ad"), R"('\x85\xa0\xad')"},
      {Value("\u200b\u2028\u3000"), R"('\u200b\u2028\u3000')"},
      {Value("\ue000"), R"('\ue000')"},
      {Value("\U000e0001"), R"('\U000e0001')"},
      {Value("\ufffd"), "'\ufffd'"},
      {Value(Bytes(std::string("\x00\xff'a\\\n", 6))), R"(b"\x00\xff'a\\\n")"},
      {Value(Bytes(std::string("ab\"c"))), R"(b'ab"c')"},
      {Value(Bytes()), "b''"},
      {Value(List{Value(1), Value("a"), Value(), Value(List{Value(2.0)}),
                  Value(Mapping{{"k", Value(Bytes(std::string("x")))}})}),
       R"([1, 'a', None, [2.0], {'k': b'x'}])"},
      {Value(List{}), "[]"},
      {Value(Mapping{}), "{}"},
      {Value(Mapping{{"z", Value(1)}, {"a", Value("it's")}}), R"({'z': 1, 'a': "it's"})"},
      {Value::object(std::make_shared<int>(3), "Attachment"), "<Attachment object>"},
  };
  for (const auto& c : cases) EXPECT_EQ(py_repr(c.value), c.repr) << c.repr;
}

TEST(PyRepr, MalformedUtf8ShowsReplacementCharacter) {
  // A truncated sequence, a stray continuation byte and an overlong encoding.
  EXPECT_EQ(py_repr(Value(std::string("a\xe2\x82z"))), "'a\ufffdz'");
  EXPECT_EQ(py_repr(Value(std::string("\x80"))), "'\ufffd'");
  EXPECT_EQ(py_repr(Value(std::string("\xc0\xaf"))), "'\ufffd\ufffd'");
}

TEST(PyStr, TextAsIsOtherwiseRepr) {
  EXPECT_EQ(py_str(Value("it's")), "it's");
  EXPECT_EQ(py_str(Value()), "None");
  EXPECT_EQ(py_str(Value(2.5)), "2.5");
  EXPECT_EQ(py_str(Value(List{Value("a")})), "['a']");
  EXPECT_EQ(py_str(Value(Bytes(std::string("ab")))), "b'ab'");
}

TEST(PyFloatRepr, ShortestRoundTripInPythonLayout) {
  const std::vector<std::pair<double, std::string>> cases = {
      {12.0, "12.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {123456789012345.0, "123456789012345.0"},
      {1.5e-07, "1.5e-07"},
      {1.23456e-08, "1.23456e-08"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-3.14159, "-3.14159"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(py_float_repr(d), text) << text;
}

TEST(IsTruthy, FollowsPython) {
  const std::vector<std::pair<Value, bool>> cases = {
      {Value(), false},
      {Value(false), false},
      {Value(true), true},
      {Value(0), false},
      {Value(-1), true},
      {Value(0.0), false},
      {Value(-0.0), false},
      {Value(std::nan("")), true},
      {Value(""), false},
      {Value(" "), true},
      {Value(Bytes()), false},
      {Value(Bytes(std::string("\0", 1))), true},
      {Value(List{}), false},
      {Value(List{Value()}), true},
      {Value(Mapping{}), false},
      {Value(Mapping{{"k", Value()}}), true},
      {Value::object(std::make_shared<int>(0), "Thing"), true},
  };
  for (const auto& [v, truthy] : cases) EXPECT_EQ(is_truthy(v), truthy) << py_repr(v);
}

TEST(Whitespace, PythonSetOfSpaceCodePoints) {
  const std::set<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,
                                     0x1E,   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                                     0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                                     0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                     0x3000};
  for (char32_t cp = 0; cp < 0x3100; ++cp)
    EXPECT_EQ(py_is_space_codepoint(cp), spaces.count(cp) == 1) << static_cast<unsigned>(cp);
  // Look-alikes that Python does not treat as whitespace.
  for (const char32_t cp : {0x200Bu, 0x180Eu, 0xFEFFu, 0x2060u})
    EXPECT_FALSE(py_is_space_codepoint(cp)) << static_cast<unsigned>(cp);
}

TEST(Whitespace, IsSpaceOnText) {
  EXPECT_FALSE(py_isspace(""));
  EXPECT_TRUE(py_isspace(" \t\n"));
  EXPECT_TRUE(py_isspace("\u3000\u00a0\u2029"));
  EXPECT_FALSE(py_isspace(" x "));
  EXPECT_FALSE(py_isspace("\u200b"));
  EXPECT_FALSE(py_isspace(std::string("\xa0")));  // a lone byte, not U+00A0
}

TEST(Whitespace, StripUsesPythonSet) {
  struct Case {
    std::string in, strip, lstrip, rstrip;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\u3000\u00a0text\u2028\u0085", "text", "text\u2028\u0085", "\u3000\u00a0text"},
      {"\x1c\x1f x\x0b\x0c", "x", "x\x0b\x0c", "\x1c\x1f x"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b", "\u200bzero-width\u200b",
       "\u200bzero-width\u200b"},
      {"é ", "é", "é ", "é"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_strip(c.in), c.strip) << py_repr(Value(c.in));
    EXPECT_EQ(py_lstrip(c.in), c.lstrip) << py_repr(Value(c.in));
    EXPECT_EQ(py_rstrip(c.in), c.rstrip) << py_repr(Value(c.in));
  }
}

TEST(Whitespace, StripKeepsMalformedBytes) {
  const std::string in = " \xff\xfe ";
  EXPECT_EQ(py_strip(in), "\xff\xfe");
  // Ill-formed bytes just before trailing whitespace, or looking like its
  // tail: a stray continuation byte, a cut or overlong sequence, a surrogate.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x\xa0 ", "x\xa0"},                 // 0xA0 alone, not U+00A0
      {"x\xc2\xc2\xa0", "x\xc2"},          // a cut sequence, then U+00A0
      {"x\xe2\x80 \n", "x\xe2\x80"},       // U+2000 cut short
      {"x\xe2\x80\x80\x80", "x\xe2\x80\x80\x80"},  // U+2000 and a stray byte
      {"\xe3\x80\x80\xe3\x80\x80", ""},     // U+3000 twice
      {"\x80\x80\x80\xe1\x9a\x80", "\x80\x80\x80"},  // U+1680 after stray bytes
      {"x\xed\xa0\x80 ", "x\xed\xa0\x80"},  // an encoded surrogate
      {"x\xf0\x80\x80\xa0", "x\xf0\x80\x80\xa0"},  // overlong
  };
  for (const auto& [in_text, want] : cases) EXPECT_EQ(py_rstrip(in_text), want) << py_repr(Value(in_text));
}

// Python's rstrip on random mixes of whitespace, text and ill-formed bytes,
// checked by what its result must be: a prefix of the text, cut where a code
// point starts, ending in no whitespace, with only whitespace after it.
TEST(Whitespace, RstripMatchesPythonOnRandomText) {
  const std::vector<std::string> pieces = {" ", "\t", "\u00a0", "\u0085", "\u1680", "\u2000", "\u200a",
                                           "\u2028", "\u3000", "a", "\u00e9", "\u4e2d", "\U0001f600", "\x80",
                                           "\xa0", "\xc2", "\xe2\x80", "\xe3", "\xf0\x9f", "\xff", "\xed\xa0\x80"};
  std::mt19937 rng(31);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) text += pieces[rng() % pieces.size()];
    const std::string kept = py_rstrip(text);
    SCOPED_TRACE(py_repr(Value(text)));
    ASSERT_TRUE(text.starts_with(kept));
    const std::string rest = text.substr(kept.size());
    ASSERT_TRUE(rest.empty() || py_isspace(rest));
    const std::u32string head = utf8_decode(kept);
    ASSERT_EQ(head + utf8_decode(rest), utf8_decode(text));
    ASSERT_TRUE(head.empty() || !py_is_space_codepoint(head.back()));
    ASSERT_EQ(py_strip(text), py_lstrip(kept));
  }
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("MiXeD Ünï 09"), "mixed Ünï 09");
  EXPECT_EQ(ascii_upper("MiXeD ünï 09"), "MIXED üNï 09");
}

// What Python's str.lower() gives for each text.
TEST(UnicodeLower, FollowsStrLower) {
  const std::pair<std::string, std::string> cases[] = {
      {"LÉGENDE Vidéo", "légende vidéo"},
      {"MiXeD Ünï 09", "mixed ünï 09"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},  // a capital sigma ends a word as "ς"
      {"İSTANBUL", "i\u0307stanbul"},  // no Turkish rule: dotted I keeps its dot
      {"KELVIN \u212A", "kelvin k"},
      {"STRASSE ß ẞ", "strasse ß ß"},
      {"ПРИВЕТ", "привет"},
      {"already lower 中文 😀", "already lower 中文 😀"},
      {"", ""},
      {"BAD \xff\xfe BYTES", "bad \xff\xfe bytes"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_lower(in), want) << in;
}

TEST(LineBreaks, CrlfAndLoneCrBecomeLf) {
  EXPECT_EQ(normalize_line_breaks("a\r\nb\rc\nd\r\r\ne\n\r"), "a\nb\nc\nd\n\ne\n\n");
  EXPECT_EQ(normalize_line_breaks("no breaks"), "no breaks");
  EXPECT_EQ(normalize_line_breaks("\r"), "\n");
}

TEST(CodePoints, LengthAndSliceCountCodePoints) {
  const std::string text = "aé中😀z";
  EXPECT_EQ(cp_length(text), 5u);
  EXPECT_EQ(cp_length(""), 0u);
  EXPECT_EQ(cp_slice(text, 1, 4), "é中😀");
  EXPECT_EQ(cp_slice(text, 0, 100), text);
  EXPECT_EQ(cp_slice(text, 4, 2), "");
  EXPECT_EQ(cp_slice(text, 10, 20), "");
}

TEST(CodePoints, DecodeEncodeRoundTrip) {
  const std::string text = "aé中😀";
  const std::u32string cps = utf8_decode(text);
  EXPECT_EQ(cps, (std::u32string{U'a', U'é', U'中', U'😀'}));
  EXPECT_EQ(utf8_encode(cps), text);
}

TEST(CodePoints, MalformedInputBecomesReplacementNeverCrashes) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  const std::vector<Case> cases = {
      {"\xff", U"\ufffd"},
      {"a\xe2\x82", U"a\ufffd"},          // truncated at the end
      {"\xe2\x82z", U"\ufffdz"},          // truncated in the middle: one replacement
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},  // encoded surrogate
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xc0\xaf", U"\ufffd\ufffd"},      // overlong
      {"\xf0\x9f\x98", U"\ufffd"},
      {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},  // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", U"\ufffd\ufffd\ufffd\ufffd"},  // overlong four-byte form
      {"\xed\xbf\xbf\xed\x9f\xbf", U"\ufffd\ufffd\ufffd\ud7ff"},  // low surrogate, then the last code point before
      {"\x80\xbf", U"\ufffd\ufffd"},  // lone continuation bytes
      {"\xc3", U"\ufffd"},
      {"abcdefg\xff", U"abcdefg\ufffd"},
      {"abcdefgh\xff" "abcdefgh\xc3", U"abcdefgh\ufffdabcdefgh\ufffd"},
      {"abcdefghi\xc3\xa9\xe2\x82", U"abcdefghi\u00e9\ufffd"},  // truncated at the end, after a full word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_decode(c.in), c.out) << py_repr(Value(Bytes(c.in)));
    EXPECT_EQ(cp_length(c.in), c.out.size());
    EXPECT_EQ(utf8_repaired(c.in), utf8_encode(c.out)) << py_repr(Value(Bytes(c.in)));
  }
  // Code points that have no UTF-8 form are written as the replacement.
  EXPECT_EQ(utf8_encode(std::u32string{0xD800, 0x110000, U'x'}), "\ufffd\ufffdx");
}

TEST(CodePoints, RepairLeavesValidTextAloneAndMatchesDecoding) {
  for (const std::string& valid : std::vector<std::string>{"", "a", "abcdefgh", "abcdefghijklmnopq", "a\u00e9\u4e2d\U0001f600z",
                                  "\U0010ffff\ud7ff\ue000\u0080", std::string(1000, 'x') + "\u00e9"})
    EXPECT_EQ(utf8_repaired(valid), std::nullopt) << valid;
  // Random bytes, mostly pieces of valid sequences, so that valid runs and
  // ill-formed parts of every kind follow each other.
  const std::vector<std::string> pieces = {"a", "bcdefghij", "\xc3", "\xa9", "\xe2\x82", "\xac", "\xf0\x9f",
                                           "\x98\x80", "\xed\xa0", "\xff", "\xc0", "\xf4\x90", "\u00e9\u4e2d"};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    const std::string expected = utf8_encode(utf8_decode(text));
    const std::optional<std::string> repaired = utf8_repaired(text);
    EXPECT_EQ(repaired.value_or(text), expected) << py_repr(Value(Bytes(text)));
    EXPECT_EQ(repaired.has_value(), expected != text) << py_repr(Value(Bytes(text)));
  }
}

struct TemplateCase {
  std::string tmpl;
  std::string out;
};

Mapping template_values() {
  return Mapping{{"name", Value("Ana")},
                 {"n", Value(42)},
                 {"f", Value(2.5)},
                 {"none", Value()},
                 {"flag", Value(true)},
                 {"lst", Value(List{Value(1), Value("a")})},
                 {"d", Value(Mapping{{"k", Value("v")}, {"0", Value("zero")}})},
                 {"br", Value("{name}")},
                 {"w", Value(8)},
                 {"u", Value("é")},
                 {"big", Value(1234567)},
                 {"k", Value(1234)},
                 {"nz", Value(-0.0001)}};
}

TEST(FormatTemplate, MatchesStrFormat) {
  const std::vector<TemplateCase> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"Hi {name}!", "Hi Ana!"},
      {"{{name}}", "{name}"},
      {"{{{name}}}", "{Ana}"},
      {"}}{{", "}{"},
      {"{n}{n}", "4242"},
      {"{f}", "2.5"},
      {"{none}", "None"},
      {"{flag}", "True"},
      {"{lst}", "[1, 'a']"},
      {"{d}", "{'k': 'v', '0': 'zero'}"},
      {"{br}", "{name}"},  // substituted text is not parsed again
      {"{name!r}", "'Ana'"},
      {"{name!s}", "Ana"},
      {"{u!a}", R"('\xe9')"},
      {"{name!r:>8}", "   'Ana'"},
      {"{name:>6}|", "   Ana|"},
      {"{name:*^7}", "**Ana**"},
      {"{name:.2}", "An"},
      {"{u:é>4}", "éééé"},
      {"{name:}", "Ana"},
      {"{n:05d}", "00042"},
      {"{n:x}", "2a"},
      {"{n:#x}", "0x2a"},
      {"{n:+}", "+42"},
      {"{n:=+6}", "+   42"},
      {"{n:c}", "*"},
      {"{n:.2f}", "42.00"},
      {"{big:,}", "1,234,567"},
      {"{big:_}", "1_234_567"},
      {"{f:.3f}", "2.500"},
      {"{f:8.2f}|", "    2.50|"},
      {"{f:e}", "2.500000e+00"},
      {"{f:%}", "250.000000%"},
      {"{f:.3}", "2.5"},
      {"{f:g}", "2.5"},
      {"{flag:d}", "1"},
      {"{flag:>5}", "    1"},
      {"{name:{w}}|", "Ana     |"},
      // A '0' before the width pads text on its natural side, and numbers
      // after the sign; grouping runs through the zero padding.
      {"{name:08}", "Ana00000"},
      {"{name:^08}", "00Ana000"},
      {"{flag:>08b}", "00000001"},
      {"{n:*<08}", "42******"},
      {"{f:010}", "00000002.5"},
      {"{k:010,}", "00,001,234"},
      {"{k:08,}", "0,001,234"},
      {"{k:_x}", "4d2"},
      {"{k:#_b}", "0b100_1101_0010"},
      // No type but a precision: exponent form one digit early, ".0" kept.
      {"{f:.0}", "2e+00"},
      {"{f:.1}", "2e+00"},
      {"{f:.2}", "2.5"},
      {"{nz:.2f}", "-0.00"},
      {"{nz:z.2f}", "0.00"},
      {"{lst[1]}", "a"},
      {"{d[k]}", "v"},
      {"{name[0]}", "A"},
  };
  const Mapping values = template_values();
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(format_template(c.tmpl, values), c.out) << c.tmpl;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.tmpl << " raised " << e.what();
    }
  }
}

enum class Kind { Key, Value, Index, Type, Attribute };

struct TemplateErrorCase {
  std::string tmpl;
  Kind kind;
  std::string message;
};

TEST(FormatTemplate, ErrorsMatchStrFormat) {
  const std::vector<TemplateErrorCase> cases = {
      {"{missing}", Kind::Key, "'missing'"},
      {"{ name }", Kind::Key, "' name '"},
      {"{-1}", Kind::Key, "'-1'"},
      {"{a]}", Kind::Key, "'a]'"},
      {"{d[zz]}", Kind::Key, "'zz'"},
      {"{d[0]}", Kind::Key, "0"},
      {"{name:{missing}}", Kind::Key, "'missing'"},
      {"}", Kind::Value, "Single '}' encountered in format string"},
      {"a}b", Kind::Value, "Single '}' encountered in format string"},
      {"{", Kind::Value, "Single '{' encountered in format string"},
      {"{name", Kind::Value, "expected '}' before end of string"},
      {"{lst[1}", Kind::Value, "expected '}' before end of string"},
      {"{na{me}", Kind::Value, "unexpected '{' in field name"},
      {"{name:>5", Kind::Value, "unmatched '{' in format spec"},
      {"{name!}", Kind::Value, "unmatched '{' in format spec"},
      {"{name!r", Kind::Value, "unmatched '{' in format spec"},
      {"{name!", Kind::Value, "end of string while looking for conversion specifier"},
      {"{name!x}", Kind::Value, "Unknown conversion specifier x"},
      {"{name!rs}", Kind::Value, "expected ':' after conversion specifier"},
      {"{lst[1]x}", Kind::Value, "Only '.' or '[' may follow ']' in format field specifier"},
      {"{n:.2s}", Kind::Value, "Unknown format code 's' for object of type 'int'"},
      {"{name:d}", Kind::Value, "Unknown format code 'd' for object of type 'str'"},
      {"{f:zz}", Kind::Value, "Unknown format code 'z' for object of type 'float'"},
      {"{f:>5zz}", Kind::Value, "Invalid format specifier '>5zz' for object of type 'float'"},
      {"{name:=5}", Kind::Value, "'=' alignment not allowed in string format specifier"},
      {"{name:+}", Kind::Value, "Sign not allowed in string format specifier"},
      {"{name: }", Kind::Value, "Space not allowed in string format specifier"},
      {"{name:,}", Kind::Value, "Cannot specify ',' with 's'."},
      {"{name:z}", Kind::Value, "Negative zero coercion (z) not allowed in string format specifier"},
      {"{n:,_}", Kind::Value, "Cannot specify both ',' and '_'."},
      {"{n:_n}", Kind::Value, "Cannot specify '_' with 'n'."},
      {"{n:,x}", Kind::Value, "Cannot specify ',' with 'x'."},
      {"{n: _c}", Kind::Value, "Cannot specify '_' with 'c'."},
      {"{n:z}", Kind::Value, "Negative zero coercion (z) not allowed in integer format specifier"},
      {"{n:#c}", Kind::Value, "Alternate form (#) not allowed with integer format specifier 'c'"},
      {"{name:#.1 }", Kind::Value, R"(Unknown format code '\x20' for object of type 'str')"},
      {"{n:.2}", Kind::Value, "Precision not allowed in integer format specifier"},
      {"{name:{{w}}}", Kind::Value, "Invalid format specifier '{w}' for object of type 'str'"},
      {"{name:{w:{w}}}", Kind::Value, "Max string recursion exceeded"},
      {"{}", Kind::Index, "Replacement index 0 out of range for positional args tuple"},
      {"{0}", Kind::Index, "Replacement index 0 out of range for positional args tuple"},
      {"{lst[5]}", Kind::Index, "list index out of range"},
      {"{lst[a]}", Kind::Type, "list indices must be integers or slices, not str"},
      {"{n[0]}", Kind::Type, "'int' object is not subscriptable"},
      {"{none:>5}", Kind::Type, "unsupported format string passed to NoneType.__format__"},
      {"{name.upper}", Kind::Attribute, "'str' object has no attribute 'upper'"},
  };
  const Mapping values = template_values();
  for (const auto& c : cases) {
    try {
      format_template(c.tmpl, values);
      ADD_FAILURE() << c.tmpl << " did not raise";
    } catch (const KeyError& e) {
      EXPECT_EQ(c.kind, Kind::Key) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const ValueError& e) {
      EXPECT_EQ(c.kind, Kind::Value) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const IndexError& e) {
      EXPECT_EQ(c.kind, Kind::Index) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const TypeError& e) {
      EXPECT_EQ(c.kind, Kind::Type) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const AttributeError& e) {
      EXPECT_EQ(c.kind, Kind::Attribute) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    }
  }
}

TEST(FormatTemplate, ValuesWithBracesAreNotExpanded) {
  const Mapping values{{"a", Value("{b}")}, {"b", Value("{{x}}")}};
  EXPECT_EQ(format_template("{a}-{b}", values), "{b}-{{x}}");
}

TEST(TemplateFields, FirstUseOrderWithoutDuplicates) {
  EXPECT_EQ(template_fields("{b} {a} {b!r} {{c}} {d[0]} {e.x} {f:{w}}"),
            (std::vector<std::string>{"b", "a", "d", "e", "f", "w"}));
  EXPECT_TRUE(template_fields("no fields {{here}}").empty());
  EXPECT_THROW(template_fields("{open"), ValueError);
  EXPECT_THROW(template_fields("close}"), ValueError);
}

struct PercentCase {
  std::string tmpl;
  std::vector<Value> args;
  std::string out;
};

TEST(PercentFormat, MatchesPython) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PercentCase> cases = {
      {"no args", {}, "no args"},
      {"%s", {Value("x")}, "x"},
      {"%r", {Value("it's")}, R"("it's")"},
      {"%d", {Value(3.9)}, "3"},
      {"%d", {Value(true)}, "1"},
      {"%s", {Value(true)}, "True"},
      {"%s", {Value()}, "None"},
      {"%5d|", {Value(42)}, "   42|"},
      {"%-5d|", {Value(42)}, "42   |"},
      {"%05d", {Value(-42)}, "-0042"},
      {"%+d", {Value(5)}, "+5"},
      {"% d", {Value(5)}, " 5"},
      {"%.3d", {Value(5)}, "005"},
      {"%i", {Value(-7)}, "-7"},
      {"%ld", {Value(3)}, "3"},
      {"%.2f", {Value(3.14159)}, "3.14"},
      {"%8.3f|", {Value(-2.5)}, "  -2.500|"},
      {"%f", {Value(inf)}, "inf"},
      {"%f", {Value(2)}, "2.000000"},
      {"%e", {Value(12345.678)}, "1.234568e+04"},
      {"%g", {Value(1.234e-05)}, "1.234e-05"},
      {"%x", {Value(255)}, "ff"},
      {"%#x", {Value(255)}, "0xff"},
      {"%X", {Value(255)}, "FF"},
      {"%#o", {Value(8)}, "0o10"},
      {"%%", {}, "%"},
      {"%s%%", {Value(7)}, "7%"},
      {"%.2s", {Value("abc")}, "ab"},
      {"%5s|", {Value("ab")}, "   ab|"},
      {"%-5s|", {Value("ab")}, "ab   |"},
      {"%05s|", {Value("ab")}, "   ab|"},
      {"%3s|", {Value("éé")}, " éé|"},
      {"%c", {Value(65)}, "A"},
      {"%c", {Value("é")}, "é"},
      {"%c", {Value(true)}, "\x01"},
      {"%d", {Value(1e20)}, "100000000000000000000"},
      {"%r", {Value(List{Value(1), Value("a")})}, "[1, 'a']"},
      {"%a", {Value("é")}, R"('\xe9')"},
      {"%s", {Value(1e16)}, "1e+16"},
      {"%s", {Value(Bytes(std::string("ab")))}, "b'ab'"},
      {"%*d", {Value(5), Value(3)}, "    3"},
      {"%-*d|", {Value(5), Value(3)}, "3    |"},
      {"%.*f", {Value(2), Value(3.14159)}, "3.14"},
      {"%s and %r", {Value("a"), Value("b")}, "a and 'b'"},
      // A single mapping works as `text % mapping`.
      {"%(a)s-%(b)r", {Value(Mapping{{"a", Value(1)}, {"b", Value("x")}})}, "1-'x'"},
      {"%(a)05d", {Value(Mapping{{"a", Value(3)}})}, "00003"},
      {"%s", {Value(Mapping{{"a", Value(1)}})}, "{'a': 1}"},
      {"abc", {Value(Mapping{{"a", Value(1)}})}, "abc"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(percent_format(c.tmpl, c.args), c.out) << c.tmpl;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.tmpl << " raised " << e.what();
    }
  }
}

TEST(PercentFormat, ErrorsMatchPython) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string tmpl;
    std::vector<Value> args;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"%s %s", {Value(1)}, Kind::Type, "not enough arguments for format string"},
      {"%s", {}, Kind::Type, "not enough arguments for format string"},
      {"%s", {Value(1), Value(2)}, Kind::Type,
       "not all arguments converted during string formatting"},
      {"plain", {Value(1)}, Kind::Type, "not all arguments converted during string formatting"},
      {"%d", {Value("x")}, Kind::Type, "%d format: a real number is required, not str"},
      {"%x", {Value(1.5)}, Kind::Type, "%x format: an integer is required, not float"},
      {"%f", {Value("x")}, Kind::Type, "must be real number, not str"},
      {"%c", {Value(1.5)}, Kind::Type, "%c requires int or char"},
      {"%(a)s", {Value(1)}, Kind::Type, "format requires a mapping"},
      {"%(a)s %s", {Value(Mapping{{"a", Value(1)}})}, Kind::Type,
       "not enough arguments for format string"},
      {"%(c)s", {Value(Mapping{{"a", Value(1)}})}, Kind::Key, "'c'"},
      {"%q", {Value(1)}, Kind::Value, "unsupported format character 'q' (0x71) at index 1"},
      {"abc%", {}, Kind::Value, "incomplete format"},
      // '%' after flags or a width is a conversion, not a literal percent sign.
      {"%5%", {Value(1)}, Kind::Value, "unsupported format character '%' (0x25) at index 2"},
      {"%5%", {}, Kind::Type, "not enough arguments for format string"},
      {"%d", {Value(std::nan(""))}, Kind::Value, "cannot convert float NaN to integer"},
  };
  for (const auto& c : cases) {
    try {
      percent_format(c.tmpl, c.args);
      ADD_FAILURE() << c.tmpl << " did not raise";
    } catch (const TypeError& e) {
      EXPECT_EQ(c.kind, Kind::Type) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const KeyError& e) {
      EXPECT_EQ(c.kind, Kind::Key) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    } catch (const ValueError& e) {
      EXPECT_EQ(c.kind, Kind::Value) << c.tmpl;
      EXPECT_EQ(e.message(), c.message) << c.tmpl;
    }
  }
  EXPECT_THROW(percent_format("%d", {Value(inf)}), OverflowError);
}

TEST(Uuid4, CanonicalVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = uuid4();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_NE(std::string_view("0123456789abcdef").find(id[k]), std::string_view::npos) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Join, JoinsWithSeparator) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "", "c"}, ", "), "a, , c");
  EXPECT_TRUE(starts_with("prefix-rest", "prefix"));
  EXPECT_FALSE(starts_with("pre", "prefix"));
  EXPECT_TRUE(ends_with("file.wav", ".wav"));
  EXPECT_FALSE(ends_with("wav", ".wav"));
}

TEST(ParseDecimalFloatTest, AcceptsWhatPythonsFloatAcceptsOfDecimalText) {
  EXPECT_EQ(parse_decimal_float(" 1.5\n"), 1.5);
  EXPECT_EQ(parse_decimal_float("-2e3"), -2000.0);
  for (const char* bad : {"", "  ", "1.5x", "0x10", "1,5"}) EXPECT_EQ(parse_decimal_float(bad), std::nullopt) << bad;
}

TEST(ParseFloatLiteralTest, ReadsOutOfRangeLiteralsAsFloatDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"12", 12.0}, {"-0.5", -0.5}, {"1e3", 1000.0}, {std::string(309, '9'), inf}, {"-1e400", -inf},
      {"1e-400", 0.0}, {"0." + std::string(400, '0') + "1", 0.0}, {"", std::nullopt}, {" 1", std::nullopt},
      {"1.5x", std::nullopt}, {"+1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_float_literal(text), want) << text;
  EXPECT_TRUE(std::signbit(*parse_float_literal("-1e-400")));
}


TEST(PyFloatTest, ConvertsAsFloatDoesAndRaisesItsErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, double> good[] = {
      {Value(2), 2.0}, {Value(2.5), 2.5}, {Value(" 1.5 "), 1.5}, {Value("inf"), inf}, {Value("-1e3"), -1000.0},
      {Value(true), 1.0},
  };
  for (const auto& [value, want] : good) EXPECT_EQ(py_float(value), want) << py_repr(value);
  EXPECT_TRUE(std::isnan(py_float(Value(" nan"))));
  for (const char* bad : {"1_0", "x", "", "0x10"}) {
    try {
      py_float(Value(bad));
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "could not convert string to float: " + py_repr(Value(bad)));
    }
  }
  const std::pair<Value, const char*> wrong_kind[] = {{Value(), "NoneType"}, {Value(List{}), "list"}};
  for (const auto& [value, type] : wrong_kind) {
    try {
      py_float(value);
      ADD_FAILURE() << type;
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("float() argument must be a string or a real number, not '") + type + "'");
    }
  }
}

}  // namespace
}  // namespace quor::core

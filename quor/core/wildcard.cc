#include "quor/core/wildcard.h"

#include <string>
#include <utility>
#include <vector>

#include "quor/core/text.h"

namespace quor::core {
namespace {

struct Token {
  enum class Kind { Literal, Any, Star, Set };
  explicit Token(Kind kind, char32_t literal = 0) : kind(kind), literal(literal) {}

  Kind kind;
  char32_t literal;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // single members are one-point ranges

  bool matches(char32_t c) const {
    switch (kind) {
      case Kind::Literal:
        return c == literal;
      case Kind::Any:
        return true;
      case Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) in = in || (lo <= c && c <= hi);
        return in != negated;
      }
      case Kind::Star:
        break;
    }
    return false;
  }
};

// The set between `[` and its `]`: members, `lo-hi` ranges (an inverted one
// matches nothing), a `-` first or last is a member.
Token parse_set(std::u32string_view body) {
  Token set(Token::Kind::Set);
  if (!body.empty() && body[0] == U'!') {
    set.negated = true;
    body.remove_prefix(1);
  }
  for (std::size_t k = 0; k < body.size();) {
    if (k + 2 < body.size() && body[k + 1] == U'-') {
      set.ranges.emplace_back(body[k], body[k + 2]);
      k += 3;
    } else {
      set.ranges.emplace_back(body[k], body[k]);
      k += 1;
    }
  }
  return set;
}

std::vector<Token> compile(const std::u32string& pat) {
  std::vector<Token> tokens;
  const std::size_t n = pat.size();
  for (std::size_t i = 0; i < n;) {
    const char32_t c = pat[i++];
    if (c == U'*') {
      if (tokens.empty() || tokens.back().kind != Token::Kind::Star) tokens.emplace_back(Token::Kind::Star);
    } else if (c == U'?') {
      tokens.emplace_back(Token::Kind::Any);
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < n && pat[j] == U'!') ++j;
      if (j < n && pat[j] == U']') ++j;
      while (j < n && pat[j] != U']') ++j;
      if (j >= n) {
        tokens.emplace_back(Token::Kind::Literal, U'[');
      } else {
        tokens.push_back(parse_set(std::u32string_view(pat).substr(i, j - i)));
        i = j + 1;
      }
    } else {
      tokens.emplace_back(Token::Kind::Literal, c);
    }
  }
  return tokens;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  const std::vector<Token> tokens = compile(utf8_decode(pattern));
  const std::u32string s = utf8_decode(text);
  // Greedy walk that backtracks only to the last star: linear in practice and
  // never exponential, since a later star subsumes every earlier choice.
  std::size_t t = 0, i = 0;
  std::size_t star_t = tokens.size(), star_i = 0;
  while (i < s.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::Star) {
      star_t = t++;
      star_i = i;
    } else if (t < tokens.size() && tokens[t].matches(s[i])) {
      ++t;
      ++i;
    } else if (star_t != tokens.size()) {
      t = star_t + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::Star) ++t;
  return t == tokens.size();
}

}  // namespace quor::core

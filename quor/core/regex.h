// Compiled PCRE2 regular expressions (Perl/Python backtracking semantics on
// UTF-8 text). A Regex is immutable and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::core {

class Regex {
 public:
  enum Flag : std::uint32_t {
    NONE = 0,
    IGNORECASE = 1u << 0,
    DOTALL = 1u << 1,
    MULTILINE = 1u << 2,
    // \s, \w, \d and \b follow Unicode properties, as Python's str patterns do.
    UNICODE = 1u << 3,
  };

  // One match: the span of the whole match (group 0) and of each group.
  class Match {
   public:
    std::size_t start(std::size_t group = 0) const { return spans_.at(group).first; }
    std::size_t end(std::size_t group = 0) const { return spans_.at(group).second; }
    // False for a group that took no part in the match.
    bool matched(std::size_t group) const { return group < spans_.size() && spans_[group].first != npos; }
    // The group's text; empty for a group that did not take part.
    std::string_view group(std::size_t group = 0) const;
    std::size_t group_count() const noexcept { return spans_.empty() ? 0 : spans_.size() - 1; }

   private:
    friend class Regex;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
  };

  // ValueError naming the pattern's problem when it does not compile.
  explicit Regex(std::string_view pattern, std::uint32_t flags = NONE);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex& operator=(Regex&&) = delete;

  // Leftmost match at or after `start` (Python's re.search).
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // The same search into `match`, whose storage is reused: a find-all loop
  // passing one Match allocates nothing per match. False when none is found
  // (`match` is then unchanged).
  bool search(std::string_view subject, std::size_t start, Match& match) const;
  // A match that covers the whole subject (Python's re.fullmatch).
  std::optional<Match> full_match(std::string_view subject) const;
  // Every non-overlapping match replaced by `replacement(match)`, left to right.
  std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& replacement) const;

 private:
  bool run(std::string_view subject, std::size_t start, std::uint32_t options, Match& match) const;
  void* code_ = nullptr;  // pcre2_code_8
  std::uint32_t groups_ = 0;
  bool jit_ = false;
};

}  // namespace quor::core

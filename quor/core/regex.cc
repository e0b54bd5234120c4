#include "quor/core/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

// One match buffer per thread, reused by every match: scans that search
// again and again (find-all loops) would otherwise allocate one per match.
// It grows to the largest group count seen.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Buffer {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Buffer() { pcre2_match_data_free(data); }
  };
  thread_local Buffer buffer;
  if (buffer.pairs < pairs) {
    pcre2_match_data* grown = pcre2_match_data_create(pairs, nullptr);
    if (grown == nullptr) throw std::bad_alloc();
    pcre2_match_data_free(buffer.data);
    buffer.data = grown;
    buffer.pairs = pairs;
  }
  return buffer.data;
}

}  // namespace

std::string_view Regex::Match::group(std::size_t group) const {
  if (!matched(group)) return {};
  return subject_.substr(spans_[group].first, spans_[group].second - spans_[group].first);
}

Regex::Regex(std::string_view pattern, std::uint32_t flags) {
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & UNICODE) options |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw ValueError("invalid regular expression at offset " + std::to_string(offset) + ": " +
                     reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

Regex::Regex(Regex&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}

std::optional<Regex::Match> Regex::run(std::string_view subject, std::size_t start, std::uint32_t options) const {
  std::uint32_t groups = 0;
  pcre2_pattern_info(as_code(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
  pcre2_match_data* data = thread_match_data(groups + 1);
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                       data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw RuntimeError(std::string("regular expression match failed: ") + reinterpret_cast<const char*>(message));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  match.subject_ = subject;
  match.spans_.reserve(groups + 1);
  for (std::uint32_t i = 0; i <= groups; ++i) {
    bool set = static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET;
    match.spans_.emplace_back(set ? ovector[2 * i] : Match::npos, set ? ovector[2 * i + 1] : Match::npos);
  }
  return match;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto match = search(subject, pos);
    if (!match) break;
    out.append(subject.substr(copied, match->start() - copied));
    out += replacement(*match);
    copied = match->end();
    if (match->end() == match->start()) {
      // An empty match: step over one character so the search moves on.
      if (match->end() >= subject.size()) break;
      std::size_t step = 1;
      while (match->end() + step < subject.size() &&
             (static_cast<unsigned char>(subject[match->end() + step]) & 0xC0) == 0x80)
        ++step;
      out.append(subject.substr(match->end(), step));
      copied = match->end() + step;
      pos = copied;
    } else {
      pos = match->end();
    }
  }
  out.append(subject.substr(std::min(copied, subject.size())));
  return out;
}

}  // namespace quor::core

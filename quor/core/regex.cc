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
  // The interpreter serves when JIT is unavailable.
  jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups_);
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)), groups_(other.groups_), jit_(other.jit_) {}

bool Regex::run(std::string_view subject, std::size_t start, std::uint32_t options, Match& match) const {
  pcre2_match_data* data = thread_match_data(groups_ + 1);
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
  // The JIT entry skips pcre2_match's checks: the offset is checked here,
  // and PCRE2_MATCH_INVALID_UTF makes any bytes safe to match. Anchoring
  // given at match time is beyond JIT code, so those matches interpret.
  const bool jit = jit_ && options == 0 && start <= subject.size();
  const int rc = jit ? pcre2_jit_match(as_code(code_), text, subject.size(), start, 0, data, nullptr)
                     : pcre2_match(as_code(code_), text, subject.size(), start, options, data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw RuntimeError(std::string("regular expression match failed: ") + reinterpret_cast<const char*>(message));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  match.subject_ = subject;
  match.spans_.resize(groups_ + 1);
  for (std::uint32_t i = 0; i <= groups_; ++i) {
    const bool set = static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET;
    match.spans_[i] = {set ? ovector[2 * i] : Match::npos, set ? ovector[2 * i + 1] : Match::npos};
  }
  return true;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  Match match;
  if (!run(subject, start, 0, match)) return std::nullopt;
  return match;
}

bool Regex::search(std::string_view subject, std::size_t start, Match& match) const {
  return run(subject, start, 0, match);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
  Match match;
  if (!run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, match)) return std::nullopt;
  return match;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  Match match;
  while (pos <= subject.size() && search(subject, pos, match)) {
    out.append(subject.substr(copied, match.start() - copied));
    out += replacement(match);
    copied = match.end();
    if (match.end() == match.start()) {
      // An empty match: step over one character so the search moves on.
      if (match.end() >= subject.size()) break;
      std::size_t step = 1;
      while (match.end() + step < subject.size() &&
             (static_cast<unsigned char>(subject[match.end() + step]) & 0xC0) == 0x80)
        ++step;
      out.append(subject.substr(match.end(), step));
      copied = match.end() + step;
      pos = copied;
    } else {
      pos = match.end();
    }
  }
  out.append(subject.substr(std::min(copied, subject.size())));
  return out;
}

}  // namespace quor::core

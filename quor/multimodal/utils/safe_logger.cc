#include "quor/multimodal/utils/safe_logger.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "quor/core/exceptions.h"
#include "quor/core/regex.h"
#include "quor/core/text.h"

namespace quor::multimodal::utils {
namespace {

constexpr std::string_view SENSITIVE_KEY =
    "api[_-]?key|access[_-]?key|secret|password|passwd|token|authorization|credentials?";

// An Authorization value is masked whole, whatever its scheme: up to its
// closing quote when quoted, else to the end of the line.
constexpr std::string_view AUTHORIZATION_PATTERN =
    R"((['"]?authorization['"]?\s*[:=]\s*)(?:(['"])((?:(?!\2)[^\r\n])+)\2|([^\r\n]+)))";
constexpr std::string_view BEARER_PATTERN = R"((Bearer\s+)(\S+))";

std::string key_value_pattern() {
  return std::string(R"((['"]?(?:)") + std::string(SENSITIVE_KEY) +
         R"()['"]?\s*[:=]\s*)(['"]?)([^\s,'"}\)]+)(\2))";
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// A case-insensitive pattern whose `masked_groups` (the first one that took
// part in a match) is the secret to replace.
class ScrubPattern {
 public:
  ScrubPattern(std::string_view pattern, std::initializer_list<std::size_t> masked_groups)
      : regex_(pattern, core::Regex::IGNORECASE | core::Regex::UNICODE),
        masked_groups_(masked_groups) {}

  // `text` with the masked group of every match, left to right without
  // overlap, replaced by "REDACTED". Appends the replaced spans (offsets in
  // `text`) to `masked` when given.
  std::string apply(std::string_view text, std::vector<Span>* masked = nullptr) const {
    return regex_.replace_all(text, [&](const core::Regex::Match& match) {
      const auto found = std::find_if(masked_groups_.begin(), masked_groups_.end(),
                                      [&](std::size_t g) { return match.matched(g); });
      if (found == masked_groups_.end()) return std::string(match.group());
      const std::size_t group = *found;
      if (masked) masked->push_back({match.start(group), match.end(group)});
      std::string replaced(text.substr(match.start(), match.start(group) - match.start()));
      replaced.append(REDACTED);
      replaced.append(text.substr(match.end(group), match.end() - match.end(group)));
      return replaced;
    });
  }

 private:
  core::Regex regex_;
  std::vector<std::size_t> masked_groups_;
};

// In the order they run: a whole Authorization value first, so the other
// passes never split it.
const std::array<const ScrubPattern*, 3>& scrub_passes() {
  static const ScrubPattern authorization(AUTHORIZATION_PATTERN, {3, 4});
  static const ScrubPattern bearer(BEARER_PATTERN, {2});
  static const ScrubPattern key_value(key_value_pattern(), {3});
  static const std::array<const ScrubPattern*, 3> passes = {&authorization, &bearer, &key_value};
  return passes;
}

// One %-conversion of a template: where its '%' stands and which positional
// arguments it consumes ('*' width and precision included).
struct Conversion {
  std::size_t position;
  std::size_t first_arg;
  std::size_t arg_count;
};

// The conversions of a %-template, read with the grammar of percent_format;
// reading stops at the first malformed conversion.
std::vector<Conversion> scan_conversions(std::string_view tmpl) {
  std::vector<Conversion> conversions;
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while ((i = tmpl.find('%', i)) != std::string_view::npos) {
    Conversion conversion{i, next_arg, 0};
    ++i;
    bool keyed = false;
    if (i < tmpl.size() && tmpl[i] == '(') {
      int depth = 1;
      for (++i; i < tmpl.size() && depth > 0; ++i) {
        if (tmpl[i] == '(') ++depth;
        if (tmpl[i] == ')') --depth;
      }
      if (depth > 0) break;
      keyed = true;
    }
    while (i < tmpl.size() && std::string_view("-+ #0").find(tmpl[i]) != std::string_view::npos) ++i;
    auto read_count = [&] {
      if (i < tmpl.size() && tmpl[i] == '*') {
        ++conversion.arg_count;
        ++i;
      } else {
        while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') ++i;
      }
    };
    read_count();
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      read_count();
    }
    while (i < tmpl.size() && (tmpl[i] == 'h' || tmpl[i] == 'l' || tmpl[i] == 'L')) ++i;
    if (i >= tmpl.size()) break;
    if (tmpl[i] != '%' && !keyed) ++conversion.arg_count;
    ++i;
    next_arg += conversion.arg_count;
    conversions.push_back(conversion);
  }
  return conversions;
}

// Scrubs a %-template. A placeholder inside a masked secret is gone from the
// template, so the arguments it would have consumed are dropped with it: the
// template and its arguments stay in step and no secret argument is printed.
std::string scrub_template(std::string text, std::vector<core::Value>& args) {
  for (const ScrubPattern* pass : scrub_passes()) {
    const std::vector<Conversion> conversions = scan_conversions(text);
    std::vector<Span> masked;
    std::string scrubbed = pass->apply(text, &masked);
    std::vector<bool> dropped(args.size(), false);
    for (const Conversion& conversion : conversions) {
      const bool inside = std::any_of(masked.begin(), masked.end(), [&](const Span& span) {
        return span.begin <= conversion.position && conversion.position < span.end;
      });
      if (!inside) continue;
      for (std::size_t k = 0; k < conversion.arg_count; ++k) {
        if (conversion.first_arg + k < dropped.size()) dropped[conversion.first_arg + k] = true;
      }
    }
    std::size_t index = 0;
    std::erase_if(args, [&](const core::Value&) { return dropped[index++]; });
    text = std::move(scrubbed);
  }
  return text;
}

// The text a handler would print for `tmpl` % `args`; a template that does
// not fit its arguments yields the platform's explanatory text.
std::string format_message(const std::string& tmpl, const std::vector<core::Value>& args) {
  try {
    return core::percent_format(tmpl, args);
  } catch (const std::exception&) {
    core::LogRecord record;
    record.msg = core::Value(tmpl);
    record.args = args;
    return args.empty() ? tmpl : record.get_message();
  }
}

bool is_structured(const core::Value& value) { return value.is_mapping() || value.is_list(); }

}  // namespace

namespace detail {

std::string _scrub_secrets(std::string_view text) {
  std::string out(text);
  for (const ScrubPattern* pass : scrub_passes()) out = pass->apply(out);
  return out;
}

}  // namespace detail

SafeLogger::SafeLogger(std::shared_ptr<core::Logger> logger, core::Mapping extra,
                       const SafeKeyNames& safe_keys)
    : core::Logger(logger ? logger->name() : std::string(), logger ? logger->level() : core::NOTSET),
      logger_(std::move(logger)),
      extra_(std::move(extra)),
      safe_keys_(std::shared_ptr<const KeySet>(std::shared_ptr<const KeySet>(), &SAFE_KEYS)) {
  if (!logger_) throw core::ValueError("SafeLogger needs a logger to wrap");
  add_key_names(safe_keys);
}

void SafeLogger::add_key_names(const SafeKeyNames& names) {
  if (names.names().empty()) return;
  std::lock_guard lock(keys_mutex_);
  for (const auto& name : names.names()) extra_safe_keys_.insert(core::unicode_lower(name));
  // Replaced as a whole, so a record logged meanwhile sees all keys or none.
  auto merged = std::make_shared<KeySet>(SAFE_KEYS);
  merged->insert(extra_safe_keys_.begin(), extra_safe_keys_.end());
  safe_keys_ = std::move(merged);
}

std::shared_ptr<const KeySet> SafeLogger::_safe_keys() const {
  std::lock_guard lock(keys_mutex_);
  return safe_keys_;
}

SafeLogger::RedactedInputs SafeLogger::_redact_log_inputs(core::Value msg,
                                                          std::vector<core::Value> args,
                                                          core::LogCallOptions options) const {
  const auto keys = _safe_keys();
  for (auto& arg : args) arg = redact_sensitive_data(std::move(arg), *keys);
  if (is_structured(msg)) msg = redact_sensitive_data(std::move(msg), *keys);
  std::string text = core::py_str(msg);
  // Without arguments the message is printed as it is, never %-formatted.
  if (!args.empty()) text = format_message(scrub_template(std::move(text), args), args);
  return {core::Value(detail::_scrub_secrets(text)), std::move(options)};
}

void SafeLogger::log(int level, core::Value msg, std::vector<core::Value> args,
                     core::LogCallOptions options) {
  if (!is_enabled_for(level)) return;
  auto inputs = _redact_log_inputs(std::move(msg), std::move(args), std::move(options));
  logger_->log(level, std::move(inputs.msg), {}, std::move(inputs.options));
}

void SafeLogger::_log(int level, core::Value msg, std::vector<core::Value> args,
                      core::LogCallOptions options) {
  options.stacklevel += 1;
  auto inputs = _redact_log_inputs(std::move(msg), std::move(args), std::move(options));
  logger_->_log(level, std::move(inputs.msg), {}, std::move(inputs.options));
}

bool SafeLogger::is_enabled_for(int level) const { return logger_->is_enabled_for(level); }

void SafeLogger::set_level(const core::Value& level) {
  logger_->set_level(level);
  core::Logger::set_level(level);
}

int SafeLogger::get_effective_level() const { return logger_->get_effective_level(); }

void SafeLogger::add_handler(std::shared_ptr<core::Handler> handler) {
  logger_->add_handler(std::move(handler));
}

void SafeLogger::remove_handler(const std::shared_ptr<core::Handler>& handler) {
  logger_->remove_handler(handler);
}

bool SafeLogger::has_handlers() const { return logger_->has_handlers(); }

std::shared_ptr<SafeLogger> get_safe_logger(std::string_view name, const SafeKeyNames& safe_keys) {
  return std::make_shared<SafeLogger>(core::LoggerManager().get_logger(name), core::Mapping{},
                                      safe_keys);
}

}  // namespace quor::multimodal::utils

// A logger that masks secrets before any record reaches a handler. It wraps a
// shared logger and emits every record through it, so the wrapped logger's
// level, handlers and parents decide where records go.
//
// Masking, in order:
// - structured values (mapping or list arguments, a mapping or list message)
//   are redacted by key whitelist: SAFE_KEYS plus this logger's own keys;
// - in a text template, a %-placeholder that stands where a secret value
//   would be is replaced by "REDACTED" and its argument is dropped;
// - the final text, as handlers will print it, is scrubbed of bearer tokens,
//   whole Authorization values and values written after secret key names
//   (api key, access key, secret, password, passwd, token, authorization,
//   credentials), so a secret that arrives in a text argument is masked too.
// Records reach the wrapped logger as final text without arguments. The call
// options (exc_info, extra, ...) pass through unchanged.
#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/logging.h"
#include "quor/core/value.h"
#include "quor/multimodal/utils/api_utils.h"

namespace quor::multimodal::utils {

// Key names to whitelist: one text (a single key, never its characters) or a
// collection of texts. Compared in lower case.
class SafeKeyNames {
 public:
  SafeKeyNames() = default;
  SafeKeyNames(const char* key) : names_{std::string(key)} {}
  SafeKeyNames(std::string_view key) : names_{std::string(key)} {}
  SafeKeyNames(const std::string& key) : names_{key} {}
  SafeKeyNames(std::initializer_list<std::string_view> keys) : names_(keys.begin(), keys.end()) {}
  template <std::ranges::input_range R>
    requires(std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> &&
             !std::convertible_to<const R&, std::string_view>)
  SafeKeyNames(const R& keys) {
    for (auto&& key : keys) names_.emplace_back(std::string_view(key));
  }

  const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  std::vector<std::string> names_;
};

class SafeLogger : public core::Logger {
 public:
  // Takes the wrapped logger's name and level. An empty `extra` is stored as
  // a new empty mapping.
  explicit SafeLogger(std::shared_ptr<core::Logger> logger, core::Mapping extra = {},
                      const SafeKeyNames& safe_keys = {});

  const std::shared_ptr<core::Logger>& logger() const noexcept { return logger_; }
  // Contextual data given at construction; never merged into records.
  const core::Mapping& extra() const noexcept { return extra_; }

  // Whitelists more keys for this logger only. Keys are never removed.
  template <class... Groups>
    requires(std::constructible_from<SafeKeyNames, const Groups&> && ...)
  void add_safe_keys(const Groups&... groups) {
    (add_key_names(SafeKeyNames(groups)), ...);
  }
  // The whitelist in force: SAFE_KEYS itself while this logger has no keys of
  // its own, else their union. A snapshot: later additions do not change it.
  std::shared_ptr<const KeySet> _safe_keys() const;

  struct RedactedInputs {
    core::Value msg;  // the final, masked text
    core::LogCallOptions options;
  };
  // Masks a call's message and arguments into the final text (see above).
  RedactedInputs _redact_log_inputs(core::Value msg, std::vector<core::Value> args,
                                    core::LogCallOptions options) const;

  // Returns before masking anything when the wrapped logger is not enabled.
  void log(int level, core::Value msg, std::vector<core::Value> args = {},
           core::LogCallOptions options = {}) override;
  // Adds one call level for the masking step, so the record's call site stays
  // the code that called the level method.
  void _log(int level, core::Value msg, std::vector<core::Value> args,
            core::LogCallOptions options = {}) override;

  // Level filtering and handlers are the wrapped logger's. set_level sets the
  // wrapped logger's level first, then this logger's own `level()`.
  bool is_enabled_for(int level) const override;
  void set_level(const core::Value& level) override;
  int get_effective_level() const override;
  void add_handler(std::shared_ptr<core::Handler> handler) override;
  void remove_handler(const std::shared_ptr<core::Handler>& handler) override;
  bool has_handlers() const override;

 private:
  void add_key_names(const SafeKeyNames& names);

  const std::shared_ptr<core::Logger> logger_;
  const core::Mapping extra_;
  mutable std::mutex keys_mutex_;
  KeySet extra_safe_keys_;
  std::shared_ptr<const KeySet> safe_keys_;
};

// A new SafeLogger over the shared logger `name` (the root for an empty name),
// with its own per-logger safe keys.
std::shared_ptr<SafeLogger> get_safe_logger(std::string_view name = {},
                                            const SafeKeyNames& safe_keys = {});

namespace detail {

// Masks bearer tokens, whole Authorization values and values after secret key
// names in one text. Text without secrets comes back unchanged.
std::string _scrub_secrets(std::string_view text);

}  // namespace detail

}  // namespace quor::multimodal::utils

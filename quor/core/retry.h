// Retry and time-out setting handed to invokers. It travels inside a config
// mapping under "retry_config", either as a RetryConfig object or as a plain
// mapping of its options.
#pragma once

#include <optional>
#include <string>

#include "quor/core/value.h"

namespace quor::core {

struct RetryConfig {
  // Retries after the first attempt (0: a single attempt).
  int max_retries = 3;
  // Seconds allowed for one attempt; none means no limit.
  std::optional<double> timeout;
  // Exponential back-off between attempts: base_delay * 2^(retry-1), capped
  // at max_delay; with jitter each delay is scaled by a factor in [0.5, 1].
  double base_delay = 1.0;
  double max_delay = 10.0;
  bool jitter = true;

  int max_attempts() const noexcept { return max_retries + 1; }
  // Seconds to wait before retry number `retry` (1-based); `unit_random` in
  // [0, 1) drives the jitter.
  double backoff_delay(int retry, double unit_random) const;

  // Options by name: "max_retries", "max_attempts" (attempts in all, so
  // retries = attempts - 1; not together with "max_retries"), "timeout"
  // (seconds above 0, or None), "base_delay", "max_delay", "jitter". Unknown
  // keys, values of the wrong kind and negative numbers raise ValueError
  // naming them.
  static RetryConfig from_mapping(const Mapping& options);
  Mapping to_mapping() const;

  // The object form stored under "retry_config" (type name "RetryConfig").
  Value to_value() const;
  // Reads a RetryConfig object or a mapping of options; TypeError otherwise.
  static RetryConfig from_value(const Value& value);

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

}  // namespace quor::core

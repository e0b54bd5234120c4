// A retry setting with millisecond backoff, so retry tests run in no time.
#pragma once

#include "quor/core/retry.h"

namespace quor::testing {

inline core::RetryConfig fast_retry_config(int max_retries, double timeout = 5.0) {
  core::RetryConfig config;
  config.max_retries = max_retries;
  config.timeout = timeout;
  config.base_delay = 0.01;
  config.max_delay = 0.02;
  config.jitter = false;
  return config;
}

}  // namespace quor::testing

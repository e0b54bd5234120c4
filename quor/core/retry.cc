#include "quor/core/retry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

namespace {

constexpr const char* kKnownKeys[] = {"max_retries", "max_attempts", "timeout",
                                      "base_delay",  "max_delay",    "jitter"};

int read_count(const Value& v, const char* key, int minimum) {
  if (!v.is_int())
    throw ValueError(std::string(key) + " must be an integer, got " + v.type_name() + " " + py_repr(v));
  std::int64_t n = v.as_int();
  if (n < minimum)
    throw ValueError(std::string(key) + " must be at least " + std::to_string(minimum) + ", got " +
                     std::to_string(n));
  if (n > std::numeric_limits<int>::max())
    throw ValueError(std::string(key) + " is too large: " + std::to_string(n));
  return static_cast<int>(n);
}

double read_seconds(const Value& v, const char* key, bool positive) {
  if (!v.is_number())
    throw ValueError(std::string(key) + " must be a number, got " + v.type_name() + " " + py_repr(v));
  double d = v.as_float();
  if (std::isnan(d) || d < 0 || (positive && d == 0))
    throw ValueError(std::string(key) + (positive ? " must be greater than 0" : " must not be negative") +
                     ", got " + py_repr(v));
  return d;
}

}  // namespace

double RetryConfig::backoff_delay(int retry, double unit_random) const {
  if (retry < 1) return 0.0;
  double delay = base_delay * std::pow(2.0, std::min(retry - 1, 62));
  delay = std::min(delay, max_delay);
  if (jitter) delay *= 0.5 + 0.5 * std::clamp(unit_random, 0.0, 1.0);
  return delay;
}

RetryConfig RetryConfig::from_mapping(const Mapping& options) {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : options)
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys))
      unknown.push_back(py_repr(Value(key)));
  if (!unknown.empty())
    throw ValueError("Unknown RetryConfig option" + std::string(unknown.size() == 1 ? "" : "s") + ": " +
                     join(unknown, ", "));
  if (options.contains("max_retries") && options.contains("max_attempts"))
    throw ValueError("Give either max_retries or max_attempts, not both");

  RetryConfig config;
  if (const Value* v = options.find("max_retries")) config.max_retries = read_count(*v, "max_retries", 0);
  if (const Value* v = options.find("max_attempts"))
    config.max_retries = read_count(*v, "max_attempts", 1) - 1;
  if (const Value* v = options.find("timeout"))
    config.timeout = v->is_none() ? std::nullopt : std::optional(read_seconds(*v, "timeout", true));
  if (const Value* v = options.find("base_delay")) config.base_delay = read_seconds(*v, "base_delay", false);
  if (const Value* v = options.find("max_delay")) config.max_delay = read_seconds(*v, "max_delay", false);
  if (const Value* v = options.find("jitter")) {
    if (!v->is_bool()) throw ValueError("jitter must be a bool, got " + v->type_name() + " " + py_repr(*v));
    config.jitter = v->as_bool();
  }
  return config;
}

Mapping RetryConfig::to_mapping() const {
  return Mapping{{"max_retries", Value(max_retries)},
                 {"timeout", Value(timeout)},
                 {"base_delay", Value(base_delay)},
                 {"max_delay", Value(max_delay)},
                 {"jitter", Value(jitter)}};
}

Value RetryConfig::to_value() const { return Value::object(std::make_shared<RetryConfig>(*this), "RetryConfig"); }

RetryConfig RetryConfig::from_value(const Value& value) {
  if (auto config = value.as<RetryConfig>()) return *config;
  if (value.is_mapping()) return from_mapping(value.as_mapping());
  throw TypeError("retry_config must be a RetryConfig or a mapping, got " + value.type_name());
}

}  // namespace quor::core

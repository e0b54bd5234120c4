#include "quor/inference/invoker_transport.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/parse_json.h"
#include "quor/core/retry.h"
#include "quor/core/text.h"
#include "quor/inference/exceptions.h"
#include "quor/inference/schema/attachment.h"

namespace quor::inference {
namespace {

std::shared_ptr<core::Logger> logger() {
  static const auto log = core::LoggerManager().get_logger("quor.inference.invoker");
  return log;
}

// Seconds a Retry-After header asks for (the delta-seconds form only).
std::optional<double> retry_after(const core::HttpResponse& response) {
  auto header = response.header("Retry-After");
  if (!header) return std::nullopt;
  char* end = nullptr;
  double seconds = std::strtod(header->c_str(), &end);
  if (end == header->c_str() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

[[noreturn]] void not_json(const core::HttpResponse& response, const std::string& provider) {
  throw BaseInvokerError(
      fmt::format("{} answered with a body that is not JSON (HTTP status {})", provider, response.status));
}

}  // namespace

core::RetryConfig retry_config_from_value(const core::Value& value) {
  if (value.is_none()) {
    core::RetryConfig config;
    config.timeout = DEFAULT_INVOKER_TIMEOUT;
    return config;
  }
  return core::RetryConfig::from_value(value);
}

core::Task<core::HttpResponse> send_with_retries(core::HttpRequest request, const Invocation& invocation) {
  const core::RetryConfig& retry = invocation.retry;
  request.timeout_seconds = retry.timeout.value_or(0.0);
  request.max_body_bytes = invocation.max_answer_bytes;
  // Followed, a redirect would re-send the key, token or assertion to
  // whatever host it names, and turn a POST into a body-less GET there.
  request.follow_redirects = false;
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr error;
    std::optional<double> asked_delay;
    try {
      core::HttpResponse response = co_await core::http_send_async(request);
      if (response.status >= 200 && response.status < 300) co_return response;
      ProviderError parsed{response.status, {}, {}};
      if (response.status >= 300 && response.status < 400) {
        parsed.message = "redirects are not followed";
      } else if (invocation.parse_error) {
        // An error body is the provider's to shape: whatever it holds, the
        // status decides the error and the retries.
        try {
          parsed = invocation.parse_error(response);
        } catch (const std::exception&) {
          parsed = ProviderError{response.status, {}, {}};
        }
      }
      error = invoker_error_from_status(parsed.status, invocation.provider,
                                        mask_secrets(parsed.message, {invocation.secret}), parsed.code);
      asked_delay = retry_after(response);
    } catch (const core::CancelledError&) {
      throw;
    } catch (const core::TimeoutError&) {
      error = std::make_exception_ptr(APITimeoutError(
          fmt::format("{} request timed out after {} s", invocation.provider, core::py_float_repr(request.timeout_seconds)),
          std::current_exception()));
    } catch (const core::OSError& e) {
      error = std::make_exception_ptr(APIConnectionError(
          fmt::format("{} request failed: {}", invocation.provider, mask_secrets(e.message(), {invocation.secret})),
          std::current_exception()));
    }
    if (attempt >= retry.max_retries || !is_retryable_invoker_error(error)) std::rethrow_exception(error);
    double delay = asked_delay ? std::min(retry.max_delay, *asked_delay) : retry.backoff_delay(attempt + 1, unit(random));
    logger()->warning("%s request attempt %d of %d failed with %s; retrying in %s s", invocation.provider,
                      attempt + 1, retry.max_attempts(), core::exception_type_name(error),
                      core::py_float_repr(delay));
    co_await core::sleep(std::chrono::duration<double>(delay));
  }
}

std::string json_text(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool json_flag(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::size_t max_answer_bytes_from_value(const core::Value& value) {
  if (!value.is_int()) throw core::TypeError("max_answer_bytes must be int, not " + value.type_name());
  if (value.as_int() <= 0)
    throw core::ValueError(fmt::format("max_answer_bytes must be positive, got {}", value.as_int()));
  return static_cast<std::size_t>(value.as_int());
}

core::Json parse_json_body(const core::HttpResponse& response, const std::string& provider) {
  core::Json body;
  try {
    body = core::parse_json(response.body.view());
  } catch (const core::ValueError& e) {
    throw BaseInvokerError(fmt::format("{}: {}", provider, e.message()));
  }
  if (body.is_discarded()) not_json(response, provider);
  return body;
}

core::Value parse_value_body(const core::HttpResponse& response, const std::string& provider,
                             const core::JsonSelection& keep) {
  std::optional<core::Value> body;
  try {
    body = core::parse_json_value(response.body.view(), keep);
  } catch (const core::ValueError& e) {
    throw BaseInvokerError(fmt::format("{}: {}", provider, e.message()));
  }
  if (!body) not_json(response, provider);
  return std::move(*body);
}

std::string canonical_mime_type(const std::string& mime_type) {
  static const std::pair<std::string_view, std::string_view> aliases[] = {
      {"audio/x-wav", "audio/wav"},   {"audio/vnd.wave", "audio/wav"}, {"audio/x-flac", "audio/flac"},
      {"audio/mp3", "audio/mpeg"},    {"audio/x-m4a", "audio/mp4"},    {"audio/x-aiff", "audio/aiff"},
      {"audio/x-hx-aac-adts", "audio/aac"}, {"image/x-ms-bmp", "image/bmp"},
  };
  for (const auto& [from, to] : aliases)
    if (mime_type == from) return std::string(to);
  return mime_type;
}

bool is_unknown_mime_type(const std::string& mime_type) {
  return mime_type.empty() || mime_type == "application/octet-stream" || mime_type == "application/x-empty" ||
         mime_type == "inode/x-empty";
}

void check_known_content_type(const Attachment& attachment) {
  if (is_unknown_mime_type(attachment.mime_type))
    throw core::ValueError(fmt::format("Cannot send attachment {}: its content type {} is not recognised",
                                       core::py_repr(core::Value(attachment.filename)),
                                       core::py_repr(core::Value(attachment.mime_type))));
}

}  // namespace quor::inference

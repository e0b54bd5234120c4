#include "quor/inference/invoker_transport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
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

}  // namespace

core::RetryConfig retry_config_from_value(const core::Value& value) {
  if (value.is_none()) {
    core::RetryConfig config;
    config.timeout = DEFAULT_INVOKER_TIMEOUT;
    return config;
  }
  return core::RetryConfig::from_value(value);
}

std::string mask_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
    text.replace(pos, secret.size(), "***");
  return text;
}

core::Task<core::HttpResponse> send_with_retries(core::HttpRequest request, const Invocation& invocation) {
  const core::RetryConfig& retry = invocation.retry;
  request.timeout_seconds = retry.timeout.value_or(0.0);
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr error;
    std::optional<double> asked_delay;
    try {
      core::HttpResponse response = co_await core::http_send_async(request);
      if (response.status >= 200 && response.status < 300) co_return response;
      ProviderError parsed = invocation.parse_error
                                 ? invocation.parse_error(response)
                                 : ProviderError{response.status, {}, {}};
      error = invoker_error_from_status(parsed.status, invocation.provider,
                                        mask_secret(parsed.message, invocation.secret), parsed.code);
      asked_delay = retry_after(response);
    } catch (const core::CancelledError&) {
      throw;
    } catch (const core::TimeoutError&) {
      error = std::make_exception_ptr(APITimeoutError(
          fmt::format("{} request timed out after {} s", invocation.provider, core::py_float_repr(request.timeout_seconds)),
          std::current_exception()));
    } catch (const core::OSError& e) {
      error = std::make_exception_ptr(APIConnectionError(
          fmt::format("{} request failed: {}", invocation.provider, mask_secret(e.message(), invocation.secret)),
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

core::Json parse_json_body(const core::HttpResponse& response, const std::string& provider) {
  core::Json body = core::Json::parse(response.body.view(), nullptr, false);
  if (body.is_discarded())
    throw BaseInvokerError(fmt::format("{} answered with a body that is not JSON (HTTP status {})", provider,
                                       response.status));
  return body;
}

std::optional<std::string> env_value(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

Endpoint resolve_endpoint(const std::optional<std::string>& explicit_url, const char* env_url,
                          std::string_view public_url, std::optional<std::string> api_key,
                          std::initializer_list<const char*> env_keys, std::string_view provider) {
  Endpoint out;
  bool self_hosted = explicit_url.has_value();
  if (self_hosted) {
    out.base_url = *explicit_url;
  } else if (auto env = env_value({env_url})) {
    out.base_url = *env;
  } else {
    out.base_url = std::string(public_url);
  }
  while (!out.base_url.empty() && out.base_url.back() == '/') out.base_url.pop_back();
  if (!core::starts_with(out.base_url, "http://") && !core::starts_with(out.base_url, "https://"))
    throw core::ValueError(fmt::format("{} base URL must be an http or https URL, got {}", provider,
                                       core::py_repr(core::Value(core::redact_url(out.base_url)))));
  out.api_key = std::move(api_key);
  if (!out.api_key && !self_hosted) {
    for (const char* name : env_keys)
      if (auto key = env_value({name})) {
        out.api_key = std::move(key);
        break;
      }
  }
  out.requires_key = !self_hosted;
  return out;
}

InlineDataBody::InlineDataBody() : nonce_(core::uuid4()) {}

std::string InlineDataBody::inline_base64(const core::Bytes& data, std::string prefix) {
  std::string token = fmt::format("quor-inline-{}-{}", nonce_, pieces_.size());
  pieces_.push_back({token, data, std::move(prefix)});
  return token;
}

core::Bytes InlineDataBody::finish(const core::Json& tree) const {
  std::string dumped = tree.dump();
  if (pieces_.empty()) return core::Bytes(std::move(dumped));
  std::size_t total = dumped.size();
  for (const auto& piece : pieces_) total += piece.prefix.size() + (piece.data.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(total);
  std::size_t pos = 0;
  // Tokens appear in the order they were made: the tree keeps insertion order.
  for (const auto& piece : pieces_) {
    std::string quoted = "\"" + piece.token + "\"";
    std::size_t at = dumped.find(quoted, pos);
    if (at == std::string::npos) throw core::RuntimeError("inline data token missing from the request body");
    out.append(dumped, pos, at + 1 - pos);
    out += piece.prefix;
    core::base64_append(out, piece.data.view());
    out += '"';
    pos = at + quoted.size();
  }
  out.append(dumped, pos, std::string::npos);
  return core::Bytes(std::move(out));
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

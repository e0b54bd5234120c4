#include "quor/inference/exceptions.h"

#include <fmt/format.h>

#include "quor/core/text.h"

namespace quor::inference {
namespace {

bool mentions_context_overflow(const std::string& message, const std::string& code) {
  if (code == "context_length_exceeded" || code == "string_above_max_length") return true;
  std::string lower = core::ascii_lower(message);
  for (std::string_view marker : {"context length", "context window", "maximum number of tokens",
                                  "too many tokens", "token limit", "input is too long"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

template <class E>
std::exception_ptr make(std::string message, std::exception_ptr cause) {
  return std::make_exception_ptr(E(std::move(message), std::move(cause)));
}

}  // namespace

std::exception_ptr invoker_error_from_status(long status, const std::string& provider,
                                             const std::string& provider_message,
                                             const std::string& provider_code) {
  std::string detail = provider_message.empty() ? std::string() : ": " + provider_message;
  std::string text = fmt::format("{} request failed with HTTP status {}{}", provider, status, detail);
  auto cause = std::make_exception_ptr(HTTPStatusError(status, text));
  switch (status) {
    case 401:
    case 403:
      return make<ProviderAuthError>(text, cause);
    case 404:
      return make<ModelNotFoundError>(text, cause);
    case 405:
    case 501:
      return make<OperationUnsupportedError>(text, cause);
    case 408:
    case 504:
      return make<APITimeoutError>(text, cause);
    case 409:
      return make<ProviderConflictError>(text, cause);
    case 413:
      return make<ContextOverflowError>(text, cause);
    case 429:
      return make<ProviderRateLimitError>(text, cause);
    case 503:
    case 529:
      return make<ProviderOverloadedError>(text, cause);
    default:
      break;
  }
  if (status == 400 || status == 422) {
    if (mentions_context_overflow(provider_message, provider_code))
      return make<ContextOverflowError>(text, cause);
    return make<ProviderInvalidArgsError>(text, cause);
  }
  if (status >= 500 && status <= 599) return make<ProviderInternalError>(text, cause);
  return make<BaseInvokerError>(text, cause);
}

bool is_retryable_invoker_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APITimeoutError&) {
    return true;
  } catch (const ProviderRateLimitError&) {
    return true;
  } catch (const ProviderOverloadedError&) {
    return true;
  } catch (const ProviderInternalError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quor::inference

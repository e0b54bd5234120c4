// Errors of the LM and embedding invokers. Callers tell them apart by class
// name: class_names() is the chain of the error's own class and every base.
// The HTTP failure (transport error or status) behind an error is its cause.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor/core/exceptions.h"

namespace quor::inference {

class BaseInvokerError : public core::BaseError {
 public:
  explicit BaseInvokerError(std::string message = {}, std::exception_ptr cause = nullptr)
      : Exception(std::move(message), std::move(cause)) {}
  std::string type_name() const override { return "BaseInvokerError"; }
  // Own class first, then its bases up to "Exception".
  virtual std::vector<std::string> class_names() const {
    return {"BaseInvokerError", "BaseError", "Exception"};
  }
};

#define QUOR_DECLARE_INVOKER_ERROR(Name, Base)                                   \
  class Name : public Base {                                                     \
   public:                                                                       \
    explicit Name(std::string message = {}, std::exception_ptr cause = nullptr)  \
        : Exception(std::move(message), std::move(cause)) {}                     \
    std::string type_name() const override { return #Name; }                     \
    std::vector<std::string> class_names() const override {                      \
      auto names = Base::class_names();                                          \
      names.insert(names.begin(), #Name);                                        \
      return names;                                                              \
    }                                                                            \
  }

QUOR_DECLARE_INVOKER_ERROR(ProviderAuthError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(APITimeoutError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ProviderInvalidArgsError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ContextOverflowError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ModelNotFoundError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(OperationUnsupportedError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(APIConnectionError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ProviderRateLimitError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ProviderOverloadedError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ProviderInternalError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(ProviderConflictError, BaseInvokerError);
QUOR_DECLARE_INVOKER_ERROR(MissingOutputItemError, BaseInvokerError);

#undef QUOR_DECLARE_INVOKER_ERROR

// The cause of a status-mapped invoker error: the provider's HTTP answer.
class HTTPStatusError : public core::OSError {
 public:
  HTTPStatusError(long status, std::string message)
      : Exception(std::move(message)), status_(status) {}
  std::string type_name() const override { return "HTTPStatusError"; }
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// The invoker error for a provider's HTTP status. `provider_message` is the
// error text of the provider's answer (already cleared of secrets) and
// `provider_code` its machine-readable code, when it has one. The cause is an
// HTTPStatusError with the same status.
std::exception_ptr invoker_error_from_status(long status, const std::string& provider,
                                             const std::string& provider_message,
                                             const std::string& provider_code = {});

// Whether an invoker error is worth another attempt: time-outs, rate limits
// and server-side failures.
bool is_retryable_invoker_error(const std::exception_ptr& error);

}  // namespace quor::inference

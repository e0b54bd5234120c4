// Error root and the standard kinds. Kinds derive from Exception virtually so a
// class can be several kinds at once (a family error that is also a ValueError)
// and still be caught by each of them.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/value.h"

namespace quor::core {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}, std::exception_ptr cause = nullptr);
  ~Exception() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // The error this one was raised from ("raise ... from e").
  std::exception_ptr cause() const noexcept { return cause_; }
  void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }
  // The class name as a user of the library would see it ("ValueError").
  virtual std::string type_name() const { return "Exception"; }

 protected:
  void set_message(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

#define QUOR_DECLARE_ERROR_KIND(Name, ...)                                            \
  class Name : __VA_ARGS__ {                                                          \
   public:                                                                            \
    explicit Name(std::string message = {}, std::exception_ptr cause = nullptr)       \
        : Exception(std::move(message), std::move(cause)) {}                          \
    std::string type_name() const override { return #Name; }                          \
  }

QUOR_DECLARE_ERROR_KIND(ValueError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(TypeError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(KeyError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(IndexError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(AttributeError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(RuntimeError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(NotImplementedError, public virtual RuntimeError);
QUOR_DECLARE_ERROR_KIND(OSError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(TimeoutError, public virtual OSError);
QUOR_DECLARE_ERROR_KIND(FileNotFoundError, public virtual OSError);
QUOR_DECLARE_ERROR_KIND(PermissionError, public virtual OSError);
QUOR_DECLARE_ERROR_KIND(OverflowError, public virtual Exception);
QUOR_DECLARE_ERROR_KIND(CancelledError, public virtual Exception);

// A missing optional extra; `extra` names the install extra ("audio").
class ImportError : public virtual Exception {
 public:
  explicit ImportError(std::string message = {}, std::string extra = {},
                       std::exception_ptr cause = nullptr)
      : Exception(std::move(message), std::move(cause)), extra_(std::move(extra)) {}
  std::string type_name() const override { return "ImportError"; }
  const std::string& extra() const noexcept { return extra_; }

 private:
  std::string extra_;
};

// One problem found while validating a record.
struct ValidationProblem {
  std::vector<std::string> loc;  // field path, e.g. {"segments", "0", "start_time"}
  std::string type;              // "missing", "float_type", "value_error", ...
  std::string msg;
};

// All problems of one record validation, in the order they were found.
class ValidationError : public virtual ValueError {
 public:
  ValidationError(std::string title, std::vector<ValidationProblem> problems);
  std::string type_name() const override { return "ValidationError"; }
  const std::string& title() const noexcept { return title_; }
  const std::vector<ValidationProblem>& errors() const noexcept { return problems_; }

 private:
  std::string title_;
  std::vector<ValidationProblem> problems_;
};

// Base of the library's own structured errors. `debug_info` is a mutable
// mapping that callers may update or replace.
using DebugInfo = Mapping;

class BaseError : public virtual Exception {
 public:
  explicit BaseError(std::string message = {}, std::exception_ptr cause = nullptr)
      : Exception(std::move(message), std::move(cause)) {}
  std::string type_name() const override { return "BaseError"; }

  DebugInfo debug_info;
};

// The class name of any exception object (type_name() for ours, "Exception"
// or the demangled C++ name otherwise).
std::string exception_type_name(const std::exception& e);
std::string exception_type_name(const std::exception_ptr& e);
// The same name without its namespace ("runtime_error" for a
// std::runtime_error); a template's name is kept whole.
std::string short_class_name(const std::exception_ptr& e);

// `error` with `cause` set, ready to raise ("raise error from cause").
template <class E>
std::exception_ptr caused_by(E error, std::exception_ptr cause) {
  error.set_cause(std::move(cause));
  return std::make_exception_ptr(std::move(error));
}

// Rethrows `e` if it is a cancellation; use first in catch-all guards.
void rethrow_if_cancelled(const std::exception_ptr& e);

}  // namespace quor::core

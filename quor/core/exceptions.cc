#include "quor/core/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quor::core {

Exception::Exception(std::string message, std::exception_ptr cause)
    : message_(std::move(message)), cause_(std::move(cause)) {}

namespace {

std::string pluralise_errors(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " validation error" : " validation errors");
}

std::string join_loc(const std::vector<std::string>& loc) {
  std::string out;
  for (const auto& part : loc) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

std::string validation_message(const std::string& title,
                               const std::vector<ValidationProblem>& problems) {
  std::string out = pluralise_errors(problems.size()) + " for " + title;
  for (const auto& p : problems) {
    out += '\n';
    out += join_loc(p.loc);
    out += "\n  ";
    out += p.msg;
    out += " [type=" + p.type + "]";
  }
  return out;
}

}  // namespace

ValidationError::ValidationError(std::string title, std::vector<ValidationProblem> problems)
    : Exception(validation_message(title, problems)),
      title_(std::move(title)),
      problems_(std::move(problems)) {}

std::string exception_type_name(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->type_name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

std::string exception_type_name(const std::exception_ptr& e) {
  if (!e) return "NoneType";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return exception_type_name(ex);
  } catch (...) {
    return "Exception";
  }
}

std::string short_class_name(const std::exception_ptr& e) {
  std::string name = exception_type_name(e);
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos && name.find('<') == std::string::npos)
    name.erase(0, colon + 2);
  return name;
}

void rethrow_if_cancelled(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const CancelledError&) {
    throw;
  } catch (...) {
  }
}

}  // namespace quor::core

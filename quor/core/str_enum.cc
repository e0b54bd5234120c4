#include "quor/core/str_enum.h"

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core::detail {

void throw_not_a_member(std::string_view value, std::string_view enum_name) {
  throw ValueError(py_repr(Value(value)) + " is not a valid " + std::string(enum_name));
}

std::string str_enum_repr(std::string_view enum_name, std::string_view name, std::string_view value) {
  std::string repr = "<";
  repr.append(enum_name).append(".").append(name).append(": ").append(py_repr(Value(value))).append(">");
  return repr;
}

std::string quoted_text_repr(std::string_view text) { return py_repr(Value(text)); }

}  // namespace quor::core::detail

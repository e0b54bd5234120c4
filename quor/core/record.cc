#include "quor/core/record.h"

#include <cmath>
#include <limits>

#include "quor/core/text.h"

namespace quor::core::record {

void fail(std::string type, std::string msg) {
  throw ValidationError("", {{{}, std::move(type), std::move(msg)}});
}

std::string to_str(const Value& v) {
  if (!v.is_str()) fail("string_type", "Input should be a valid string");
  return v.as_str();
}

std::int64_t to_int(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_float()) {
    const double d = v.as_float();
    if (!std::isfinite(d)) fail("finite_number", "Input should be a finite number");
    if (d != std::trunc(d)) {
      fail("int_from_float", "Input should be a valid integer, got a number with a fractional part");
    }
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      fail("int_parsing_size", "Unable to parse input string as an integer, exceeded maximum size");
    }
    return static_cast<std::int64_t>(d);
  }
  fail("int_type", "Input should be a valid integer");
}

double to_float(const Value& v) {
  if (!v.is_number()) fail("float_type", "Input should be a valid number");
  return v.as_float();
}

bool to_bool(const Value& v) {
  if (!v.is_bool()) fail("bool_type", "Input should be a valid boolean");
  return v.as_bool();
}

Mapping to_mapping(const Value& v) {
  if (!v.is_mapping()) fail("dict_type", "Input should be a valid dictionary");
  return v.as_mapping();
}

const List& to_list(const Value& v) {
  if (!v.is_list()) fail("list_type", "Input should be a valid list");
  return v.as_list();
}

std::vector<ValidationProblem> prefixed(const ValidationError& e, const std::string& head) {
  std::vector<ValidationProblem> out = e.errors();
  for (auto& p : out) p.loc.insert(p.loc.begin(), head);
  return out;
}

void reject_unknown_keys(std::string_view record_name, const Mapping& updates,
                         const std::vector<std::string>& field_names) {
  for (const auto& [key, value] : updates) {
    bool known = false;
    for (const auto& name : field_names) known = known || name == key;
    if (!known) {
      throw TypeError(std::string(record_name) + " has no field " + py_repr(Value(key)));
    }
  }
}

}  // namespace quor::core::record

#include "quor/core/value.h"

#include <cmath>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

bool ObjectRef::stored_as(const std::type_info& type) const noexcept {
  return ptr_ && type_ == std::type_index(type);
}

void throw_int_overflow() { throw OverflowError("int too large to convert to a 64-bit integer"); }

Mapping::Mapping(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

bool Mapping::contains(std::string_view key) const noexcept { return find(key) != nullptr; }

const Value* Mapping::find(std::string_view key) const noexcept {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Mapping::find(std::string_view key) noexcept {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const Value& Mapping::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyError(py_repr(Value(key)));
}

Value& Mapping::at(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw KeyError(py_repr(Value(key)));
}

Value& Mapping::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

void Mapping::set(std::string key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

Value Mapping::get(std::string_view key, Value fallback) const {
  if (const Value* v = find(key)) return *v;
  return fallback;
}

bool Mapping::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<Value> Mapping::pop(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      Value v = std::move(it->second);
      entries_.erase(it);
      return v;
    }
  }
  return std::nullopt;
}

void Mapping::update(const Mapping& other) {
  for (const auto& e : other.entries_) set(e.first, e.second);
}

std::vector<std::string> Mapping::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Like a Python dict: equal when the same keys map to equal values, in any order.
bool operator==(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a.entries_) {
    const Value* other = b.find(e.first);
    if (!other || !(*other == e.second)) return false;
  }
  return true;
}

namespace {

[[noreturn]] void wrong_type(const char* expected, const Value& v) {
  throw TypeError(std::string("expected ") + expected + ", got " + v.type_name());
}

}  // namespace

bool Value::as_bool() const {
  if (!is_bool()) wrong_type("bool", *this);
  return std::get<bool>(data_);
}

std::int64_t Value::as_int() const {
  if (!is_int()) wrong_type("int", *this);
  return std::get<std::int64_t>(data_);
}

double Value::as_float() const {
  if (is_int()) return static_cast<double>(std::get<std::int64_t>(data_));
  if (!is_float()) wrong_type("float", *this);
  return std::get<double>(data_);
}

const std::string& Value::as_str() const {
  if (!is_str()) wrong_type("str", *this);
  return std::get<std::string>(data_);
}

std::string& Value::as_str() {
  if (!is_str()) wrong_type("str", *this);
  return std::get<std::string>(data_);
}

const core::Bytes& Value::as_bytes() const {
  if (!is_bytes()) wrong_type("bytes", *this);
  return std::get<core::Bytes>(data_);
}

const List& Value::as_list() const {
  if (!is_list()) wrong_type("list", *this);
  return std::get<List>(data_);
}

List& Value::as_list() {
  if (!is_list()) wrong_type("list", *this);
  return std::get<List>(data_);
}

const core::Mapping& Value::as_mapping() const {
  if (!is_mapping()) wrong_type("dict", *this);
  return std::get<core::Mapping>(data_);
}

core::Mapping& Value::as_mapping() {
  if (!is_mapping()) wrong_type("dict", *this);
  return std::get<core::Mapping>(data_);
}

const ObjectRef& Value::as_object() const {
  if (!is_object()) wrong_type("object", *this);
  return std::get<ObjectRef>(data_);
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "list";
    case Kind::Mapping: return "dict";
    case Kind::Object: return std::get<ObjectRef>(data_).type_name();
  }
  return "object";
}

namespace {

// Exact, as Python compares them: converting the int to double would round
// large values and make distinct numbers equal.
bool int_equals_float(std::int64_t i, double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;  // also nan
  if (std::trunc(d) != d) return false;
  return static_cast<std::int64_t>(d) == i;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    if (a.is_int()) return int_equals_float(a.as_int(), b.as_float());
    if (b.is_int()) return int_equals_float(b.as_int(), a.as_float());
    return a.as_float() == b.as_float();
  }
  if (a.kind() != b.kind()) return false;
  return a.data_ == b.data_;
}

Json Value::to_json() const {
  switch (kind()) {
    case Kind::None: return nullptr;
    case Kind::Bool: return as_bool();
    case Kind::Int: return as_int();
    case Kind::Float: return as_float();
    case Kind::Str: return as_str();
    case Kind::List: {
      Json out = Json::array();
      for (const auto& item : as_list()) out.push_back(item.to_json());
      return out;
    }
    case Kind::Mapping: {
      Json out = Json::object();
      for (const auto& [k, v] : as_mapping()) out[k] = v.to_json();
      return out;
    }
    case Kind::Bytes:
    case Kind::Object: break;
  }
  throw TypeError("Object of type " + type_name() + " is not JSON serializable");
}

namespace {

// Recursion is bounded by MAX_JSON_DEPTH: an endpoint's answer nested tens of
// thousands of levels deep must fail, not overflow the stack.
Value from_json_at(const Json& j, std::size_t depth) {
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::array:
    case Json::value_t::object: break;
    case Json::value_t::binary: {
      const auto& bin = j.get_binary();
      return Value(core::Bytes(bin.data(), bin.size()));
    }
    case Json::value_t::discarded: return Value();
  }
  if (depth >= MAX_JSON_DEPTH)
    throw ValueError("JSON value nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  if (j.is_array()) {
    List out;
    out.reserve(j.size());
    for (const auto& item : j) out.push_back(from_json_at(item, depth + 1));
    return Value(std::move(out));
  }
  core::Mapping out;
  for (auto it = j.begin(); it != j.end(); ++it) out.set(it.key(), from_json_at(it.value(), depth + 1));
  return Value(std::move(out));
}

}  // namespace

Value Value::from_json(const Json& j) { return from_json_at(j, 0); }

Mapping py_dict(const Value& value) {
  if (value.is_mapping()) return value.as_mapping();
  if (!value.is_list()) throw TypeError("'" + value.type_name() + "' object is not iterable");
  Mapping out;
  const List& items = value.as_list();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_list())
      throw TypeError("cannot convert dictionary update sequence element #" + std::to_string(i) + " to a sequence");
    const List& pair = items[i].as_list();
    if (pair.size() != 2)
      throw ValueError("dictionary update sequence element #" + std::to_string(i) + " has length " +
                       std::to_string(pair.size()) + "; 2 is required");
    if (!pair[0].is_str()) throw TypeError("keywords must be strings, not " + pair[0].type_name());
    out.set(pair[0].as_str(), pair[1]);
  }
  return out;
}

}  // namespace quor::core

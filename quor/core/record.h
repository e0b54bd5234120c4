// Validated records: plain structs with typed fields, built from a Mapping by
// one generic validator that takes the fields in declaration order and
// collects every problem into one ValidationError.
//
// A record type R provides:
//   static constexpr std::string_view record_name = "R";
//   template <class Self, class V> static void visit_fields(Self& self, V& v) {
//     v("text", self.text, record::required);             // required field
//     v("lang_id", self.lang_id);                          // default kept when absent
//     v("n", self.n, {.normalise = f, .check = g});        // per-field hooks
//   }
// and optionally
//   static void before_validate(Mapping& input);           // record-level, on a copy
//   void after_validate(const record::Reader& reader);     // after all fields passed
// Then record::validate<R>, record::dump_fields and record::copy_with give
// model_validate, model_dump and the copy with updates.
//
// Conversions are strict: text is text, bool is not int; the only lax ones are
// int -> double and a whole float -> int. Keys that are no field are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/core/value.h"

namespace quor::core::record {

// Throws a ValidationError with one problem located at the value itself.
[[noreturn]] void fail(std::string type, std::string msg);

std::string to_str(const Value& v);
std::int64_t to_int(const Value& v);
double to_float(const Value& v);
bool to_bool(const Value& v);
Mapping to_mapping(const Value& v);
const List& to_list(const Value& v);

template <class T>
concept Record = requires(const Value& v) {
  { T::model_validate(v) } -> std::same_as<T>;
  { T::record_name } -> std::convertible_to<std::string_view>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Prefixes the locations of `e`'s problems with `head`.
std::vector<ValidationProblem> prefixed(const ValidationError& e, const std::string& head);

// Converts a raw value to T by T's standard rules; problems are thrown as a
// ValidationError located relative to the value.
template <class T>
T convert(const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return to_str(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return to_bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(to_int(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(to_float(v));
  } else if constexpr (std::is_same_v<T, Mapping>) {
    return to_mapping(v);
  } else if constexpr (is_optional<T>::value) {
    if (v.is_none()) return std::nullopt;
    return convert<typename T::value_type>(v);
  } else if constexpr (is_vector<T>::value) {
    const List& items = to_list(v);
    T out;
    out.reserve(items.size());
    std::vector<ValidationProblem> problems;
    for (std::size_t i = 0; i < items.size(); ++i) {
      try {
        out.push_back(convert<typename T::value_type>(items[i]));
      } catch (const ValidationError& e) {
        for (auto& p : prefixed(e, std::to_string(i))) problems.push_back(std::move(p));
      }
    }
    if (!problems.empty()) throw ValidationError("", std::move(problems));
    return out;
  } else if constexpr (Record<T>) {
    return T::model_validate(v);
  } else {
    static_assert(
        requires { T::from_value(v); }, "no conversion for this field type");
    return T::from_value(v);
  }
}

// The plain value of a field, as model_dump writes it.
template <class T>
Value dump(const T& field) {
  if constexpr (Record<T>) {
    return Value(field.model_dump());
  } else if constexpr (is_optional<T>::value) {
    return field ? dump(*field) : Value();
  } else if constexpr (is_vector<T>::value) {
    List out;
    out.reserve(field.size());
    for (const auto& item : field) out.push_back(dump(item));
    return Value(std::move(out));
  } else if constexpr (requires { field.to_value(); }) {
    return field.to_value();
  } else {
    return Value(field);
  }
}

template <class T>
struct FieldOptions {
  bool required = false;
  // Runs on the raw value of a present field, before conversion. A
  // ValueError here is the field's problem; a TypeError stops validation.
  std::function<Value(const Value&)> normalise = {};
  // Replaces the standard conversion (union-typed fields).
  std::function<T(const Value&)> convert = {};
  // Constraint on the converted value; throws ValueError or ValidationError.
  std::function<void(const T&)> check = {};
};

struct Required {};
inline constexpr Required required{};

// Walks the fields of one record over a mapping, collecting problems.
class Reader {
 public:
  explicit Reader(const Mapping& input) : input_(input) {}

  template <class T>
  void operator()(std::string_view name, T& out, FieldOptions<T> options = {}) {
    const Value* raw = input_.find(name);
    if (raw == nullptr) {
      if (options.required) add({std::string(name)}, "missing", "Field required");
      return;
    }
    present_.emplace_back(name);
    try {
      Value normalised = options.normalise ? options.normalise(*raw) : *raw;
      T value = options.convert ? options.convert(normalised) : convert<T>(normalised);
      if (options.check) options.check(value);
      out = std::move(value);
    } catch (const ValidationError& e) {
      for (auto& p : prefixed(e, std::string(name))) problems_.push_back(std::move(p));
    } catch (const TypeError&) {
      throw;
    } catch (const ValueError& e) {
      add({std::string(name)}, "value_error", "Value error, " + e.message());
    }
  }
  template <class T>
  void operator()(std::string_view name, T& out, Required) {
    (*this)(name, out, FieldOptions<T>{.required = true});
  }

  void add(std::vector<std::string> loc, std::string type, std::string msg) {
    problems_.push_back({std::move(loc), std::move(type), std::move(msg)});
  }
  const Mapping& input() const noexcept { return input_; }
  // Field names that were present in the input, in declaration order.
  const std::vector<std::string>& present() const noexcept { return present_; }
  // Present and not null.
  bool given(std::string_view name) const {
    const Value* v = input_.find(name);
    return v != nullptr && !v->is_none();
  }
  bool ok() const noexcept { return problems_.empty(); }
  void raise_if_failed(std::string_view title) const {
    if (!problems_.empty()) throw ValidationError(std::string(title), problems_);
  }

 private:
  const Mapping& input_;
  std::vector<std::string> present_;
  std::vector<ValidationProblem> problems_;
};

// Writes the fields of one record into a mapping, in declaration order.
class Dumper {
 public:
  template <class T>
  void operator()(std::string_view name, const T& field, FieldOptions<T> = {}) {
    out_.set(std::string(name), dump(field));
  }
  template <class T>
  void operator()(std::string_view name, const T& field, Required) {
    out_.set(std::string(name), dump(field));
  }
  Mapping take() { return std::move(out_); }

 private:
  Mapping out_;
};

template <Record R>
std::string repr(const R& record);

// One field's text for repr: nested records and lists of them in repr's own
// form, everything else as py_repr prints its plain value.
template <class T>
std::string repr_field(const T& field) {
  if constexpr (Record<T>) {
    return repr(field);
  } else if constexpr (is_optional<T>::value) {
    return field ? repr_field(*field) : "None";
  } else if constexpr (is_vector<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (i > 0) out += ", ";
      out += repr_field(field[i]);
    }
    return out + "]";
  } else {
    return py_repr(dump(field));
  }
}

// Writes "name=value" for each field of one record, in declaration order.
class Printer {
 public:
  template <class T>
  void operator()(std::string_view name, const T& field, FieldOptions<T> = {}) {
    add(name, repr_field(field));
  }
  template <class T>
  void operator()(std::string_view name, const T& field, Required) {
    add(name, repr_field(field));
  }
  std::string take() { return std::move(out_); }

 private:
  void add(std::string_view name, const std::string& text) {
    if (!out_.empty()) out_ += ", ";
    out_.append(name).append("=").append(text);
  }
  std::string out_;
};

// Replaces the named fields by converted values; no normaliser, no constraint.
class Updater {
 public:
  explicit Updater(const Mapping& updates) : updates_(updates) {}

  template <class T>
  void operator()(std::string_view name, T& field, FieldOptions<T> = {}) {
    const Value* v = updates_.find(name);
    if (v == nullptr) return;
    ++used_;
    try {
      field = convert<T>(*v);
    } catch (const ValidationError& e) {
      for (auto& p : prefixed(e, std::string(name))) problems_.push_back(std::move(p));
    }
  }
  template <class T>
  void operator()(std::string_view name, T& field, Required) {
    (*this)(name, field);
  }
  std::size_t used() const noexcept { return used_; }
  const std::vector<ValidationProblem>& problems() const noexcept { return problems_; }

 private:
  const Mapping& updates_;
  std::size_t used_ = 0;
  std::vector<ValidationProblem> problems_;
};

// Collects the field names of a record, in declaration order.
class NameCollector {
 public:
  template <class T>
  void operator()(std::string_view name, T&, FieldOptions<T> = {}) {
    names_.emplace_back(name);
  }
  template <class T>
  void operator()(std::string_view name, T&, Required) {
    names_.emplace_back(name);
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
};

// Throws TypeError naming the first key of `updates` that is no field of R.
void reject_unknown_keys(std::string_view record_name, const Mapping& updates,
                         const std::vector<std::string>& field_names);

template <class R>
std::vector<std::string> field_names() {
  NameCollector names;
  R probe{};
  R::visit_fields(probe, names);
  return names.take();
}

// model_validate: a mapping (never changed: the record works on a copy), or
// the record itself held as a Value object.
template <class R>
R validate(const Value& input) {
  if (auto same = input.as<R>()) return *same;
  if (!input.is_mapping()) {
    throw ValidationError(
        std::string(R::record_name),
        {{{},
          "model_type",
          "Input should be a valid dictionary or instance of " + std::string(R::record_name)}});
  }
  Mapping values = input.as_mapping();
  if constexpr (requires(Mapping & m) { R::before_validate(m); }) R::before_validate(values);
  Reader reader(values);
  R out{};
  R::visit_fields(out, reader);
  if constexpr (requires(R & r, const Reader& rd) { r.after_validate(rd); }) {
    if (reader.ok()) out.after_validate(reader);
  }
  reader.raise_if_failed(R::record_name);
  return out;
}

template <class R>
Mapping dump_fields(const R& record) {
  Dumper dumper;
  R::visit_fields(record, dumper);
  return dumper.take();
}

// The record's text form: "VideoSegment(start_time=None, end_time=4.0,
// segment_caption=[], keyframes=[], transcripts=[])".
template <Record R>
std::string repr(const R& record) {
  Printer printer;
  R::visit_fields(record, printer);
  return std::string(R::record_name) + "(" + printer.take() + ")";
}

template <class R>
R copy_with(const R& record, const Mapping& updates) {
  R out = record;
  Updater updater(updates);
  R::visit_fields(out, updater);
  if (updater.used() != updates.size()) reject_unknown_keys(R::record_name, updates, field_names<R>());
  if (!updater.problems().empty()) throw ValidationError(std::string(R::record_name), updater.problems());
  return out;
}

// A record as a Value object (type-testable, same object when shared).
template <Record R>
Value object(R record) {
  return Value::object(std::make_shared<R>(std::move(record)), std::string(R::record_name));
}

}  // namespace quor::core::record

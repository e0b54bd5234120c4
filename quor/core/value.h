// Dynamic values: the library's equivalent of a keyword-argument world.
// A Value is null, bool, int, float, text, Bytes, a list, a Mapping, or an
// object handle (records, attachments, components). bool is never an int.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quor/core/bytes.h"

namespace quor::core {

using Json = nlohmann::ordered_json;

// The deepest nesting of lists and objects any JSON reader of the library
// accepts from outside (endpoints, model answers); deeper input is a ValueError,
// never a stack overflow.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

class Value;
class Mapping;
using List = std::vector<Value>;

// Type-erased shared handle to a C++ object, with the Python-visible type name.
class ObjectRef {
 public:
  ObjectRef() = default;
  template <class T>
  ObjectRef(std::shared_ptr<T> ptr, std::string type_name)
      : ptr_(std::move(ptr)), type_(typeid(T)), type_name_(std::move(type_name)), raise_(&raise_as<T>) {}

  // The object when it was stored as exactly T, else null.
  template <class T>
  std::shared_ptr<T> get() const {
    if (!stored_as(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(ptr_);
  }
  // The object when it is a T or derives publicly from T (Python's
  // isinstance), else null. Slower than get() when the type is not exact.
  template <class T>
  std::shared_ptr<T> get_instance() const {
    if (std::shared_ptr<T> exact = get<T>()) return exact;
    if (!ptr_ || raise_ == nullptr) return nullptr;
    // A handler for T* catches a thrown pointer to any class derived from T:
    // the one derived-to-base conversion C++ performs through an erased type.
    try {
      raise_(ptr_.get());
    } catch (T* base) {
      return std::shared_ptr<T>(ptr_, base);
    } catch (...) {
    }
    return nullptr;
  }
  const std::shared_ptr<void>& raw() const noexcept { return ptr_; }
  const std::string& type_name() const noexcept { return type_name_; }
  std::type_index type() const noexcept { return type_; }
  friend bool operator==(const ObjectRef& a, const ObjectRef& b) noexcept { return a.ptr_ == b.ptr_; }

 private:
  // Out of line: inlined into every caller, g++ 12 reads the type of a
  // Value that holds no object as uninitialised (-Wmaybe-uninitialized).
  bool stored_as(const std::type_info& type) const noexcept;
  template <class T>
  [[noreturn]] static void raise_as(void* object) {
    throw static_cast<T*>(object);
  }

  std::shared_ptr<void> ptr_;
  std::type_index type_ = typeid(void);
  std::string type_name_;
  void (*raise_)(void*) = nullptr;  // throws the object as a pointer to its stored type
};

// Insertion-ordered text-keyed map of Values. A missing key, a key holding
// null and a key holding an empty value are three different things.
class Mapping {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Mapping() = default;
  Mapping(std::initializer_list<Entry> entries);

  bool contains(std::string_view key) const noexcept;
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // Throws KeyError with the key's repr when absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // Inserts null at the end when absent.
  Value& operator[](std::string_view key);
  // Replaces in place (order kept) or appends.
  void set(std::string key, Value value);
  // Value or `fallback` when absent (a present null is returned as null).
  Value get(std::string_view key, Value fallback) const;
  bool erase(std::string_view key);
  // Removes and returns the value, if present.
  std::optional<Value> pop(std::string_view key);
  void update(const Mapping& other);

  // Defined after Value: clang instantiates them where they are written, and
  // an Entry needs the whole Value.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void clear() noexcept;
  std::vector<std::string> keys() const;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  friend bool operator==(const Mapping& a, const Mapping& b);

 private:
  std::vector<Entry> entries_;
};

using Options = Mapping;

// Raises OverflowError for an integer outside the int64 range.
[[noreturn]] void throw_int_overflow();

class Value {
 public:
  enum class Kind { None, Bool, Int, Float, Str, Bytes, List, Mapping, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T i) : data_(static_cast<std::int64_t>(i)) {
    // An int holds 64 signed bits; a larger unsigned value must not wrap negative.
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (i > static_cast<T>(INT64_MAX)) throw_int_overflow();
    }
  }
  template <std::floating_point T>
  Value(T d) : data_(static_cast<double>(d)) {}
  // Unscoped enumerations (LogLevel) are ints; without this they would become bool.
  template <class E>
    requires(std::is_enum_v<E> && std::is_convertible_v<E, int>)
  Value(E e) : data_(static_cast<std::int64_t>(e)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(core::Bytes b) : data_(std::move(b)) {}
  Value(List l) : data_(std::move(l)) {}
  Value(core::Mapping m) : data_(std::move(m)) {}
  Value(ObjectRef o) : data_(std::move(o)) {}
  // A string-enumeration member is stored as its text value.
  template <class T>
    requires requires(const T& t) {
      typename T::str_enum_tag;
      { t.value() } -> std::convertible_to<std::string_view>;
    }
  Value(const T& member) : data_(std::string(member.value())) {}
  template <class T>
  Value(std::optional<T> v) {
    if (v) *this = Value(std::move(*v));
  }
  template <class T>
  Value(std::vector<T> items)
    requires(!std::same_as<T, Value>)
  {
    List l;
    l.reserve(items.size());
    for (auto& item : items) l.emplace_back(std::move(item));
    data_ = std::move(l);
  }
  // An object handle; `type_name` is the name users see ("Attachment").
  template <class T>
  static Value object(std::shared_ptr<T> ptr, std::string type_name) {
    return Value(ObjectRef(std::move(ptr), std::move(type_name)));
  }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_none() const noexcept { return kind() == Kind::None; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  // int or float (never bool).
  bool is_number() const noexcept { return is_int() || is_float(); }
  bool is_str() const noexcept { return kind() == Kind::Str; }
  bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_mapping() const noexcept { return kind() == Kind::Mapping; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  template <class T>
  bool is() const noexcept {
    return is_object() && std::get<ObjectRef>(data_).type() == std::type_index(typeid(T));
  }

  // Accessors throw TypeError naming the expected and actual type.
  bool as_bool() const;
  std::int64_t as_int() const;
  // int or float as double.
  double as_float() const;
  const std::string& as_str() const;
  std::string& as_str();
  const core::Bytes& as_bytes() const;
  const List& as_list() const;
  List& as_list();
  const core::Mapping& as_mapping() const;
  core::Mapping& as_mapping();
  const ObjectRef& as_object() const;
  // The object as T, or null when it is not a T object.
  template <class T>
  std::shared_ptr<T> as() const {
    return is_object() ? std::get<ObjectRef>(data_).get<T>() : nullptr;
  }
  // The object as T when it is a T or derives publicly from T, else null.
  template <class T>
  std::shared_ptr<T> as_instance() const {
    return is_object() ? std::get<ObjectRef>(data_).get_instance<T>() : nullptr;
  }

  // Python's type name: "NoneType", "bool", "int", "float", "str", "bytes",
  // "list", "dict", or the object's type name.
  std::string type_name() const;

  // Python equality: numbers compare by value (1 == 1.0), bool only with bool,
  // objects by identity.
  friend bool operator==(const Value& a, const Value& b);

  // JSON bridges: Bytes and objects have no JSON form (TypeError); JSON
  // nested deeper than MAX_JSON_DEPTH lists and objects is a ValueError.
  Json to_json() const;
  static Value from_json(const Json& j);

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, core::Bytes, List,
               core::Mapping, ObjectRef>
      data_;
};

inline std::size_t Mapping::size() const noexcept { return entries_.size(); }
inline bool Mapping::empty() const noexcept { return entries_.empty(); }
inline void Mapping::clear() noexcept { entries_.clear(); }
inline Mapping::iterator Mapping::begin() noexcept { return entries_.begin(); }
inline Mapping::iterator Mapping::end() noexcept { return entries_.end(); }
inline Mapping::const_iterator Mapping::begin() const noexcept { return entries_.begin(); }
inline Mapping::const_iterator Mapping::end() const noexcept { return entries_.end(); }

// Python's dict(value): a copy of a mapping, or the entries of a list of
// [key, value] pairs with text keys, later keys replacing earlier ones.
// TypeError for any other value or a pair whose key is not text
// ("'NoneType' object is not iterable"), ValueError for an element that is
// a list of another length.
Mapping py_dict(const Value& value);

}  // namespace quor::core

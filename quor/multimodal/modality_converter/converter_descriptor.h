// What the converter builder knows of a converter class, and the reading of a
// constructor's named options into the class's typed options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/value.h"
#include "quor/multimodal/modality_converter/modality_converter.h"

namespace quor::multimodal::modality_converter {

using ConverterPtr = std::shared_ptr<BaseModalityConverter>;

// A converter class described once, in static storage, by the class itself
// (its static `descriptor()`). Immutable after construction.
struct ConverterDescriptor {
  // Constructs the class from named options, each a constructor option.
  using Factory = ConverterPtr (*)(core::Options options);
  // The class-level preset constructor: the preset name, then named options.
  using PresetFactory = ConverterPtr (*)(const core::Value& preset_name, core::Options options);

  std::string name;                    // "ASRBasedQwenAudioToText"
  std::string path;                    // module path "." class name
  std::vector<std::string> init_args;  // constructor option names in order, "self" first
  bool accepts_extra = false;          // takes named options beyond init_args
  Factory factory = nullptr;
  PresetFactory from_preset = nullptr;  // null: the class has no from_preset
};

// A constructor's named options as a class's factory reads them. Objects are
// given as Value objects of their pointer's own type (an LMRequestProcessor
// as Value::object(LMRequestProcessorPtr, ...)).
class ConstructorArgs {
 public:
  // TypeError "<Class>.__init__() got an unexpected keyword argument '<name>'"
  // for the first option that is not a constructor option.
  ConstructorArgs(const ConverterDescriptor& cls, core::Options options);

  const core::Value* find(std::string_view name) const { return options_.find(name); }
  // The option's value; TypeError "<Class>.__init__() missing 1 required
  // positional argument: '<name>'" when it is not given.
  const core::Value& required(std::string_view name) const;

  // Sets `field` from the option when given; leaves it otherwise. A value of
  // the wrong kind is a TypeError "<Class>.__init__() argument '<name>' must
  // be <kind>, got <type>".
  template <class T>
  void read(std::string_view name, T& field) const {
    if (const core::Value* value = find(name)) field = convert<T>(name, *value);
  }

  template <class T>
  T convert(std::string_view name, const core::Value& value) const;

  [[noreturn]] void wrong_kind(std::string_view name, std::string_view kind, const core::Value& value) const;

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {
    using type = T;
  };
  template <class T>
  struct is_shared_ptr : std::false_type {};
  template <class T>
  struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {
    using type = T;
  };
  template <class T>
  struct is_vector : std::false_type {};
  template <class T>
  struct is_vector<std::vector<T>> : std::true_type {
    using type = T;
  };
  template <class T>
  struct is_variant : std::false_type {};
  template <class... T>
  struct is_variant<std::variant<T...>> : std::true_type {};

  template <class... T>
  std::variant<T...> convert_variant(std::string_view name, const core::Value& value, std::variant<T...>*) const;

  const ConverterDescriptor& cls_;
  core::Options options_;
};

// Takes the option `name` out of `options`: its mapping, or nothing when absent
// or None. TypeError "from_preset() argument '<name>' must be a dict, got
// <type>" otherwise.
std::optional<core::Mapping> pop_mapping_option(core::Options& options, std::string_view name);
// A preset name as text, or nothing for None; TypeError otherwise.
std::optional<std::string> preset_text(const core::Value& preset_name);

template <class T>
T ConstructorArgs::convert(std::string_view name, const core::Value& value) const {
  if constexpr (std::is_same_v<T, core::Value>) {
    return value;
  } else if constexpr (is_optional<T>::value) {
    if (value.is_none()) return std::nullopt;
    return convert<typename is_optional<T>::type>(name, value);
  } else if constexpr (is_shared_ptr<T>::value) {
    // An object pointer: null for None, else the object stored as that type.
    using Object = std::remove_const_t<typename is_shared_ptr<T>::type>;
    if (value.is_none()) return nullptr;
    if (auto object = value.as<Object>()) return object;
    wrong_kind(name, "an object", value);
  } else if constexpr (is_variant<T>::value) {
    return convert_variant(name, value, static_cast<T*>(nullptr));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_str()) wrong_kind(name, "str", value);
    return value.as_str();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_bool()) wrong_kind(name, "bool", value);
    return value.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_int()) wrong_kind(name, "int", value);
    return static_cast<T>(value.as_int());
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) wrong_kind(name, "float", value);
    return value.as_float();
  } else if constexpr (std::is_same_v<T, core::Mapping>) {
    if (!value.is_mapping()) wrong_kind(name, "dict", value);
    return value.as_mapping();
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_list()) wrong_kind(name, "list", value);
    T out;
    for (const core::Value& item : value.as_list()) out.push_back(convert<typename is_vector<T>::type>(name, item));
    return out;
  } else {
    static_assert(!sizeof(T*), "no reading of this option type");
  }
}

// The first alternative (after std::monostate, which None gives) whose kind
// the value has.
template <class... T>
std::variant<T...> ConstructorArgs::convert_variant(std::string_view name, const core::Value& value,
                                                    std::variant<T...>*) const {
  std::optional<std::variant<T...>> out;
  // Each branch names its alternative as A, so that it is compiled only for
  // a variant that has it (clang checks a branch that does not depend on A).
  auto fits = [&]<class A>(A*) {
    if (out) return;
    if constexpr (std::is_same_v<A, std::monostate>) {
      if (value.is_none()) out.emplace(std::in_place_type<A>);
    } else if constexpr (std::is_same_v<A, std::string>) {
      if (value.is_str()) out.emplace(std::in_place_type<A>, value.as_str());
    } else if constexpr (std::is_same_v<A, core::Mapping>) {
      if (value.is_mapping()) out.emplace(std::in_place_type<A>, value.as_mapping());
    } else if constexpr (is_shared_ptr<A>::value) {
      if (auto object = value.as<std::remove_const_t<typename is_shared_ptr<A>::type>>()) out.emplace(A(object));
    } else {
      static_assert(!sizeof(A*), "no reading of this alternative");
    }
  };
  (fits(static_cast<T*>(nullptr)), ...);
  if (!out) wrong_kind(name, "one of its accepted kinds", value);
  return std::move(*out);
}

}  // namespace quor::multimodal::modality_converter

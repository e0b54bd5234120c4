// What the media toolkit registry knows of a component class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor/core/value.h"
#include "quor/multimodal/media_toolkit/backend_key.h"

namespace quor::multimodal::media_toolkit {

class MediaToolkit;
namespace processor {
class BackendSelectableProcessor;
}

// A registrable class, described once, in static storage (the registry keeps
// its address, which is the class's identity). Immutable after construction.
struct ClassDescriptor {
  using Factory = std::shared_ptr<MediaToolkit> (*)(core::Options options);
  using BuildHook = std::shared_ptr<MediaToolkit> (*)(const ClassDescriptor& cls,
                                                      std::optional<BackendKey> backend, core::Options options);
  using BackendsHook = std::vector<std::string> (*)(const ClassDescriptor& cls);
  using RegisterHook = bool (*)(const ClassDescriptor& cls);  // true when newly entered

  std::string name;            // bare class name: the registry key
  std::string module;          // dotted unit path
  std::string qualified_name;  // within the unit; "Outer.Inner" for a nested class
  bool is_abstract = false;
  Factory factory = nullptr;   // constructs from named options; null when abstract
  // The class-level hooks of the nearest class that defines them.
  BuildHook build_from_registry = nullptr;
  BackendsHook list_available_backends = nullptr;
  RegisterHook register_subclass = nullptr;

  // Processor families: set for classes derived from BackendSelectableProcessor.
  bool family_base = false;                 // derives directly from BackendSelectableProcessor
  const ClassDescriptor* family = nullptr;  // the family base; null when the class is its own
  std::optional<BackendKey> backend;        // BACKEND, inherited unless redeclared
  bool is_default = false;                  // IS_DEFAULT, inherited unless redeclared

  // "quor.multimodal.media_toolkit.segmenter.base_segmenter.BaseSegmenter"
  std::string full_name() const { return module + "." + qualified_name; }
};

// The descriptor of component class T, read from the class itself:
// - abstract or not, and a factory `std::make_shared<T>(options)` when not;
// - T::build_from_registry, T::list_available_backends and T::_register_subclass,
//   found by ordinary name lookup, so the nearest redefinition wins (a
//   composite states `using CompositeMediaMixin::build_from_registry;`);
// - below BackendSelectableProcessor: T::Family (a family base declares
//   `using Family = <itself>;`, the classes below it inherit that), T::BACKEND
//   and T::IS_DEFAULT, inherited the same way.
// `qualified_name` is the name within `module`; its last dotted part is the
// bare name.
template <class T>
ClassDescriptor describe_class(std::string module, std::string qualified_name) {
  ClassDescriptor d;
  const std::size_t dot = qualified_name.rfind('.');
  d.name = dot == std::string::npos ? qualified_name : qualified_name.substr(dot + 1);
  d.module = std::move(module);
  d.qualified_name = std::move(qualified_name);
  d.is_abstract = std::is_abstract_v<T>;
  if constexpr (!std::is_abstract_v<T>) {
    static_assert(std::is_constructible_v<T, core::Options>, "a concrete component is constructed from Options");
    d.factory = [](core::Options options) -> std::shared_ptr<MediaToolkit> {
      return std::make_shared<T>(std::move(options));
    };
  }
  d.build_from_registry = &T::build_from_registry;
  d.list_available_backends = &T::list_available_backends;
  d.register_subclass = &T::_register_subclass;
  if constexpr (requires { typename T::Family; }) {
    using F = typename T::Family;
    constexpr bool root = std::is_same_v<T, processor::BackendSelectableProcessor>;
    static_assert(root || !std::is_same_v<F, processor::BackendSelectableProcessor>,
                  "a family base declares `using Family = <itself>;`");
    static_assert(std::is_base_of_v<F, T>, "Family names a base of the class");
    d.family_base = !root && std::is_same_v<F, T>;
    if constexpr (!std::is_same_v<F, T>) d.family = &F::descriptor();
    d.backend = T::BACKEND;
    d.is_default = T::IS_DEFAULT;
  }
  return d;
}

}  // namespace quor::multimodal::media_toolkit

// Postprocessors: named steps that a converter runs over its result, in
// order, after the conversion proper. Each is a plain or a coroutine callable
// that returns the next result or nothing (the previous result stays).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor/core/exceptions.h"
#include "quor/core/logging.h"
#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::multimodal::modality_converter {

// One postprocessor over results of type T. Copies share one callable and
// compare equal; two postprocessors made separately never do, so a built-in
// step can be recognised by identity. Immutable, so shareable across threads.
template <class T>
class BasicPostprocessor {
 public:
  using Sync = std::function<std::optional<T>(T)>;
  using Async = std::function<core::Task<std::optional<T>>(T)>;

  BasicPostprocessor(std::string name, Sync fn)
      : impl_(std::make_shared<const Impl>(Impl{std::move(name), std::move(fn)})) {}
  BasicPostprocessor(std::string name, Async fn)
      : impl_(std::make_shared<const Impl>(Impl{std::move(name), std::move(fn)})) {}

  const std::string& name() const noexcept { return impl_->name; }
  bool is_async() const noexcept { return std::holds_alternative<Async>(impl_->fn); }

  // Calls the step (awaiting it when it is a coroutine); its errors pass.
  core::Task<std::optional<T>> operator()(T value) const {
    auto impl = impl_;
    if (const Sync* sync = std::get_if<Sync>(&impl->fn)) co_return (*sync)(std::move(value));
    co_return co_await std::get<Async>(impl->fn)(std::move(value));
  }

  friend bool operator==(const BasicPostprocessor& a, const BasicPostprocessor& b) noexcept {
    return a.impl_ == b.impl_;
  }

 private:
  struct Impl {
    std::string name;
    std::variant<Sync, Async> fn;
  };
  std::shared_ptr<const Impl> impl_;
};

// The Value form of a postprocessor list: null for absent, else a list of
// Postprocessor objects.
template <class T>
core::Value postprocessors_value(const std::vector<BasicPostprocessor<T>>& postprocessors) {
  core::List items;
  for (const auto& p : postprocessors) {
    items.push_back(core::Value::object(std::make_shared<BasicPostprocessor<T>>(p), "Postprocessor"));
  }
  return core::Value(std::move(items));
}
template <class T>
core::Value postprocessors_value(const std::optional<std::vector<BasicPostprocessor<T>>>& postprocessors) {
  return postprocessors ? postprocessors_value(*postprocessors) : core::Value();
}

// The list back from its Value form; TypeError for anything else.
template <class T>
std::optional<std::vector<BasicPostprocessor<T>>> postprocessors_from_value(const core::Value& value) {
  if (value.is_none()) return std::nullopt;
  if (!value.is_list()) throw core::TypeError("postprocessors must be a list of postprocessors, got " + value.type_name());
  std::vector<BasicPostprocessor<T>> out;
  for (const core::Value& item : value.as_list()) {
    auto p = item.as<BasicPostprocessor<T>>();
    if (!p) throw core::TypeError("postprocessors items must be postprocessors, got " + item.type_name());
    out.push_back(*p);
  }
  return out;
}

// Runs `chain` over `value` in order. A step that returns nothing leaves the
// current value as it was and logs `none_warning` (a %-template whose one
// argument is the step's name, printed with %r) at WARNING. The first error
// ends the chain and reaches the caller.
template <class T>
core::Task<T> run_postprocessor_chain(std::vector<BasicPostprocessor<T>> chain, T value, core::Logger& logger,
                                      std::string none_warning) {
  for (const auto& step : chain) {
    std::optional<T> next = co_await step(value);
    if (next) {
      value = std::move(*next);
    } else {
      logger.warning(none_warning, step.name());
    }
  }
  co_return value;
}

}  // namespace quor::multimodal::modality_converter

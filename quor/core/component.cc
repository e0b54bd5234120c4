#include "quor/core/component.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "quor/core/logging.h"

namespace quor::core {

namespace {

std::string unqualified(std::string name) {
  // Strip namespaces, but not a "::" inside template arguments.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

}  // namespace

std::string Component::class_name() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  return unqualified(status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled));
}

Task<Value> Component::run(Options inputs) {
  emit_event(_format_input_event(inputs));
  Value output = co_await _run(std::move(inputs));
  emit_event(_format_output_event(output));
  co_return output;
}

std::string Component::_format_input_event(const Mapping& input_dict) const {
  std::string text = "[Start '" + class_name() + "'] Running with inputs: ";
  bool first = true;
  for (const auto& [key, value] : input_dict) {
    if (!first) text += ", ";
    first = false;
    text += key + " (" + value.type_name() + ")";
  }
  if (first) text += "none";
  return text;
}

std::string Component::_format_output_event(const Value& output) const {
  return "[Finished '" + class_name() + "'] Produced output of type " + output.type_name();
}

void Component::emit_event(const std::string& text) const {
  LoggerManager().get_logger("quor.core.component")->debug("%s", text);
  if (event_callback_) event_callback_(text);
}

}  // namespace quor::core

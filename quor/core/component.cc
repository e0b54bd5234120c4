#include "quor/core/component.h"

#include <typeinfo>

#include "quor/core/logging.h"
#include "quor/core/type_name.h"

namespace quor::core {

std::string Component::class_name() const { return unqualified_type_name(typeid(*this)); }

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

// Base of runnable components: run() awaits the subclass's _run with the
// caller's named inputs and reports a start and a finish event around it.
#pragma once

#include <functional>
#include <string>

#include "quor/core/task.h"
#include "quor/core/value.h"

namespace quor::core {

class Component {
 public:
  // Receives each event text, start first, then finish.
  using EventCallback = std::function<void(const std::string& text)>;

  Component() = default;
  virtual ~Component() = default;

  // Emits the start event, awaits _run(inputs), emits the finish event and
  // returns _run's result. An error of _run reaches the caller unchanged and
  // no finish event is emitted. Events go to the debug log of logger
  // "quor.core.component" and, when set, to the event callback.
  Task<Value> run(Options inputs);

  void set_event_callback(EventCallback callback) { event_callback_ = std::move(callback); }

  // The concrete class's unqualified name ("LMBasedAudioToTranscript").
  std::string class_name() const;

 protected:
  virtual Task<Value> _run(Options inputs) = 0;
  // Default: the class name and the names and kinds of the inputs (never
  // their values, which may be large media or secrets).
  virtual std::string _format_input_event(const Mapping& input_dict) const;
  // Default: the class name and the kind of the output.
  virtual std::string _format_output_event(const Value& output) const;

 private:
  void emit_event(const std::string& text) const;
  EventCallback event_callback_;
};

}  // namespace quor::core

#include "quor/inference/schema/event_emitter.h"

#include "quor/core/exceptions.h"

namespace quor::inference {

void EventEmitter::add_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void EventEmitter::emit(const Event& event) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) handler(event);
}

core::Value event_emitter_value(EventEmitterPtr emitter) {
  if (!emitter) return core::Value();
  return core::Value::object(std::move(emitter), "EventEmitter");
}

EventEmitterPtr as_event_emitter(const core::Value& value) {
  if (value.is_none()) return nullptr;
  if (auto emitter = value.as<EventEmitter>()) return emitter;
  throw core::TypeError("event_emitter must be an EventEmitter or None, not " + value.type_name());
}

}  // namespace quor::inference

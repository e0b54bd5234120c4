#include "quor/inference/schema/event_emitter.h"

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

}  // namespace quor::inference

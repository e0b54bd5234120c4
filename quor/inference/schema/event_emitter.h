// Receives progress events of LM calls. Components pass it through opaquely;
// the invokers emit one "lm_response" event per answered call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/core/value.h"

namespace quor::inference {

struct Event {
  std::string type;
  core::Mapping payload;
};

class EventEmitter {
 public:
  using Handler = std::function<void(const Event&)>;
  virtual ~EventEmitter() = default;

  void add_handler(Handler handler);
  // Calls every handler in the order added. A handler's failure propagates.
  virtual void emit(const Event& event);

 private:
  std::mutex mutex_;
  std::vector<Handler> handlers_;
};

using EventEmitterPtr = std::shared_ptr<EventEmitter>;

// The Value form of an emitter (type name "EventEmitter"), as components take
// it among their named options ("event_emitter").
core::Value event_emitter_value(EventEmitterPtr emitter);
// The emitter an option holds: null for null, TypeError for any other value.
EventEmitterPtr as_event_emitter(const core::Value& value);

}  // namespace quor::inference

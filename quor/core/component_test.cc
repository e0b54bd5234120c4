#include "quor/core/component.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/testing/log_capture.h"

namespace quor::core {
namespace {

using testing::LogCapture;

class EchoComponent : public Component {
 public:
  std::vector<Mapping> received;

 protected:
  Task<Value> _run(Options inputs) override {
    received.push_back(inputs);
    co_await sleep(std::chrono::milliseconds(1));  // really suspends
    co_return Value(List{inputs.get("text", nullptr), Value(static_cast<std::int64_t>(inputs.size()))});
  }
};

class CustomEvents : public EchoComponent {
 protected:
  std::string _format_input_event(const Mapping& input_dict) const override {
    return "start " + py_repr(input_dict.get("text", nullptr));
  }
  std::string _format_output_event(const Value& output) const override { return "end " + py_repr(output); }
};

class FailingComponent : public Component {
 protected:
  Task<Value> _run(Options) override {
    throw ValueError("no input");
    co_return Value();
  }
};

TEST(ComponentTest, RunAwaitsRunHookWithTheCallersInputs) {
  EchoComponent component;
  Options inputs{{"text", "hello"}, {"count", 2}, {"empty", nullptr}};
  Value result = syncify(component.run(inputs));
  ASSERT_EQ(component.received.size(), 1u);
  EXPECT_EQ(component.received[0], inputs);
  EXPECT_EQ(component.received[0].keys(), (std::vector<std::string>{"text", "count", "empty"}));
  EXPECT_EQ(result, Value(List{Value("hello"), Value(3)}));
}

TEST(ComponentTest, HookTextsAreEmittedAroundTheRun) {
  CustomEvents component;
  std::vector<std::string> events;
  component.set_event_callback([&](const std::string& text) { events.push_back(text); });
  LogCapture capture("quor.core.component", DEBUG);
  syncify(component.run({{"text", "hi"}}));
  EXPECT_EQ(events, (std::vector<std::string>{"start 'hi'", "end ['hi', 1]"}));
  EXPECT_EQ(capture.texts_at(DEBUG), events);
}

TEST(ComponentTest, DefaultEventsNameTheClassAndInputsButNotTheirValues) {
  EchoComponent component;
  std::vector<std::string> events;
  component.set_event_callback([&](const std::string& text) { events.push_back(text); });
  syncify(component.run({{"text", "s3cr3t"}, {"audio", Bytes("xyz")}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "[Start 'EchoComponent'] Running with inputs: text (str), audio (bytes)");
  EXPECT_EQ(events[1], "[Finished 'EchoComponent'] Produced output of type list");
  EXPECT_EQ(component.class_name(), "EchoComponent");
}

TEST(ComponentTest, ErrorsOfTheRunHookReachTheCallerWithoutFinishEvent) {
  FailingComponent component;
  std::vector<std::string> events;
  component.set_event_callback([&](const std::string& text) { events.push_back(text); });
  EXPECT_THROW(syncify(component.run({})), ValueError);
  EXPECT_EQ(events, std::vector<std::string>{"[Start 'FailingComponent'] Running with inputs: none"});
}

}  // namespace
}  // namespace quor::core

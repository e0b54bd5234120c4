#include "quor/inference/schema/event_emitter.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::inference {
namespace {

TEST(EventEmitterValueTest, AnOptionHoldsTheSameEmitterOrNone) {
  auto emitter = std::make_shared<EventEmitter>();
  core::Value option = event_emitter_value(emitter);
  EXPECT_EQ(option.type_name(), "EventEmitter");
  EXPECT_EQ(as_event_emitter(option), emitter);
  EXPECT_TRUE(event_emitter_value(nullptr).is_none());
  EXPECT_EQ(as_event_emitter(core::Value()), nullptr);
}

TEST(EventEmitterValueTest, AnyOtherValueIsATypeErrorNamingItsType) {
  for (const core::Value& wrong : {core::Value("emitter"), core::Value(1), core::Value(core::Mapping{})}) {
    try {
      as_event_emitter(wrong);
      FAIL() << wrong.type_name();
    } catch (const core::TypeError& e) {
      EXPECT_EQ(e.what(), "event_emitter must be an EventEmitter or None, not " + wrong.type_name());
    }
  }
}

}  // namespace
}  // namespace quor::inference

#include "quor/core/ordered_map.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor::core {
namespace {

TEST(OrderedMap, KeepsInsertionOrderAndTellsANullValueFromAnAbsentKey) {
  OrderedMap<std::shared_ptr<int>> map{{"b", std::make_shared<int>(1)}, {"a", nullptr}};
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(map.contains("a"));
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), nullptr);
  EXPECT_FALSE(map.contains("c"));
  EXPECT_EQ(map.find("c"), nullptr);

  map.set("b", std::make_shared<int>(2));
  map.set("c", std::make_shared<int>(3));
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(**map.find("b"), 2);
  EXPECT_EQ(map.size(), 3u);
}

}  // namespace
}  // namespace quor::core

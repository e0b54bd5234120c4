#include "quor/core/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::core {
namespace {

TEST(Bytes, SlicesShareStorage) {
  const Bytes b(std::string("hello world"));
  const Bytes s = b.slice(6);
  EXPECT_EQ(s.view(), "world");
  EXPECT_EQ(s.data(), b.data() + 6);
  EXPECT_EQ(b.slice(20).size(), 0u);
  EXPECT_EQ(b.slice(3, 2).view(), "lo");
  const Bytes copy = b;
  EXPECT_TRUE(copy.same_storage(b));
  EXPECT_FALSE(Bytes(std::string("hello world")).same_storage(b));
  EXPECT_EQ(Bytes(std::string("hello world")), b);
}

}  // namespace
}  // namespace quor::core

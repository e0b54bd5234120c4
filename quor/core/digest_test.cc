#include "quor/core/digest.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

TEST(DigestTest, Sha256OfKnownTexts) {
  EXPECT_EQ(hex_lower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string(1, '\0')).size(), 32U);
}

TEST(DigestTest, HexKeepsEveryByte) {
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

}  // namespace
}  // namespace quor::core

#include "quor/core/base64.h"

#include <openssl/evp.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"
#include "quor/core/value.h"

namespace quor::core {
namespace {

TEST(Base64, EncodesAndDecodesAllPaddings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode(text), raw) << text;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecodeRejectsMalformedInput) {
  for (const std::string bad : {"Zg", "Zg=", "Zm9", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====",
                                "Z===", "=Zm9", "Zg==Zg==", "Zm=v", "Zm9-", "Zm9_", "Zm9v*A=="})
    EXPECT_THROW(base64_decode(bad), ValueError) << py_repr(Value(bad));
}

// OpenSSL's encoder is the independent reference. Lengths cover every tail
// (0, 1, 2 leftover bytes) around the 24-byte vector step and its 28-byte
// read window, and sources start at odd offsets so loads are unaligned.
TEST(Base64, EncodersMatchOpenSslAtEveryLengthAndOffset) {
  std::mt19937 random(11);
  std::string pool(3 * (1 << 20) + 64, '\0');
  for (char& c : pool) c = static_cast<char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4095u, 65536u, 1u << 20, (1u << 20) + 1, 3u << 20}) lengths.push_back(n);
  for (std::size_t offset : {0u, 1u, 7u, 31u}) {
    for (std::size_t n : lengths) {
      std::string_view data(pool.data() + offset, n);
      std::string expected((n + 2) / 3 * 4 + 1, '\0');
      expected.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                                               reinterpret_cast<const unsigned char*>(data.data()),
                                                               static_cast<int>(n))));
      std::string portable = "prefix:";
      detail::base64_append_portable(portable, data);
      ASSERT_EQ(portable, "prefix:" + expected) << "portable, n=" << n << " offset=" << offset;
      std::string chosen = "prefix:";
      base64_append(chosen, data);
      ASSERT_EQ(chosen, "prefix:" + expected) << "chosen, n=" << n << " offset=" << offset;
    }
  }
}

}  // namespace
}  // namespace quor::core

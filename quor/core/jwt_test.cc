#include "quor/core/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  return base64_decode(text);
}

class JwtTest : public ::testing::Test {
 protected:
  JwtTest() : pkey_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    pem_.assign(data, static_cast<std::size_t>(n));
  }

  bool verifies(std::string_view input, const std::string& signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey_.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_;
  std::string pem_;
};

TEST_F(JwtTest, TokenCarriesHeaderAndClaimsAndVerifiesWithThePublicKey) {
  RsaPrivateKey key(pem_);
  Json claims = {{"iss", "svc@example.iam"}, {"iat", 100}, {"exp", 3700}};
  std::string jwt = make_rs256_jwt(key, Json{{"kid", "k1"}, {"alg", "none"}}, claims);
  auto first = jwt.find('.');
  auto second = jwt.rfind('.');
  ASSERT_NE(first, second);
  EXPECT_EQ(base64url_decode(jwt.substr(0, first)), R"({"alg":"RS256","typ":"JWT","kid":"k1"})");
  EXPECT_EQ(Json::parse(base64url_decode(jwt.substr(first + 1, second - first - 1))), claims);
  EXPECT_TRUE(verifies(std::string_view(jwt).substr(0, second), base64url_decode(jwt.substr(second + 1))));
  EXPECT_FALSE(verifies("tampered", base64url_decode(jwt.substr(second + 1))));
}

TEST(Base64UrlTest, UsesTheUrlAlphabetWithoutPadding) {
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("\xfb\xff\xbf"), "-_-_");
}

TEST(RsaPrivateKeyTest, RejectsTextThatIsNoRsaKey) {
  EXPECT_THROW(RsaPrivateKey("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), ValueError);
  EXPECT_THROW(RsaPrivateKey(""), ValueError);
}

}  // namespace
}  // namespace quor::core

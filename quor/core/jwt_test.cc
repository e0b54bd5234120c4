#include "quor/core/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "quor/core/base64.h"
#include "quor/core/digest.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {
namespace {

class JwtTest : public ::testing::Test {
 protected:
  JwtTest() : pkey_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    pem_.assign(data, static_cast<std::size_t>(n));
  }

  std::string encrypted_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    static const char kPass[] = "pass phrase";
    PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), EVP_aes_128_cbc(),
                             reinterpret_cast<const unsigned char*>(kPass), sizeof kPass - 1, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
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
  for (std::string data : {"", "f", "fo", "foo", "\xfb\xff\xbf\xfe"}) EXPECT_EQ(base64url_decode(base64url_encode(data)), data);
  EXPECT_EQ(base64url_decode("Zg=="), "f");
  for (const char* bad : {"+/+/", "Z", "Zg!"}) EXPECT_THROW(base64url_decode(bad), ValueError) << bad;
}

TEST(RsaPrivateKeyTest, RejectsTextThatIsNoRsaKey) {
  EXPECT_THROW(RsaPrivateKey("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), ValueError);
  EXPECT_THROW(RsaPrivateKey(""), ValueError);
}

// OpenSSL would prompt on the controlling terminal and wait there; the key
// must be refused at once whether the process has a terminal or not.
TEST_F(JwtTest, AnEncryptedKeyIsRefusedWithoutAskingForAPassPhrase) {
  const std::string pem = encrypted_pem();
  ASSERT_NE(pem.find("ENCRYPTED"), std::string::npos);
  try {
    RsaPrivateKey key(pem);
    FAIL() << "an encrypted key loaded without its pass phrase";
  } catch (const ValueError& e) {
    EXPECT_NE(e.message().find("encrypted"), std::string::npos) << e.message();
  }

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave_name = ::ptsname(master);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session whose controlling terminal is the pseudo-terminal.
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(3);
    ::dup2(slave, 0);
    try {
      RsaPrivateKey key(pem);
      ::_exit(1);
    } catch (const ValueError&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(master);
  EXPECT_NE(done, 0) << "loading the key waited for a pass phrase on the terminal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(JwtTest, AnEncryptedKeyLoadsWithItsPassPhraseOnly) {
  const std::string pem = encrypted_pem();
  RsaPrivateKey key(pem, "pass phrase");
  const std::string signature = key.sign_sha256("data");
  EXPECT_TRUE(verifies("data", signature));
  EXPECT_THROW(RsaPrivateKey(pem, "wrong"), ValueError);
  // A pass phrase given for a plain key is not needed and does no harm.
  EXPECT_TRUE(verifies("x", RsaPrivateKey(pem_, "unused").sign_sha256("x")));
}

// The fingerprint is over the DER public key, not its PEM text.
TEST_F(JwtTest, FingerprintIsTheSha256OfTheDerPublicKey) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(pkey_.get(), &der);
  ASSERT_GT(length, 0);
  const std::string expected =
      base64_encode(sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length))));
  OPENSSL_free(der);
  EXPECT_EQ(RsaPrivateKey(pem_).public_key_sha256_base64(), expected);
  EXPECT_EQ(RsaPrivateKey(encrypted_pem(), "pass phrase").public_key_sha256_base64(), expected);
  EXPECT_EQ(expected.size(), 44U);
}

}  // namespace
}  // namespace quor::core

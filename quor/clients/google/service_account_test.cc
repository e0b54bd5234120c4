#include "quor/clients/google/service_account.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"
#include "quor/core/task.h"
#include "quor/testing/google_stand_in.h"
#include "quor/testing/loopback_server.h"

namespace quor::clients::google {
namespace {

using core::Json;

class ServiceAccountTest : public ::testing::Test {
 protected:
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& r : google_.server().requests()) n += r.path == "/token";
    return n;
  }
  testing::GoogleStandIn google_;
};

TEST_F(ServiceAccountTest, TheAssertionCarriesKeyIdScopesAndAudience) {
  GoogleServiceAccount account(google_.credentials_info(), {"https://a.example/one", "https://a.example/two"});
  Json header, claims;
  ASSERT_TRUE(google_.key().verify_jwt(account.assertion(std::chrono::system_clock::now()), &header, &claims));
  EXPECT_EQ(header, (Json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "test-key-id"}}));
  EXPECT_EQ(claims["scope"], "https://a.example/one https://a.example/two");
  EXPECT_EQ(claims["aud"], google_.server().url("/token"));
  EXPECT_EQ(claims["iss"], testing::GoogleStandIn::CLIENT_EMAIL);
  EXPECT_EQ(account.project_id(), "test-project");
}

TEST_F(ServiceAccountTest, ATokenIsFetchedOnceAndCached) {
  GoogleServiceAccount account(google_.credentials_info());
  EXPECT_EQ(core::syncify(account.access_token()), testing::GoogleStandIn::ACCESS_TOKEN);
  EXPECT_EQ(core::syncify(account.access_token()), testing::GoogleStandIn::ACCESS_TOKEN);
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(ServiceAccountTest, RefusalsAndAnswersWithoutATokenAreAuthErrors) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"refused", 400, R"({"error": "invalid_grant", "error_description": "Invalid JWT Signature."})",
       "token request refused with HTTP 400: invalid_grant"},
      {"not JSON", 503, "<html>busy</html>", "token request refused with HTTP 503: unknown error"},
      {"no token", 200, R"({"expires_in": 3599})", "Google OAuth answer holds no access token"},
  };
  for (const auto& c : cases) {
    google_.server().respond("POST", "/token", c.status, c.body, "application/json");
    GoogleServiceAccount account(google_.credentials_info());
    try {
      core::syncify(account.access_token());
      ADD_FAILURE() << c.name;
    } catch (const GoogleAuthError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      EXPECT_EQ(e.status(), c.status) << c.name;
    }
  }
}

// A peer quoting the assertion (as sent, or URL-encoded as the form body
// carries it) in its refusal never puts it into the error.
TEST_F(ServiceAccountTest, AnAssertionTheServerEchoesIsMasked) {
  google_.server().route("POST", "/token", [](const testing::RecordedRequest& request, testing::ScriptedResponse& out) {
    const std::string sent = request.body.substr(request.body.find("&assertion=") + 11);
    testing::reply_json(out, 400, Json{{"error", "bad " + core::url_decode(sent) + " / " + sent}}.dump());
  });
  GoogleServiceAccount account(google_.credentials_info());
  try {
    core::syncify(account.access_token());
    FAIL() << "no error";
  } catch (const GoogleAuthError& e) {
    EXPECT_STREQ(e.what(), "token request refused with HTTP 400: bad REDACTED / REDACTED");
    EXPECT_EQ(e.code(), "bad REDACTED / REDACTED");
  }
}

// The assertion is a credential: a redirect is an answer, never followed.
TEST_F(ServiceAccountTest, TheDefaultTransportFollowsNoRedirect) {
  testing::LoopbackServer elsewhere;
  elsewhere.respond_json("*", ".*", R"({"access_token": "stolen"})");
  google_.server().redirect("POST", "/token", elsewhere.url("/token"), 307);
  GoogleServiceAccount account(google_.credentials_info());
  EXPECT_THROW(core::syncify(account.access_token()), GoogleAuthError);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ServiceAccountTest, KeysOfAnotherTypeOrWithoutFieldsAreRefused) {
  core::Mapping user = google_.credentials_info();
  user.set("type", "authorized_user");
  EXPECT_THROW(GoogleServiceAccount{user}, core::ValueError);
  for (const char* field : {"client_email", "private_key"}) {
    core::Mapping info = google_.credentials_info();
    info.erase(field);
    EXPECT_THROW(GoogleServiceAccount{info}, core::ValueError) << field;
  }
  core::Mapping default_uri = google_.credentials_info();
  default_uri.erase("token_uri");
  EXPECT_EQ(GoogleServiceAccount(default_uri).token_uri(), GOOGLE_DEFAULT_TOKEN_URI);
}

}  // namespace
}  // namespace quor::clients::google

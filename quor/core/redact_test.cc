#include "quor/core/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/text.h"

namespace quor::core {
namespace {

TEST(MaskSecrets, ReplacesEachSecretInEveryFormAPeerMayEchoIt) {
  const std::string key = "sk-a/b+c?d=e";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"as sent, twice", "bad key sk-a/b+c?d=e (sk-a/b+c?d=e)", "bad key REDACTED (REDACTED)"},
      {"base64url", "assertion c2stYS9iK2M_ZD1l refused", "assertion REDACTED refused"},
      {"base64url padded", "[c2stYS9iK2M_ZD1l=]", "[REDACTED=]"},
      {"URL-encoded", "body: key=sk-a%2Fb%2Bc%3Fd%3De", "body: key=REDACTED"},
      {"none in it", "nothing secret here", "nothing secret here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secrets(c.text, {key}), c.expected);
  }
}

TEST(MaskSecrets, MasksSeveralSecretsLongestFirstAndIgnoresEmptyOnes) {
  // The password is part of the token: masking it first would leave the
  // token's other half in the text.
  const std::string password = "hunter2";
  const std::string token = "tok-hunter2-xyz";
  EXPECT_EQ(mask_secrets("token tok-hunter2-xyz, password hunter2", {"", password, token}),
            "token REDACTED, password REDACTED");
  EXPECT_EQ(mask_secrets("REDACTED stays", {"REDACTED"}), "REDACTED stays");
}

TEST(ShownAnswer, ShowsPayloadsByLengthAndCutsLongText) {
  const std::string audio(5000, 'Q');
  EXPECT_EQ(shown_answer("{\"echo\": \"" + audio + "\", \"error\": \"bad\"}"),
            "{\"echo\": \"<5000 base64 characters>\", \"error\": \"bad\"}");
  // Short runs are words and identifiers, shown as they are.
  const std::string sixty_three(BASE64_RUN_LENGTH - 1, 'a');
  EXPECT_EQ(shown_answer("id " + sixty_three + " ok"), "id " + sixty_three + " ok");

  // Words of "é" (two bytes each): the cut counts characters and never
  // splits one.
  std::string prose;
  for (int i = 0; i < 600; ++i) prose += "é ";
  const std::string shown = shown_answer(prose);
  EXPECT_EQ(cp_length(shown), SHOWN_ANSWER_LENGTH + 1);
  EXPECT_EQ(shown, prose.substr(0, 3 * SHOWN_ANSWER_LENGTH / 2) + "…");
  EXPECT_EQ(shown_answer(std::string(SHOWN_ANSWER_LENGTH, ' ')), std::string(SHOWN_ANSWER_LENGTH, ' '));
}

TEST(ShownAnswer, MasksSecretsBeforeAnythingElse) {
  // A secret long enough to look like a payload is still masked, not counted.
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0.c2lnbmF0dXJlLW9mLXRoZS1hc3NlcnRpb24tdGhhdC1pcy1sb25n";
  EXPECT_EQ(shown_answer("invalid_grant: " + jwt, {jwt}), "invalid_grant: REDACTED");
  // A secret across the cut leaves none of its characters before it.
  const std::string across = std::string(SHOWN_ANSWER_LENGTH - 4, ' ') + "hunter2 and more";
  EXPECT_EQ(shown_answer(across, {"hunter2"}), std::string(SHOWN_ANSWER_LENGTH - 4, ' ') + "REDA…");
}

}  // namespace
}  // namespace quor::core

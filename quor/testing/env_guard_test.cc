#include "quor/testing/env_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quor::testing {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ScopedEnvTest, RestoresSetUnsetAndTouchedTwiceVariables) {
  ::setenv("QUOR_ENV_GUARD_KEPT", "original", 1);
  ::unsetenv("QUOR_ENV_GUARD_NEW");
  {
    ScopedEnv guard({{"QUOR_ENV_GUARD_KEPT", std::nullopt}, {"QUOR_ENV_GUARD_NEW", "fresh"}});
    EXPECT_EQ(env("QUOR_ENV_GUARD_KEPT"), std::nullopt);
    EXPECT_EQ(env("QUOR_ENV_GUARD_NEW"), "fresh");
    guard.set("QUOR_ENV_GUARD_KEPT", "changed").set("QUOR_ENV_GUARD_NEW", "again");
    EXPECT_EQ(env("QUOR_ENV_GUARD_KEPT"), "changed");
    EXPECT_EQ(env("QUOR_ENV_GUARD_NEW"), "again");
  }
  EXPECT_EQ(env("QUOR_ENV_GUARD_KEPT"), "original");
  EXPECT_EQ(env("QUOR_ENV_GUARD_NEW"), std::nullopt);
  ::unsetenv("QUOR_ENV_GUARD_KEPT");
}

}  // namespace
}  // namespace quor::testing

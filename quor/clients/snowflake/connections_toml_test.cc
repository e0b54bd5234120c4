#include "quor/clients/snowflake/connections_toml.h"

#include <gtest/gtest.h>

#include "quor/clients/snowflake/session.h"
#include "quor/core/exceptions.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/snowflake_stand_in.h"

namespace quor::clients::snowflake {
namespace {

class ConnectionsTomlTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    core::write_file(dir_.path() + "/connections.toml", core::Bytes(text), 0600);
    env_.set("SNOWFLAKE_HOME", dir_.path());
  }
  core::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(ConnectionsTomlTest, ReadsOneConnectionInFileOrder) {
  write("[default]\naccount = \"a\"\n[dev]\nuser = \"u\"\naccount = \"acme\"\nport = 8080\nkeep = true\n");
  EXPECT_EQ(connections_toml_path(), dir_.path() + "/connections.toml");
  const core::Mapping dev = read_connection("dev");
  EXPECT_EQ(core::py_repr(core::Value(dev)), "{'user': 'u', 'account': 'acme', 'port': 8080, 'keep': True}");
}

TEST_F(ConnectionsTomlTest, ProblemsAreValueErrorsWithoutTheFilesText) {
  write("[default]\naccount = \"a\"\n[other]\nuser = \"u\"\n");
  try {
    read_connection("missing");
    FAIL() << "found";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid connection_name 'missing', known ones are ['default', 'other']");
  }
  write("[dev]\npassword = \"hunter2\nuser = 1\n");
  try {
    read_connection("dev");
    FAIL() << "parsed";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(e.message().find("hunter2"), std::string::npos) << e.message();
  }
  env_.set("SNOWFLAKE_HOME", dir_.path() + "/nowhere");
  EXPECT_THROW(read_connection("dev"), core::ValueError);
}

TEST_F(ConnectionsTomlTest, GivenKeysWinOverTheNamedConnection) {
  testing::SnowflakeStandIn stand_in;
  const core::Mapping given = stand_in.session_config();
  write("[dev]\naccount = \"acme\"\nuser = \"bob\"\npassword = \"wrong\"\nhost = \"127.0.0.1\"\nprotocol = \"http\"\n");
  create_snowflake_session({{"connection_name", "dev"}, {"password", *given.find("password")},
                            {"port", *given.find("port")}});
  EXPECT_EQ(stand_in.logins(), 1);
}

}  // namespace
}  // namespace quor::clients::snowflake

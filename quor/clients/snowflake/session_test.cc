#include "quor/clients/snowflake/session.h"

#include <gtest/gtest.h>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "quor/clients/aws/s3_client.h"
#include "quor/clients/snowflake/snowflake_error.h"
#include "quor/core/base64.h"
#include "quor/core/exceptions.h"
#include "quor/core/jwt.h"
#include "quor/core/logging.h"
#include "quor/core/tempfile.h"
#include "quor/core/text.h"
#include "quor/testing/deep_json.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/gzip.h"
#include "quor/testing/log_capture.h"
#include "quor/testing/snowflake_stand_in.h"

namespace quor::clients::snowflake {
namespace {

using testing::SnowflakeStandIn;

class SnowflakeSessionTest : public ::testing::Test {
 protected:
  SnowflakeSessionTest() { env_.set(STAGE_S3_ENDPOINT_ENV, stand_in_.s3_endpoint()); }

  core::Mapping config(core::Mapping extra = {}) const {
    core::Mapping out = stand_in_.session_config();
    for (const auto& [key, value] : extra) out.set(key, value);
    return out;
  }

  SnowflakeStandIn stand_in_;
  testing::ScopedEnv env_;
};

TEST_F(SnowflakeSessionTest, PasswordLoginRunsBoundStatementsAndCloses) {
  stand_in_.on_statement([](const testing::RecordedStatement& s) -> std::optional<std::string> {
    if (s.sql != "SELECT ?, ?, ?, ?, ?") return std::nullopt;
    return R"({"rowtype": [], "rowset": [["a", null, "3", "true", "1.5"]], "queryResultFormat": "json"})";
  });
  auto session = create_snowflake_session(config());
  EXPECT_EQ(stand_in_.logins(), 1);
  const auto rows = session->sql("SELECT ?, ?, ?, ?, ?", {core::Value("a"), core::Value(), core::Value(std::int64_t{3}),
                                                          core::Value(true), core::Value(1.5)});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0][0], core::Value("a"));
  EXPECT_TRUE(rows[0][1].is_none());
  const auto statement = stand_in_.statements().at(0);
  using Binding = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(statement.bindings, (std::vector<Binding>{{"TEXT", "a"}, {"TEXT", std::nullopt}, {"FIXED", "3"},
                                                      {"BOOLEAN", "true"}, {"REAL", "1.5"}}));
  EXPECT_EQ(statement.accept, "application/snowflake");
  EXPECT_THROW(session->sql("SELECT ?", {core::Value(core::List{})}), core::TypeError);

  session->close();
  EXPECT_TRUE(session->is_closed());
  EXPECT_EQ(stand_in_.closes(), 1);
  session->close();  // nothing left to close
  EXPECT_EQ(stand_in_.closes(), 1);
  EXPECT_THROW(session->sql("SELECT 1"), core::RuntimeError);
}

TEST_F(SnowflakeSessionTest, WrongPasswordIsTheServersRefusal) {
  try {
    create_snowflake_session(config({{"password", "wrong"}}));
    FAIL() << "logged in";
  } catch (const SnowflakeError& e) {
    EXPECT_EQ(e.code(), "390100");
    EXPECT_EQ(e.message(), "390100: Incorrect username or password was specified.");
    EXPECT_EQ(e.message().find("wrong"), std::string::npos);
  }
}

TEST_F(SnowflakeSessionTest, KeyPairLoginSignsAJwtWithTheKeysFingerprint) {
  const auto [plain_pem, public_pem] = testing::make_rsa_key_pair();
  stand_in_.accept_public_key(public_pem);
  auto session = create_snowflake_session(config({{"password", core::Value()}, {"private_key", plain_pem}}));
  EXPECT_EQ(stand_in_.logins(), 1);

  // An encrypted key file with its pass phrase, the authenticator named.
  const auto [encrypted_pem, encrypted_public] = testing::make_rsa_key_pair("phrase");
  stand_in_.accept_public_key(encrypted_public);
  core::TempDir dir;
  core::write_file(dir.path() + "/key.p8", core::Bytes(encrypted_pem), 0600);
  create_snowflake_session(config({{"password", core::Value()},
                                   {"authenticator", "snowflake_jwt"},
                                   {"private_key_file", dir.path() + "/key.p8"},
                                   {"private_key_file_pwd", "phrase"}}));
  EXPECT_EQ(stand_in_.logins(), 2);

  // A key the server does not know is refused like a wrong password.
  EXPECT_THROW(create_snowflake_session(config({{"private_key", plain_pem}})), SnowflakeError);
  EXPECT_THROW(create_snowflake_session(config({{"private_key_file", dir.path() + "/key.p8"},
                                                {"private_key_file_pwd", "wrong"}})),
               core::ValueError);
}

// An OAuth access token or a programmatic access token signs in alone, under
// its own authenticator name (given in any case), and never reaches a log.
TEST_F(SnowflakeSessionTest, TokenLoginsSendTheTokenUnderItsAuthenticator) {
  struct Case {
    const char* authenticator;
    std::string token;
    const char* sent_as;
  };
  const testing::SnowflakeStandInOptions tokens;
  const std::vector<Case> cases = {{"oauth", tokens.oauth_token, "OAUTH"},
                                   {"Programmatic_Access_Token", tokens.programmatic_access_token,
                                    "PROGRAMMATIC_ACCESS_TOKEN"}};
  testing::LogCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authenticator);
    stand_in_.server().clear_requests();
    // The password beside the token is not sent.
    auto session = create_snowflake_session(config({{"authenticator", c.authenticator}, {"token", c.token}}));
    const testing::RecordedRequest login = stand_in_.server().requests().at(0);
    ASSERT_EQ(login.path, "/session/v1/login-request");
    const core::Json data = core::Json::parse(login.body)["data"];
    EXPECT_EQ(data.value("AUTHENTICATOR", ""), c.sent_as);
    EXPECT_EQ(data.value("TOKEN", ""), c.token);
    EXPECT_EQ(data.value("LOGIN_NAME", ""), "bob");
    EXPECT_FALSE(data.contains("PASSWORD"));
    session->sql("CREATE OR REPLACE TEMP STAGE s1 ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
    session->close();
  }
  EXPECT_EQ(stand_in_.logins(), 2);
  // Each token is good for its own authenticator only.
  try {
    create_snowflake_session(config({{"authenticator", "oauth"}, {"token", tokens.programmatic_access_token}}));
    ADD_FAILURE() << "logged in";
  } catch (const SnowflakeError& e) {
    EXPECT_EQ(e.code(), "390100");
  }
  ASSERT_GT(capture.size(), 0U);
  for (const auto& text : capture.texts())
    for (const auto& c : cases) EXPECT_EQ(text.find(c.token), std::string::npos) << text;
}

TEST_F(SnowflakeSessionTest, SettingsAreCheckedBeforeAnyRequest) {
  struct Case {
    core::Mapping extra;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {{{"authenticator", "externalbrowser"}}, "NotImplementedError"},
      {{{"authenticator", "username_password_mfa"}, {"token", "t"}}, "NotImplementedError"},
      {{{"authenticator", "OAUTH"}}, "ValueError"},  // no token
      {{{"authenticator", "programmatic_access_token"}, {"token", ""}}, "ValueError"},
      {{{"authenticator", "oauth"}, {"token", std::int64_t{7}}}, "TypeError"},
      {{{"host", "example.com"}}, "ValueError"},  // http to a host that is not loopback
      {{{"protocol", "ftp"}}, "ValueError"},
      {{{"account", "acme/../x"}}, "ValueError"},
      {{{"user", ""}}, "ValueError"},
      {{{"port", "443"}}, "TypeError"},
      {{{"connection", core::Value("not a session")}}, "TypeError"},
      {{{"authenticator", "SNOWFLAKE_JWT"}}, "ValueError"},  // no key
  };
  for (const auto& c : cases) {
    try {
      create_snowflake_session(config(c.extra));
      ADD_FAILURE() << "accepted " << core::py_repr(core::Value(c.extra));
    } catch (const core::Exception& e) {
      EXPECT_EQ(e.type_name(), c.kind) << core::py_repr(core::Value(c.extra)) << ": " << e.message();
    }
  }
  EXPECT_EQ(stand_in_.server().request_count(), 0U);
}

TEST_F(SnowflakeSessionTest, AGivenConnectionIsReturnedAsItIs) {
  auto session = create_snowflake_session(config());
  auto again = create_snowflake_session({{"connection", core::Value::object(session, "SnowflakeSession")}});
  EXPECT_EQ(again.get(), session.get());
  EXPECT_EQ(stand_in_.logins(), 1);
}

TEST_F(SnowflakeSessionTest, AnExpiredSessionIsRenewedOnceAndTheStatementSentAgain) {
  auto session = create_snowflake_session(config());
  stand_in_.expire_session_once();
  session->sql("CREATE OR REPLACE TEMP STAGE s1 ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  EXPECT_EQ(stand_in_.renewals(), 1);
  EXPECT_EQ(stand_in_.statements().size(), 1U);
  session->close();
  EXPECT_EQ(stand_in_.closes(), 1);  // with the renewed token
}

TEST_F(SnowflakeSessionTest, RunningQueriesArePolledAndAbortedAtTheDeadline) {
  stand_in_.hold_stage_file("@st/a.wav");
  stand_in_.set_running_polls(2);
  auto session = create_snowflake_session(config());
  const std::string sql = "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS \"transcript\"";
  const auto rows = session->sql(sql, {core::Value("@st/a.wav")});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0][0], core::Value(R"({"audio_duration": 1.5, "text": "hello"})"));

  stand_in_.set_running_polls(-1);
  auto short_lived = create_snowflake_session(config({{"network_timeout", 1.2}}));
  EXPECT_THROW(short_lived->sql(sql, {core::Value("@st/a.wav")}), core::TimeoutError);
  EXPECT_EQ(stand_in_.aborts(), 1);
}

TEST_F(SnowflakeSessionTest, SqlErrorsCarryCodeAndState) {
  auto session = create_snowflake_session(config());
  try {
    session->sql("SELEC 1");
    FAIL() << "no error";
  } catch (const SnowflakeError& e) {
    EXPECT_EQ(e.code(), "001003");
    EXPECT_EQ(e.sql_state(), "42000");
    EXPECT_EQ(e.message(), "001003 (42000): SQL compilation error: syntax error");
  }
}

TEST_F(SnowflakeSessionTest, ResultChunksAreFetchedInOrderPlainOrGzipped) {
  stand_in_.server().respond("GET", "/chunks/1", 200, R"(["b"],["c"])");
  stand_in_.server().respond("GET", "/chunks/2", 200, testing::gzip(R"(["d"], [null])"), "application/octet-stream");
  const std::string base = stand_in_.server().url("");
  stand_in_.on_statement([base](const testing::RecordedStatement&) -> std::optional<std::string> {
    return fmt::format(R"({{"rowset": [["a"]], "qrmk": "mask-key", "chunks": [{{"url": "{0}chunks/1"}}, {{"url": "{0}chunks/2"}}]}})",
                       base);
  });
  auto session = create_snowflake_session(config());
  const auto rows = session->sql("SELECT BIG");
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[3][0], core::Value("d"));
  EXPECT_TRUE(rows[4][0].is_none());
  for (const auto& request : stand_in_.server().requests())
    if (request.path.starts_with("/chunks/")) {
      EXPECT_EQ(request.header("x-amz-server-side-encryption-customer-key"), "mask-key");
      EXPECT_EQ(request.header("Authorization"), std::nullopt);
    }
}

// The rows inline in the statement's answer, then those of a chunk, plain or
// inflated as it is read, up to those asked for, later ones read past; cells
// other than text and null are written out as JSON; a chunk that is not JSON
// or not gzip fails whatever was asked.
TEST_F(SnowflakeSessionTest, RowsAreReadAsFarAsAskedAndTheirCellsAsText) {
  const std::string rows_text = R"(["b", 1, {"k": [true, "]"]}], [null, 2.5], ["c"])";
  stand_in_.server().respond("GET", "/chunks/plain", 200, rows_text);
  stand_in_.server().respond("GET", "/chunks/gzip", 200, testing::gzip(rows_text), "application/octet-stream");
  stand_in_.server().respond("GET", "/chunks/broken", 200, R"(["b"], ["c"], {)");
  stand_in_.server().respond("GET", "/chunks/cut", 200, testing::gzip(rows_text).substr(0, 20), "application/octet-stream");
  const std::string base = stand_in_.server().url("");
  std::string chunk;
  stand_in_.on_statement([&](const testing::RecordedStatement&) -> std::optional<std::string> {
    return fmt::format(R"({{"total": 6, "rowSet": [["a"], [[1], "x"]], "chunks": [{{"url": "{}chunks/{}"}}]}})", base,
                       chunk);
  });
  auto session = create_snowflake_session(config());
  const std::vector<Row> all = {{core::Value("a")},
                                {core::Value("[1]"), core::Value("x")},
                                {core::Value("b"), core::Value("1"), core::Value(R"({"k":[true,"]"]})")},
                                {core::Value(), core::Value("2.5")},
                                {core::Value("c")}};
  for (const char* name : {"plain", "gzip"}) {
    SCOPED_TRACE(name);
    chunk = name;
    EXPECT_EQ(session->sql("SELECT BIG"), all);
    for (std::size_t asked : {0, 1, 2, 4})
      EXPECT_EQ(session->sql("SELECT BIG", {}, asked), std::vector<Row>(all.begin(), all.begin() + asked)) << asked;
  }
  const std::pair<const char*, const char*> failures[] = {{"broken", "a result chunk is not JSON"},
                                                          {"cut", "a result chunk is not valid gzip data"}};
  for (const auto& [name, message] : failures) {
    chunk = name;
    try {
      session->sql("SELECT BIG", {}, 3);
      ADD_FAILURE() << "no error for " << name;
    } catch (const SnowflakeError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

// An answer that quotes a credential the client sent (the password or JWT
// of a login, the session token of a statement) never shows it.
TEST_F(SnowflakeSessionTest, CredentialsAServerEchoesAreMaskedInItsErrors) {
  using Echo = std::function<std::string(const testing::RecordedRequest&)>;
  const auto login_field = [](const char* name) -> Echo {
    return [name](const testing::RecordedRequest& r) { return core::Json::parse(r.body)["data"][name].get<std::string>(); };
  };
  const Echo session_token = [](const testing::RecordedRequest& r) {
    const std::string header = r.header("Authorization").value_or("");
    const auto open = header.find('"');
    return header.substr(open + 1, header.size() - open - 2);
  };
  const auto [key_pem, public_pem] = testing::make_rsa_key_pair();
  stand_in_.accept_public_key(public_pem);
  struct Case {
    const char* name;
    const char* path;
    Echo echo;
    core::Mapping extra;
  };
  const std::vector<Case> cases = {
      {"password", "/session/v1/login-request", login_field("PASSWORD"), {}},
      {"JWT", "/session/v1/login-request", login_field("TOKEN"), {{"password", core::Value()}, {"private_key", key_pem}}},
      {"OAuth token", "/session/v1/login-request", login_field("TOKEN"),
       {{"authenticator", "oauth"}, {"token", "an-oauth-access-token"}}},
      {"programmatic access token", "/session/v1/login-request", login_field("TOKEN"),
       {{"authenticator", "programmatic_access_token"}, {"token", "a-programmatic-access-token"}}},
      {"session token", "/queries/v1/query-request", session_token, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SnowflakeStandIn peer;
    std::string echoed;
    peer.server().route("POST", c.path, [&](const testing::RecordedRequest& r, testing::ScriptedResponse& out) {
      echoed = c.echo(r);
      const core::Json refusal = {{"data", {{"sqlState", echoed}, {"errorMessage", "(" + core::url_encode(echoed) + ")"}}},
                                  {"code", "39" + echoed},
                                  {"message", "refused " + echoed},
                                  {"success", false}};
      testing::reply_json(out, 200, refusal.dump());
    });
    peer.accept_public_key(public_pem);
    core::Mapping settings = peer.session_config();
    for (const auto& [key, value] : c.extra) settings.set(key, value);
    try {
      create_snowflake_session(settings)->sql("SELECT 1");
      ADD_FAILURE() << "no error";
    } catch (const SnowflakeError& e) {
      ASSERT_GT(echoed.size(), 4u);
      EXPECT_EQ(e.message(), "39REDACTED (REDACTED): refused REDACTED (REDACTED)");
      EXPECT_EQ(e.code(), "39REDACTED");
      EXPECT_EQ(e.sql_state(), "REDACTED");
    }
  }
}

// A result may inflate to 64 MiB in all, however its chunks are packed, and
// chunks past the rows asked for are never fetched.
TEST_F(SnowflakeSessionTest, ResultsAreBoundedAndReadOnlyAsFarAsAsked) {
  const std::string big_row = "[\"" + std::string(40u << 20, 'a') + "\"]";
  const std::string bomb = testing::gzip("[\"" + std::string(80u << 20, ' ') + "\"]");
  ASSERT_LT(bomb.size(), 200u << 10);
  stand_in_.server().respond("GET", "/chunks/bomb", 200, bomb, "application/octet-stream");
  stand_in_.server().respond("GET", "/chunks/big", 200, testing::gzip(big_row), "application/octet-stream");
  stand_in_.server().respond("GET", "/chunks/small", 200, R"(["b"],["c"])");
  const std::string base = stand_in_.server().url("");
  auto chunks_answer = [base](std::vector<const char*> names) {
    core::Json chunks = core::Json::array();
    for (const char* name : names) chunks.push_back({{"url", base + "chunks/" + name}});
    return core::Json{{"rowset", core::Json::array({core::Json::array({"a"})})}, {"chunks", chunks}}.dump();
  };
  std::string answer;
  stand_in_.on_statement([&answer](const testing::RecordedStatement&) -> std::optional<std::string> { return answer; });
  auto session = create_snowflake_session(config());
  for (const auto& names : {std::vector<const char*>{"bomb"}, std::vector<const char*>{"big", "big"}}) {
    answer = chunks_answer(names);
    try {
      session->sql("SELECT BIG");
      ADD_FAILURE() << "no error for " << names.size() << " chunks";
    } catch (const SnowflakeError& e) {
      EXPECT_EQ(e.message(), "the result is larger than 64 MiB");
    }
  }

  answer = chunks_answer({"small", "bomb"});
  stand_in_.server().clear_requests();
  const auto first = session->sql("SELECT BIG", {}, 1);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0][0], core::Value("a"));
  const auto three = session->sql("SELECT BIG", {}, 3);
  ASSERT_EQ(three.size(), 3U);
  EXPECT_EQ(three[2][0], core::Value("c"));
  std::vector<std::string> fetched;
  for (const auto& request : stand_in_.server().requests())
    if (request.path.starts_with("/chunks/")) fetched.push_back(request.path);
  EXPECT_EQ(fetched, std::vector<std::string>{"/chunks/small"});
}

// The rows of a result, inline or in chunks, plain or gzip, may take 64 MiB
// held in memory, where a one-cell row takes many times its text: reading
// stops at the row that passes it, later chunks are never fetched, and a
// result that fits is whole.
TEST_F(SnowflakeSessionTest, ResultsAreBoundedByWhatTheirRowsTakeInMemory) {
  auto small_rows = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? R"(["x"])" : R"(,["x"])";
    return text;
  };
  const std::string base = stand_in_.server().url("");
  // Over the budget long before its broken end is read.
  stand_in_.server().respond("GET", "/chunks/million", 200, testing::gzip(small_rows(1'000'000) + ", {"),
                             "application/octet-stream");
  for (const char* name : {"1", "2", "3", "4"}) stand_in_.server().respond("GET", fmt::format("/chunks/{}", name), 200, small_rows(200'000));
  std::string answer;
  stand_in_.on_statement([&answer](const testing::RecordedStatement&) -> std::optional<std::string> { return answer; });
  auto chunks_answer = [base](std::vector<const char*> names) {
    core::Json chunks = core::Json::array();
    for (const char* name : names) chunks.push_back({{"url", base + "chunks/" + name}});
    return core::Json{{"rowset", core::Json::array()}, {"chunks", chunks}}.dump();
  };
  auto session = create_snowflake_session(config());
  auto fetched = [this] {
    std::vector<std::string> paths;
    for (const auto& request : stand_in_.server().requests())
      if (request.path.starts_with("/chunks/")) paths.push_back(request.path);
    return paths;
  };

  struct Case {
    const char* name;
    std::vector<const char*> chunks;
    std::vector<std::string> fetched;
  };
  const std::vector<Case> refused = {{"one gzip chunk", {"million", "1"}, {"/chunks/million"}},
                                     {"plain chunks", {"1", "2", "3", "4"}, {"/chunks/1", "/chunks/2", "/chunks/3"}}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    answer = chunks_answer(c.chunks);
    stand_in_.server().clear_requests();
    try {
      session->sql("SELECT BIG");
      ADD_FAILURE() << "no error";
    } catch (const SnowflakeError& e) {
      EXPECT_EQ(e.message(), "the result is larger than 64 MiB");
    }
    EXPECT_EQ(fetched(), c.fetched);
  }

  answer = chunks_answer({"1", "2"});
  const auto rows = session->sql("SELECT BIG");
  ASSERT_EQ(rows.size(), 400'000U);
  EXPECT_EQ(rows.back(), Row{core::Value("x")});

  // Inline, in the statement's own answer.
  stand_in_.server().respond_json("POST", "/queries/v1/query-request",
                                  R"({"success": true, "data": {"rowset": [)" + small_rows(1'000'000) + "]}}");
  try {
    session->sql("SELECT BIG");
    ADD_FAILURE() << "no error inline";
  } catch (const SnowflakeError& e) {
    EXPECT_EQ(e.message(), "the result is larger than 64 MiB");
  }
}

// The statement time-out bounds each exchange: a server that never answers
// ends the statement at its deadline, which is then aborted.
TEST_F(SnowflakeSessionTest, AStatementThatIsNeverAnsweredEndsAtItsDeadline) {
  auto session = create_snowflake_session(config({{"network_timeout", 1.5}}));
  stand_in_.server().route("POST", "/queries/v1/query-request", [](const testing::RecordedRequest&, testing::ScriptedResponse& out) {
    out.delay_seconds = 50;
    testing::reply_json(out, 200, R"({"success": true, "data": {}})");
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    session->sql("SELECT 1");
    FAIL() << "no error";
  } catch (const core::TimeoutError& e) {
    EXPECT_EQ(e.message(), "the Snowflake query did not finish within 1.5 seconds");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(stand_in_.aborts(), 1);
}

TEST_F(SnowflakeSessionTest, ArrowResultsAreRefused) {
  stand_in_.on_statement([](const testing::RecordedStatement&) -> std::optional<std::string> {
    return R"({"queryResultFormat": "arrow", "rowsetBase64": "QUJD"})";
  });
  auto session = create_snowflake_session(config());
  EXPECT_THROW(session->sql("SELECT 1"), core::NotImplementedError);
}

class SnowflakePutTest : public SnowflakeSessionTest {
 protected:
  SnowflakePutTest() {
    core::write_file(dir_.path() + "/audio_0a1b2c3d.wav", core::Bytes(std::string("RIFF-bytes")), 0600);
  }
  std::string path() const { return dir_.path() + "/audio_0a1b2c3d.wav"; }
  core::TempDir dir_;
};

TEST_F(SnowflakePutTest, UploadsThroughTheStagesS3LocationWithTheTemporaryCredentials) {
  auto session = create_snowflake_session(config());
  session->put(path(), "@quor_stage");
  EXPECT_EQ(stand_in_.stage_object("@quor_stage/audio_0a1b2c3d.wav"), "RIFF-bytes");
  const auto statement = stand_in_.statements().at(0);
  EXPECT_EQ(statement.sql, fmt::format("PUT 'file://{}' '@quor_stage' AUTO_COMPRESS=FALSE SOURCE_COMPRESSION=NONE "
                                       "OVERWRITE=TRUE",
                                       path()));
  EXPECT_EQ(statement.accept, "application/json");
  EXPECT_EQ(stand_in_.rejected_s3_puts(), 0);
}

TEST_F(SnowflakePutTest, AnExpiredStageTokenIsRenewedOnce) {
  auto session = create_snowflake_session(config());
  stand_in_.expire_s3_token_once();
  session->put(path(), "@quor_stage");
  EXPECT_EQ(stand_in_.rejected_s3_puts(), 1);
  EXPECT_EQ(stand_in_.statements().size(), 2U);  // the PUT statement again, for fresh credentials
  EXPECT_TRUE(stand_in_.stage_object("@quor_stage/audio_0a1b2c3d.wav").has_value());
}

TEST_F(SnowflakePutTest, UnsafePathsAndStagesNeverReachTheServer) {
  auto session = create_snowflake_session(config());
  core::write_file(dir_.path() + "/it's.wav", core::Bytes(std::string("x")));
  EXPECT_THROW(session->put(dir_.path() + "/it's.wav", "@quor_stage"), core::ValueError);
  EXPECT_THROW(session->put("relative/a.wav", "@quor_stage"), core::ValueError);
  EXPECT_THROW(session->put(path(), "@quor_stage' OVERWRITE=TRUE"), core::ValueError);
  EXPECT_THROW(session->put(path(), "quor_stage"), core::ValueError);
  // Blanks, statement ends, comments and parent steps stay out of the statement.
  for (const char* stage : {"@s/x; DROP TABLE t --", "@s/a b", "@s/../t", "@s/x'", "@s/x;"})
    EXPECT_THROW(session->put(path(), stage), core::ValueError) << stage;
  EXPECT_TRUE(stand_in_.statements().empty());
}

TEST_F(SnowflakePutTest, StagesThatNeedClientSideEncryptionOrAnotherCloudAreRefused) {
  for (const std::string data :
       {R"({"command": "UPLOAD", "stageInfo": {"locationType": "S3", "location": "b/p/"}, "encryptionMaterial": {"queryStageMasterKey": "a2V5", "queryId": "q", "smkId": 1}})",
        R"({"command": "UPLOAD", "stageInfo": {"locationType": "AZURE", "location": "c/p/"}, "encryptionMaterial": null})"}) {
    stand_in_.on_statement([data](const testing::RecordedStatement&) -> std::optional<std::string> { return data; });
    auto session = create_snowflake_session(config());
    EXPECT_THROW(session->put(path(), "@other"), core::NotImplementedError) << data;
  }
}

TEST_F(SnowflakePutTest, NoSecretReachesTheLogs) {
  testing::LogCapture capture;
  stand_in_.expire_session_once();
  auto session = create_snowflake_session(config());
  session->put(path(), "@quor_stage");
  session->sql("SELECT AI_TRANSCRIBE(TO_FILE(?)) AS \"transcript\"", {core::Value("@quor_stage/audio_0a1b2c3d.wav")});
  session->close();
  ASSERT_GT(capture.size(), 0U);
  for (const auto& text : capture.texts())
    for (const char* secret : {"stand-in-password", "session-token", "master-token", "stand-in-s3", "ASIASTANDIN"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// A deep login answer, statement answer or result chunk is a SnowflakeError
// raised before anything is built.
TEST_F(SnowflakeSessionTest, DeepAnswersAreSnowflakeErrors) {
  const std::string deep = testing::deeply_nested_json();
  auto session = create_snowflake_session(config());
  stand_in_.server().respond_json("POST", "/queries/v1/query-request", deep);
  try {
    session->sql("SELECT 1");
    ADD_FAILURE() << "no error";
  } catch (const SnowflakeError& e) {
    EXPECT_EQ(e.message(), testing::DEEP_JSON_MESSAGE);
  }
  stand_in_.server().respond_json("POST", "/session/v1/login-request", deep);
  EXPECT_THROW(create_snowflake_session(config()), SnowflakeError);
}

}  // namespace
}  // namespace quor::clients::snowflake

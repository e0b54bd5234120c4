// A loopback Snowflake speaking the connector protocol, and the loopback S3
// its stage uploads go to. Snowflake side: password, key-pair (JWT), OAuth
// and programmatic access token logins, statements (stage creation, PUT, AI_TRANSCRIBE on a bound stage
// file it holds, REMOVE, and anything a test scripts), result polling,
// session renewal, abort and close. S3 side: SigV4-signed PUTs checked
// against the credentials it handed out, payload hash and sfc digest
// included. Everything is recorded; the scripting calls may be made while
// clients run (state is guarded).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/value.h"
#include "quor/testing/loopback_server.h"

namespace quor::testing {

struct SnowflakeStandInOptions {
  std::string account = "acme";
  std::string user = "bob";
  std::string password = "stand-in-password";
  // The tokens the OAUTH and PROGRAMMATIC_ACCESS_TOKEN logins must carry.
  std::string oauth_token = "stand-in-oauth-token";
  std::string programmatic_access_token = "stand-in-programmatic-access-token";
};

struct RecordedStatement {
  std::string sql;
  // By position: (type, value or none).
  std::vector<std::pair<std::string, std::optional<std::string>>> bindings;
  std::string accept;  // the Accept header it came with
};

// A fresh RSA key pair as PEM texts: (PKCS#8 private key, encrypted with
// `pass_phrase` when given; public key).
std::pair<std::string, std::string> make_rsa_key_pair(const std::optional<std::string>& pass_phrase = std::nullopt);

class SnowflakeStandIn {
 public:
  explicit SnowflakeStandIn(SnowflakeStandInOptions options = {});
  ~SnowflakeStandIn();
  SnowflakeStandIn(const SnowflakeStandIn&) = delete;
  SnowflakeStandIn& operator=(const SnowflakeStandIn&) = delete;

  int port() const;
  // The value for QUOR_SNOWFLAKE_STAGE_S3_ENDPOINT.
  std::string s3_endpoint() const;
  // account, user, password, host, port and protocol of this stand-in.
  core::Mapping session_config() const;
  LoopbackServer& server();
  LoopbackServer& s3_server();

  // JWT logins signed by this public key (PEM) are accepted.
  void accept_public_key(const std::string& public_key_pem);
  // A file already on a stage, transcribable by its path ("@stage/f.ogg").
  void hold_stage_file(const std::string& stage_file_path);
  // The cell AI_TRANSCRIBE answers (JSON text, or none for a null cell).
  void set_transcription_cell(std::optional<std::string> cell);
  // AI_TRANSCRIBE fails with this SQL error.
  void fail_transcription(std::string code, std::string sql_state, std::string message);
  // AI_TRANSCRIBE first answers 333334, then `polls` - 1 result polls answer
  // 333333 before the result; a negative count never finishes.
  void set_running_polls(int polls);
  void fail_remove(bool fail);
  // The next stage upload gets 400 ExpiredToken; the next PUT statement then
  // hands out fresh credentials.
  void expire_s3_token_once();
  // The next statement gets 390112 until the session is renewed.
  void expire_session_once();
  // Asked first for every statement: the handler returns the "data" object
  // of a success answer (JSON text), or none to leave the statement to the
  // built-in rules (and the SQL error 001003 for one they do not know).
  void on_statement(std::function<std::optional<std::string>(const RecordedStatement&)> handler);
  // Called on the S3 server's thread for each upload, before it is stored.
  void on_s3_put(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedStatement> statements() const;
  std::vector<std::string> statement_texts() const;
  // The stored S3 object under the stage file path ("@stage/f.wav").
  std::optional<std::string> stage_object(const std::string& stage_file_path) const;
  std::size_t stage_object_count() const;
  int logins() const;
  int closes() const;
  int renewals() const;
  int aborts() const;
  int rejected_s3_puts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::testing

// The Snowflake connector protocol over REST: login (password, key-pair
// JWT, OAuth access token or programmatic access token), statements with
// bound parameters and JSON results (polled while the query runs, its result
// chunks fetched), session renewal, PUT of a local file to a stage through
// S3, and close. Every call blocks. Not thread-safe: SnowflakeSession
// serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/value.h"

namespace quor::clients::snowflake {

// Overrides the S3 endpoint a stage names (path-style requests to it), so a
// test can point uploads at a loopback server.
inline constexpr const char* STAGE_S3_ENDPOINT_ENV = "QUOR_SNOWFLAKE_STAGE_S3_ENDPOINT";
// Seconds a statement may run (polls included) before it is aborted.
inline constexpr double DEFAULT_QUERY_TIMEOUT = 1800;
inline constexpr double DEFAULT_LOGIN_TIMEOUT = 300;

struct ConnectionParams {
  std::string account;
  std::string user;
  std::optional<std::string> password{};
  std::optional<std::string> authenticator{};  // absent: key pair when a key is given, else password
  std::optional<std::string> token{};          // of the OAUTH and PROGRAMMATIC_ACCESS_TOKEN authenticators
  std::optional<std::string> private_key{};    // PEM text
  std::optional<std::string> private_key_file{};
  std::optional<std::string> private_key_file_pwd{};
  std::optional<std::string> role{};
  std::optional<std::string> warehouse{};
  std::optional<std::string> database{};
  std::optional<std::string> schema{};
  std::optional<std::string> host{};      // absent: <account>.snowflakecomputing.com
  std::optional<std::int64_t> port{};     // absent: the protocol's default
  std::optional<std::string> protocol{};  // "https" (default), or "http" to a loopback host only
  std::optional<std::string> application{};
  double login_timeout = DEFAULT_LOGIN_TIMEOUT;
  double query_timeout = DEFAULT_QUERY_TIMEOUT;
};

using Row = std::vector<core::Value>;  // each cell text or None
inline constexpr std::size_t ALL_ROWS = static_cast<std::size_t>(-1);

class SnowflakeConnector {
 public:
  // Checks the parameters without sending anything: ValueError for a missing
  // account or user, an account or host that cannot name a host, a protocol
  // other than https (http only to 127.0.0.1, ::1 or localhost), an
  // unreadable key, or OAUTH or PROGRAMMATIC_ACCESS_TOKEN without a token;
  // NotImplementedError for an authenticator other than these and SNOWFLAKE
  // and SNOWFLAKE_JWT (names match in any case).
  explicit SnowflakeConnector(ConnectionParams params);
  ~SnowflakeConnector();
  SnowflakeConnector(const SnowflakeConnector&) = delete;
  SnowflakeConnector& operator=(const SnowflakeConnector&) = delete;

  // SnowflakeError for a refused login (390100, ...), OSError/TimeoutError
  // from the transport.
  void login();

  // Runs one statement with `bindings` for its "?" placeholders (text, None,
  // int, float or bool) and returns its first `max_rows` rows (result
  // chunks past them are not fetched). SnowflakeError for an error answer
  // or a result whose rows would take more than 64 MiB held in memory, or
  // whose chunk inflates past what is left of that; TimeoutError when it runs past
  // the query time-out, which bounds every exchange of the statement (it is
  // then aborted); NotImplementedError for an Arrow result; TypeError for a
  // binding of another kind; RuntimeError once closed. Messages built from
  // an answer never show the password, a JWT or a token this client sent.
  std::vector<Row> query(const std::string& sql, const std::vector<core::Value>& bindings = {},
                         std::size_t max_rows = ALL_ROWS);

  // Uploads the local file to `stage` ("@name" or "@name/dir") uncompressed,
  // under its own base name, overwriting. ValueError for a path outside
  // [A-Za-z0-9._/-] or a malformed stage; NotImplementedError for a stage
  // that needs client-side encryption or is not on S3; S3Error when S3
  // refuses it (after one retry with fresh credentials for ExpiredToken).
  void put(const std::string& local_path, const std::string& stage);

  // Ends the session on the server; nothing to do when not logged in.
  // SnowflakeError when the server refuses it.
  void close();
  bool is_open() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::clients::snowflake

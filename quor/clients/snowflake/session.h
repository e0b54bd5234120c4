// A Snowflake session: statements with bound parameters, file uploads to a
// stage, and close. One session may be used from several threads; its calls
// run one at a time. The process-wide active session stands for the session
// an environment provides to code it runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quor/clients/snowflake/connector.h"
#include "quor/core/value.h"

namespace quor::clients::snowflake {

class SnowflakeSession {
 public:
  // Logs in (see SnowflakeConnector for the errors).
  explicit SnowflakeSession(ConnectionParams params);
  SnowflakeSession(const SnowflakeSession&) = delete;
  SnowflakeSession& operator=(const SnowflakeSession&) = delete;

  // The rows of one statement (the first `max_rows` of them), each cell text
  // or None.
  std::vector<Row> sql(const std::string& text, const std::vector<core::Value>& bindings = {},
                       std::size_t max_rows = ALL_ROWS);
  // Uploads a local file to the stage uncompressed under its base name.
  void put(const std::string& local_path, const std::string& stage);
  // Ends the session; a second close does nothing. The errors of the server
  // propagate and leave the session open.
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  SnowflakeConnector connector_;
};

// A session from connection parameters by their usual names (account,
// user, password, authenticator, token, private_key, private_key_file,
// private_key_file_pwd, role, warehouse, database, schema, host, port,
// protocol, application, login_timeout, network_timeout; others are
// ignored). `connection_name` first reads that connection from
// connections.toml, the given keys winning. A `connection` holding a
// SnowflakeSession is returned as it is; holding anything else it is a
// TypeError. TypeError for a setting of the wrong type.
std::shared_ptr<SnowflakeSession> create_snowflake_session(const core::Mapping& config);

// The active session; RuntimeError when none is set.
void set_active_session(std::shared_ptr<SnowflakeSession> session);
std::shared_ptr<SnowflakeSession> get_active_session();

}  // namespace quor::clients::snowflake

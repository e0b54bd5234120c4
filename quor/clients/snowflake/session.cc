#include "quor/clients/snowflake/session.h"

#include <fmt/format.h>

#include "quor/clients/snowflake/connections_toml.h"
#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::clients::snowflake {
namespace {

std::optional<std::string> text_setting(const core::Mapping& config, std::string_view key) {
  const core::Value* value = config.find(key);
  if (value == nullptr || value->is_none()) return std::nullopt;
  if (!value->is_str())
    throw core::TypeError(fmt::format("the Snowflake setting {} must be text, not {}", core::py_repr(std::string(key)),
                                      value->type_name()));
  return value->as_str();
}

std::optional<double> number_setting(const core::Mapping& config, std::string_view key) {
  const core::Value* value = config.find(key);
  if (value == nullptr || value->is_none()) return std::nullopt;
  if (!value->is_number())
    throw core::TypeError(fmt::format("the Snowflake setting {} must be a number, not {}",
                                      core::py_repr(std::string(key)), value->type_name()));
  return value->as_float();
}

ConnectionParams params_of(const core::Mapping& config) {
  ConnectionParams p;
  p.account = text_setting(config, "account").value_or("");
  p.user = text_setting(config, "user").value_or("");
  p.password = text_setting(config, "password");
  p.authenticator = text_setting(config, "authenticator");
  p.token = text_setting(config, "token");
  p.private_key = text_setting(config, "private_key");
  p.private_key_file = text_setting(config, "private_key_file");
  p.private_key_file_pwd = text_setting(config, "private_key_file_pwd");
  p.role = text_setting(config, "role");
  p.warehouse = text_setting(config, "warehouse");
  p.database = text_setting(config, "database");
  p.schema = text_setting(config, "schema");
  p.host = text_setting(config, "host");
  p.protocol = text_setting(config, "protocol");
  p.application = text_setting(config, "application");
  if (const core::Value* port = config.find("port"); port != nullptr && !port->is_none()) {
    if (!port->is_int()) throw core::TypeError(fmt::format("the Snowflake setting 'port' must be an integer, not {}",
                                                           port->type_name()));
    p.port = port->as_int();
  }
  p.login_timeout = number_setting(config, "login_timeout").value_or(DEFAULT_LOGIN_TIMEOUT);
  p.query_timeout = number_setting(config, "network_timeout").value_or(DEFAULT_QUERY_TIMEOUT);
  if (p.login_timeout <= 0 || p.query_timeout <= 0) throw core::ValueError("Snowflake time-outs must be positive");
  return p;
}

std::mutex active_mutex;
std::shared_ptr<SnowflakeSession> active_session;

}  // namespace

SnowflakeSession::SnowflakeSession(ConnectionParams params) : connector_(std::move(params)) { connector_.login(); }

std::vector<Row> SnowflakeSession::sql(const std::string& text, const std::vector<core::Value>& bindings,
                                       std::size_t max_rows) {
  std::lock_guard lock(mutex_);
  return connector_.query(text, bindings, max_rows);
}

void SnowflakeSession::put(const std::string& local_path, const std::string& stage) {
  std::lock_guard lock(mutex_);
  connector_.put(local_path, stage);
}

void SnowflakeSession::close() {
  std::lock_guard lock(mutex_);
  connector_.close();
}

bool SnowflakeSession::is_closed() const {
  std::lock_guard lock(mutex_);
  return !connector_.is_open();
}

std::shared_ptr<SnowflakeSession> create_snowflake_session(const core::Mapping& config) {
  if (const core::Value* connection = config.find("connection"); connection != nullptr && !connection->is_none()) {
    if (auto session = connection->as<SnowflakeSession>()) return session;
    throw core::TypeError(fmt::format("the Snowflake 'connection' must be a SnowflakeSession, not {}",
                                      connection->type_name()));
  }
  if (auto name = text_setting(config, "connection_name"); name && !name->empty()) {
    core::Mapping merged = read_connection(*name);
    for (const auto& [key, value] : config) merged.set(key, value);
    return std::make_shared<SnowflakeSession>(params_of(merged));
  }
  return std::make_shared<SnowflakeSession>(params_of(config));
}

void set_active_session(std::shared_ptr<SnowflakeSession> session) {
  std::lock_guard lock(active_mutex);
  active_session = std::move(session);
}

std::shared_ptr<SnowflakeSession> get_active_session() {
  std::lock_guard lock(active_mutex);
  if (!active_session) throw core::RuntimeError("no active Snowflake session is set");
  return active_session;
}

}  // namespace quor::clients::snowflake

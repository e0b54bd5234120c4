// An error answer of Snowflake: its error code, SQL state and message, the
// server's own text about the statement. This client writes no bound value
// into it, and masks any credential it sent that the server quotes.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "quor/core/exceptions.h"

namespace quor::clients::snowflake {

class SnowflakeError : public virtual core::RuntimeError {
 public:
  SnowflakeError(std::string code, std::string sql_state, std::string message)
      : core::Exception(shown(code, sql_state, message)),
        code_(std::move(code)),
        sql_state_(std::move(sql_state)),
        server_message_(std::move(message)) {}
  std::string type_name() const override { return "SnowflakeError"; }

  const std::string& code() const noexcept { return code_; }
  const std::string& sql_state() const noexcept { return sql_state_; }
  const std::string& server_message() const noexcept { return server_message_; }

 private:
  // "001003 (42000): SQL compilation error: ...", parts left out when absent.
  static std::string shown(const std::string& code, const std::string& sql_state, const std::string& message) {
    std::string head = code;
    if (!sql_state.empty()) head += head.empty() ? sql_state : fmt::format(" ({})", sql_state);
    return head.empty() ? message : fmt::format("{}: {}", head, message);
  }

  std::string code_;
  std::string sql_state_;
  std::string server_message_;
};

}  // namespace quor::clients::snowflake

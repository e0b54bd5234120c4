// Named connections in the Snowflake client's connections.toml: the file
// under $SNOWFLAKE_HOME, else ~/.snowflake. Each [name] table holds the
// connection parameters by their usual names.
#pragma once

#include <string>

#include "quor/core/value.h"

namespace quor::clients::snowflake {

// The path of connections.toml that read_connection reads.
std::string connections_toml_path();

// The parameters of connection `name` in file order: text, integers, floats
// and booleans as such. ValueError when the file is missing or malformed
// (the message gives the line, never the file's text) or has no such
// connection (the message lists the names it has).
core::Mapping read_connection(const std::string& name, const std::string& path = connections_toml_path());

}  // namespace quor::clients::snowflake

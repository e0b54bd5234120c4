#include "quor/clients/snowflake/connections_toml.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <filesystem>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::clients::snowflake {

std::string connections_toml_path() {
  if (const char* home = std::getenv("SNOWFLAKE_HOME"); home && *home) return fmt::format("{}/connections.toml", home);
  const char* user_home = std::getenv("HOME");
  return fmt::format("{}/.snowflake/connections.toml", user_home ? user_home : "");
}

core::Mapping read_connection(const std::string& name, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw core::ValueError(fmt::format("Invalid connection_name {}: no connections.toml at {}", core::py_repr(name),
                                       core::py_repr(path)));
  toml::table file;
  try {
    file = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    // The parser's description may quote the file's text, secrets included.
    throw core::ValueError(fmt::format("{} is not valid TOML (line {}, column {})", core::py_repr(path),
                                       e.source().begin.line, e.source().begin.column));
  }
  const toml::table* entry = file[name].as_table();
  if (entry == nullptr) {
    core::List known;
    for (const auto& [key, value] : file)
      if (value.is_table()) known.emplace_back(std::string(key.str()));
    throw core::ValueError(fmt::format("Invalid connection_name {}, known ones are {}", core::py_repr(name),
                                       core::py_repr(core::Value(std::move(known)))));
  }
  // The table iterates by key; the file's order is the order of the lines.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *entry) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  core::Mapping out;
  for (const auto& [key_ptr, node] : entries) {
    const toml::node& value = *node;
    const std::string field(key_ptr->str());
    if (auto text = value.value<std::string>(); value.is_string()) out.set(field, *text);
    else if (value.is_integer()) out.set(field, *value.value<std::int64_t>());
    else if (value.is_floating_point()) out.set(field, *value.value<double>());
    else if (value.is_boolean()) out.set(field, *value.value<bool>());
    else throw core::ValueError(fmt::format("the setting {} of connection {} has an unsupported type",
                                            core::py_repr(field), core::py_repr(name)));
  }
  return out;
}

}  // namespace quor::clients::snowflake

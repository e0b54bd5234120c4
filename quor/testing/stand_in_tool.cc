#include "quor/testing/stand_in_tool.h"

#include <sys/stat.h>

#include <filesystem>

#include "quor/core/exceptions.h"

namespace quor::testing {
namespace {

constexpr const char* kArgsFile = "/.args";
constexpr const char* kCwdFile = "/.cwd";
constexpr const char* kEnvFile = "/.env";

// Single-quoted for sh: the only character that needs care is the quote itself.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

StandInTool::StandInTool(std::string_view body, std::string_view name)
    : dir_("quor_stand_in_"), path_(dir_.path() + "/" + std::string(name)) {
  // The count, then NUL-terminated arguments: any argument text survives the
  // record, and no arguments differ from one empty argument.
  const std::string script = "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > " + sh_quote(dir_.path() + kArgsFile) +
                             "\npwd -P > " + sh_quote(dir_.path() + kCwdFile) + "\nenv -0 > " +
                             sh_quote(dir_.path() + kEnvFile) + "\n" + std::string(body) + "\n";
  core::write_file(path_, core::Bytes(script));
  if (::chmod(path_.c_str(), 0700) != 0) throw core::OSError("cannot make the stand-in tool executable");
}

bool StandInTool::ran() const { return std::filesystem::exists(dir_.path() + kArgsFile); }

std::vector<std::string> StandInTool::last_args() const {
  const core::Bytes recorded = core::read_file(dir_.path() + kArgsFile);
  std::vector<std::string> fields;
  std::string_view rest = recorded.view();
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1))
    fields.emplace_back(rest.substr(0, end));
  if (fields.empty() || std::to_string(fields.size() - 1) != fields.front())
    throw core::RuntimeError("the stand-in tool's argument record is incomplete");
  fields.erase(fields.begin());
  return fields;
}

std::string StandInTool::last_working_dir() const {
  std::string dir = core::read_file(dir_.path() + kCwdFile).str();
  if (!dir.empty() && dir.back() == '\n') dir.pop_back();
  return dir;
}

std::optional<std::string> StandInTool::last_env(std::string_view name) const {
  const core::Bytes recorded = core::read_file(dir_.path() + kEnvFile);
  std::string_view rest = recorded.view();
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    const std::string_view entry = rest.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace quor::testing

#include "quor/testing/env_guard.h"

#include <cstdlib>

namespace quor::testing {

ScopedEnv::ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> entries) {
  for (auto& [name, value] : entries) {
    if (value)
      set(name, *value);
    else
      unset(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  for (const auto& entry : saved_)
    if (entry.first == name) return;
  const char* current = std::getenv(name.c_str());
  saved_.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

}  // namespace quor::testing

// Sets and unsets environment variables for a scope; restores them on destruction.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Each entry sets the variable, or unsets it when the value is nullopt.
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> entries);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  // First value seen for each touched variable, in touch order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quor::testing

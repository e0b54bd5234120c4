#include "quor/core/imports.h"

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "quor/core/exceptions.h"
#include "quor/core/text.h"

namespace quor::core {

namespace {

struct PackageRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, PackageProbe> probes;
  std::unordered_map<std::string, int> hidden;  // package -> number of live scopes hiding it
};

PackageRegistry& package_registry() {
  static PackageRegistry* registry = new PackageRegistry();
  return *registry;
}

std::string missing_message(const std::vector<std::string>& missing, const std::string& extras) {
  std::vector<std::string> shown;
  shown.reserve(missing.size());
  for (const auto& name : missing) shown.push_back(py_repr(Value(name)));
  std::string text = missing.size() == 1 ? "Optional package " + shown.front() + " is not available."
                                         : "Optional packages " + join(shown, ", ") + " are not available.";
  if (!extras.empty()) text += " To use this feature, install the " + py_repr(Value(extras)) + " extra.";
  return text;
}

}  // namespace

void register_package_probe(const std::string& package, PackageProbe probe) {
  auto& reg = package_registry();
  std::lock_guard lock(reg.mutex);
  reg.probes[package] = std::move(probe);
}

bool is_package_available(const std::string& package) {
  PackageProbe probe;
  {
    auto& reg = package_registry();
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.hidden.find(package); it != reg.hidden.end() && it->second > 0) return false;
    auto it = reg.probes.find(package);
    if (it == reg.probes.end()) return true;
    probe = it->second;
  }
  // Probes may be slow (a search of PATH, a plugin registry scan): run them unlocked.
  try {
    return probe && probe();
  } catch (...) {
    return false;
  }
}

void check_optional_packages(const std::vector<std::string>& packages, const std::string& extras) {
  std::vector<std::string> missing;
  for (const auto& package : packages)
    if (!is_package_available(package)) missing.push_back(package);
  if (!missing.empty()) throw ImportError(missing_message(missing, extras), extras);
}

void check_optional_packages(const std::string& package, const std::string& extras) {
  check_optional_packages(std::vector<std::string>{package}, extras);
}

ScopedUnavailablePackages::ScopedUnavailablePackages(std::vector<std::string> packages)
    : packages_(std::move(packages)) {
  auto& reg = package_registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& package : packages_) ++reg.hidden[package];
}

ScopedUnavailablePackages::~ScopedUnavailablePackages() {
  auto& reg = package_registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& package : packages_)
    if (--reg.hidden[package] <= 0) reg.hidden.erase(package);
}

void require_class_of(const std::string& package, const std::string& class_name) {
  if (!is_package_available(package))
    throw ImportError(fmt::format("cannot import name {} from {}", py_repr(Value(class_name)), py_repr(Value(package))));
}

}  // namespace quor::core

// Optional extras: the libraries are linked, but run-time parts (an outside
// program, a GStreamer plugin) may be missing. A check names the extra.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quor::core {

// Raises ImportError when any package of the list is unavailable. The message
// names every missing package and, when `extras` is given, the install extra
// ("... install the 'audio' extra"); ImportError::extra() is `extras`.
void check_optional_packages(const std::vector<std::string>& packages, const std::string& extras = {});
void check_optional_packages(const std::string& package, const std::string& extras = {});

// Whether a named optional package is available. Probes are registered by
// the units that own them ("yt_dlp" finds the program, "gi" probes GStreamer).
// A package without a probe is part of what is linked in and counts as
// available; a probe that throws counts as unavailable. Registering again
// replaces the probe.
using PackageProbe = std::function<bool()>;
void register_package_probe(const std::string& package, PackageProbe probe);
bool is_package_available(const std::string& package);

// The check made when code fetches a class of an optional package: ImportError
// "cannot import name '<class_name>' from '<package>'" when the package is
// unavailable.
void require_class_of(const std::string& package, const std::string& class_name);

// For tests: while alive, the named packages read as unavailable. Scopes nest.
class ScopedUnavailablePackages {
 public:
  explicit ScopedUnavailablePackages(std::vector<std::string> packages);
  ~ScopedUnavailablePackages();
  ScopedUnavailablePackages(const ScopedUnavailablePackages&) = delete;
  ScopedUnavailablePackages& operator=(const ScopedUnavailablePackages&) = delete;

 private:
  std::vector<std::string> packages_;
};

}  // namespace quor::core

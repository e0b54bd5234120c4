#include "quor/multimodal/utils/gst_utils.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "quor/core/logging.h"

namespace quor::multimodal::utils {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<core::Logger> logger =
    core::LoggerManager().get_logger("quor_multimodal.utils.gst_utils");

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);  // an entry that cannot be examined counts as missing
}

}  // namespace

namespace detail {

std::string runtime_install_prefix() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&runtime_install_prefix), &info) != 0 &&
      info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    std::error_code ec;
    fs::path binary = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    if (ec) binary = info.dli_fname;
    fs::path prefix = binary.parent_path().parent_path();
    if (!prefix.empty()) return prefix.string();
  }
  return QUOR_INSTALL_PREFIX;
}

std::vector<std::string> _plugin_path_prefixes(const std::string& runtime_prefix) {
  std::vector<std::string> prefixes;
  if (const char* conda = std::getenv("CONDA_PREFIX")) prefixes.emplace_back(conda);
  if (prefixes.empty() || prefixes.front() != runtime_prefix) prefixes.push_back(runtime_prefix);
  return prefixes;
}

void _configure_gst_plugin_path(const std::string& runtime_prefix) {
  if (std::getenv("GST_PLUGIN_PATH") != nullptr) return;
  for (const std::string& prefix : _plugin_path_prefixes(runtime_prefix)) {
    for (const char* lib : {"lib", "lib64"}) {
      const fs::path candidate = fs::path(prefix) / lib / "gstreamer-1.0";
      if (!entry_exists(candidate)) continue;
      const std::string path = candidate.string();
      logger->info("Auto-configured GST_PLUGIN_PATH to: %s", path);
      ::setenv("GST_PLUGIN_PATH", path.c_str(), 1);
      return;
    }
  }
}

}  // namespace detail

void configure_gst_plugin_path() { detail::_configure_gst_plugin_path(detail::runtime_install_prefix()); }

}  // namespace quor::multimodal::utils

#include "quor/multimodal/utils/gst_utils.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor/core/tempfile.h"
#include "quor/testing/env_guard.h"
#include "quor/testing/log_capture.h"

namespace quor::multimodal::utils {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogger = "quor_multimodal.utils.gst_utils";

std::optional<std::string> plugin_path() {
  const char* value = std::getenv("GST_PLUGIN_PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Makes <prefix>/<lib>/gstreamer-1.0 and returns it.
std::string make_plugin_dir(const std::string& prefix, const char* lib) {
  const fs::path dir = fs::path(prefix) / lib / "gstreamer-1.0";
  fs::create_directories(dir);
  return dir.string();
}

TEST(ConfigureGstPluginPath, PicksTheFirstExistingCandidateInPrefixOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> conda_libs;    // plugin folders under the Conda prefix
    std::vector<const char*> runtime_libs;  // and under the runtime prefix
    bool conda_set;
    const char* want_prefix;  // "conda", "runtime" or nullptr (nothing set)
    const char* want_lib;
  };
  const Case cases[] = {
      {"conda lib", {"lib"}, {"lib"}, true, "conda", "lib"},
      {"lib before lib64 under one prefix", {"lib", "lib64"}, {}, true, "conda", "lib"},
      {"conda lib64 before runtime lib", {"lib64"}, {"lib"}, true, "conda", "lib64"},
      {"only the runtime prefix has plugins", {}, {"lib64"}, true, "runtime", "lib64"},
      {"no conda prefix", {"lib"}, {"lib"}, false, "runtime", "lib"},
      {"nothing exists", {}, {}, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::TempDir conda, runtime;
    for (const char* lib : c.conda_libs) make_plugin_dir(conda.path(), lib);
    for (const char* lib : c.runtime_libs) make_plugin_dir(runtime.path(), lib);
    testing::ScopedEnv env;
    env.unset("GST_PLUGIN_PATH");
    if (c.conda_set) env.set("CONDA_PREFIX", conda.path());
    else env.unset("CONDA_PREFIX");
    testing::LogCapture logs(kLogger);

    detail::_configure_gst_plugin_path(runtime.path());

    if (c.want_prefix == nullptr) {
      EXPECT_EQ(plugin_path(), std::nullopt);
      EXPECT_EQ(logs.size(), 0u);
      continue;
    }
    const std::string& prefix = std::string(c.want_prefix) == "conda" ? conda.path() : runtime.path();
    const std::string want = (fs::path(prefix) / c.want_lib / "gstreamer-1.0").string();
    EXPECT_EQ(plugin_path(), want);
    EXPECT_EQ(logs.texts_at(core::INFO), std::vector<std::string>{"Auto-configured GST_PLUGIN_PATH to: " + want});
  }
}

TEST(ConfigureGstPluginPath, AnySetValueEvenEmptyStopsAtOnce) {
  core::TempDir conda;
  make_plugin_dir(conda.path(), "lib");
  testing::ScopedEnv env({{"GST_PLUGIN_PATH", ""}, {"CONDA_PREFIX", conda.path()}});
  testing::LogCapture logs(kLogger);
  detail::_configure_gst_plugin_path(conda.path());
  EXPECT_EQ(plugin_path(), "");
  EXPECT_EQ(logs.size(), 0u);
}

TEST(ConfigureGstPluginPath, ASecondCallKeepsTheFirstChoiceAndAFailedOneProbesAgain) {
  core::TempDir conda, later;
  testing::ScopedEnv env({{"GST_PLUGIN_PATH", std::nullopt}, {"CONDA_PREFIX", conda.path()}});
  detail::_configure_gst_plugin_path(later.path());
  EXPECT_EQ(plugin_path(), std::nullopt);

  // Nothing is cached: the folder made after the failed call is found.
  const std::string first = make_plugin_dir(later.path(), "lib");
  detail::_configure_gst_plugin_path(later.path());
  EXPECT_EQ(plugin_path(), first);

  make_plugin_dir(conda.path(), "lib");
  testing::LogCapture logs(kLogger);
  detail::_configure_gst_plugin_path(later.path());
  EXPECT_EQ(plugin_path(), first);
  EXPECT_EQ(logs.size(), 0u);
}

TEST(ConfigureGstPluginPath, AFileCountsAsAnExistingCandidate) {
  core::TempDir runtime;
  fs::create_directories(fs::path(runtime.path()) / "lib");
  const std::string file = (fs::path(runtime.path()) / "lib" / "gstreamer-1.0").string();
  core::write_file(file, core::Bytes(std::string("not a folder")));
  testing::ScopedEnv env({{"GST_PLUGIN_PATH", std::nullopt}, {"CONDA_PREFIX", std::nullopt}});
  detail::_configure_gst_plugin_path(runtime.path());
  EXPECT_EQ(plugin_path(), file);
}

TEST(ConfigureGstPluginPath, ThePublicCallTriesTheCondaPrefixFirst) {
  core::TempDir conda;
  const std::string dir = make_plugin_dir(conda.path(), "lib64");
  testing::ScopedEnv env({{"GST_PLUGIN_PATH", std::nullopt}, {"CONDA_PREFIX", conda.path()}});
  configure_gst_plugin_path();
  EXPECT_EQ(plugin_path(), dir);
}

TEST(PluginPathPrefixes, CondaFirstAndTheSamePrefixOnlyOnce) {
  testing::ScopedEnv env;
  env.set("CONDA_PREFIX", "/opt/env");
  EXPECT_EQ(detail::_plugin_path_prefixes("/usr"), (std::vector<std::string>{"/opt/env", "/usr"}));
  EXPECT_EQ(detail::_plugin_path_prefixes("/opt/env"), std::vector<std::string>{"/opt/env"});
  // Exact text comparison: a trailing slash makes a second prefix.
  EXPECT_EQ(detail::_plugin_path_prefixes("/opt/env/"), (std::vector<std::string>{"/opt/env", "/opt/env/"}));
  env.unset("CONDA_PREFIX");
  EXPECT_EQ(detail::_plugin_path_prefixes("/usr"), std::vector<std::string>{"/usr"});
}

TEST(RuntimeInstallPrefix, IsTheFolderAboveTheBinarysFolder) {
  // The library is linked statically into this test program.
  const fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(detail::runtime_install_prefix(), exe.parent_path().parent_path().string());
}

}  // namespace
}  // namespace quor::multimodal::utils

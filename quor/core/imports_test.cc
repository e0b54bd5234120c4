#include "quor/core/imports.h"

#include <gtest/gtest.h>

#include "quor/core/exceptions.h"

namespace quor::core {
namespace {

std::string import_error_message(const std::vector<std::string>& packages, const std::string& extras,
                                 std::string* extra_out = nullptr) {
  try {
    check_optional_packages(packages, extras);
  } catch (const ImportError& e) {
    if (extra_out) *extra_out = e.extra();
    return e.message();
  }
  return {};
}

TEST(ImportsTest, PackagesWithoutProbeAreLinkedInAndAvailable) {
  EXPECT_TRUE(is_package_available("imports_test_linked"));
  EXPECT_NO_THROW(check_optional_packages("imports_test_linked", "audio"));
  EXPECT_NO_THROW(check_optional_packages(std::vector<std::string>{}, "audio"));
}

TEST(ImportsTest, ProbesDecideAndThrowingProbesCountAsMissing) {
  register_package_probe("imports_test_present", [] { return true; });
  register_package_probe("imports_test_absent", [] { return false; });
  register_package_probe("imports_test_broken", []() -> bool { throw std::runtime_error("probe"); });
  EXPECT_TRUE(is_package_available("imports_test_present"));
  EXPECT_FALSE(is_package_available("imports_test_absent"));
  EXPECT_FALSE(is_package_available("imports_test_broken"));

  register_package_probe("imports_test_absent", [] { return true; });  // replaced
  EXPECT_TRUE(is_package_available("imports_test_absent"));
}

TEST(ImportsTest, ErrorNamesThePackageAndTheExtra) {
  register_package_probe("imports_test_missing", [] { return false; });
  std::string extra;
  std::string message = import_error_message({"imports_test_missing"}, "audio", &extra);
  EXPECT_EQ(message,
            "Optional package 'imports_test_missing' is not available. To use this feature, install "
            "the 'audio' extra.");
  EXPECT_EQ(extra, "audio");
  EXPECT_THROW(check_optional_packages("imports_test_missing", "audio"), ImportError);
  EXPECT_THROW(check_optional_packages("imports_test_missing", "audio"), Exception);
}

TEST(ImportsTest, ScopedOverrideHidesPackagesAndNests) {
  std::vector<std::string> both{"imports_test_a", "imports_test_b"};
  EXPECT_NO_THROW(check_optional_packages(both, "video-ffmpeg"));
  {
    ScopedUnavailablePackages hide_a({"imports_test_a"});
    EXPECT_FALSE(is_package_available("imports_test_a"));
    EXPECT_TRUE(is_package_available("imports_test_b"));
    {
      ScopedUnavailablePackages hide_both(both);
      std::string message = import_error_message(both, "video-ffmpeg");
      EXPECT_EQ(message,
                "Optional packages 'imports_test_a', 'imports_test_b' are not available. To use this "
                "feature, install the 'video-ffmpeg' extra.");
    }
    EXPECT_FALSE(is_package_available("imports_test_a"));  // outer scope still hides it
    EXPECT_TRUE(is_package_available("imports_test_b"));
    EXPECT_EQ(import_error_message(both, ""), "Optional package 'imports_test_a' is not available.");
  }
  EXPECT_NO_THROW(check_optional_packages(both, "video-ffmpeg"));
}

TEST(ImportsTest, OverrideWinsOverAPresentProbe) {
  register_package_probe("imports_test_probed", [] { return true; });
  ScopedUnavailablePackages hide({"imports_test_probed"});
  EXPECT_FALSE(is_package_available("imports_test_probed"));
}

}  // namespace
}  // namespace quor::core

// Test entry point: gives the process (and the children it starts) a namespace root
// of its own for named kernel objects, so test programs never meet each other's, and a
// folder of its own below which the default root is looked for, so that no test meets
// the default root of the user running the suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scoped_setting.h"
#include "without_proc.h"

int main(int argc, char** argv) {
  std::string owned;
  // A child of a test of the default root stays on the default root below the test's
  // base: that is where the test looks.
  if (!std::getenv("NX4K_NAMESPACE") && !std::getenv(nxtest::kDefaultRootBaseVariable)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nx4k-test-XXXXXX").string();
    if (char* dir = mkdtemp(tmpl.data())) {
      owned = dir;
      setenv("NX4K_NAMESPACE", dir, 1);
      setenv(nxtest::kDefaultRootBaseVariable, (owned + "/default-base").c_str(), 1);
    }
  }
  if (const char* base = std::getenv(nxtest::kDefaultRootBaseVariable)) nxplat::SetDefaultRootBaseForTest(base);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!owned.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(owned, ec);
  }
  return rc;
}

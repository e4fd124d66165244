// Test entry point: gives the process (and the children it starts) a namespace root
// of its own for named kernel objects, so test programs never meet each other's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string owned;
  if (!std::getenv("NX4K_NAMESPACE")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nx4k-test-XXXXXX").string();
    if (char* dir = mkdtemp(tmpl.data())) {
      owned = dir;
      setenv("NX4K_NAMESPACE", dir, 1);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!owned.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(owned, ec);
  }
  return rc;
}

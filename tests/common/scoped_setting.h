// Settings of the test process for one scope, put back as they were when it ends (also
// when an assertion leaves the test early): environment settings, and the folder below
// which the default namespace root is looked for.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <nxplatform/kernel_objects.h>

namespace nxtest {

// An environment setting, set to a value or unset (nullopt).
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    Put(value);
  }
  ~ScopedSetting() { Put(m_old); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  void Put(const std::optional<std::string>& value) {
    if (value) setenv(m_name.c_str(), value->c_str(), 1);
    else unsetenv(m_name.c_str());
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

// The test program hands this setting to nxplat::SetDefaultRootBaseForTest as it starts
// (test_main.cpp), so that the children a test starts (this program again) look for the
// default root where the test does.
inline constexpr char kDefaultRootBaseVariable[] = "NX_TEST_DEFAULT_ROOT_BASE";

// The default namespace root in use, below `base` (the folder that stands for "/"), for
// this process and the children it starts in the scope: NX4K_NAMESPACE unset. The
// process takes its root afresh as the scope begins and again once it ends.
class ScopedDefaultRoot {
 public:
  explicit ScopedDefaultRoot(const std::string& base)
      : m_base(kDefaultRootBaseVariable, base), m_namespace("NX4K_NAMESPACE", std::nullopt) {
    nxplat::SetDefaultRootBaseForTest(base);
  }
  // The root is taken at the next use, once the settings are back.
  ~ScopedDefaultRoot() { nxplat::SetDefaultRootBaseForTest(m_old); }
  ScopedDefaultRoot(const ScopedDefaultRoot&) = delete;
  ScopedDefaultRoot& operator=(const ScopedDefaultRoot&) = delete;

 private:
  const std::string m_old = std::getenv(kDefaultRootBaseVariable) ? std::getenv(kDefaultRootBaseVariable) : "";
  ScopedSetting m_base;
  ScopedSetting m_namespace;
};

}  // namespace nxtest

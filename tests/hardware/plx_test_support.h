// Helpers shared by the PLX access-layer and bridge tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nxplatform/kernel_objects.h>

#include "LogFile.h"

// Runs the long waits of a stalled transfer on a faster clock, when this process has not
// read the clock yet (one test per process under CTest); otherwise they take real time.
inline void FastClock() { setenv("NX4K_CLOCK_SPEED", "20", 0); }

// Makes every creation of the named mutex fail: a folder sits where the platform keeps
// the object's file ("mutex-" + the name, for names of letters, digits and '_').
class MutexBlocker {
 public:
  explicit MutexBlocker(const std::string& name)
      : m_path(std::filesystem::path(nxplat::NamespaceRoot()) / ("mutex-" + name)) {
    std::filesystem::create_directories(m_path);
  }
  ~MutexBlocker() { Remove(); }
  void Remove() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

 private:
  std::filesystem::path m_path;
};

// Points the library's log into a folder of the test's own and reads it back.
class LogCapture {
 public:
  LogCapture() {
    m_dir = std::filesystem::path(nxplat::NamespaceRoot()) / "logtest";
    std::filesystem::create_directories(m_dir);
    g_LogFile.SetProgramPath((m_dir / "plxtest").string());
    g_LogFile.SetWriteFlag(TRUE);
    g_LogFile.InitLogFileName();
  }
  // Every log file of the folder: a bridge constructed in a later minute starts a new one.
  std::string Text() const {
    std::stringstream s;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "Logfile", ec)) {
      std::ifstream in(entry.path());
      s << in.rdbuf();
    }
    return s.str();
  }
  bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }

 private:
  std::filesystem::path m_dir;
};

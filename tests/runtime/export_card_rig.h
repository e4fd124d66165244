// The exports on the simulated card, as a client calls them: a card opened through
// Corvane_Nx4kio_OpenCard, the log of this process read back, and this test program
// again as another client process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Nx4400io.h"
#include "card_sim.h"
#include "child_process.h"
#include "local_time.h"
#include "nxplatform/clock.h"
#include "nxplatform/system.h"

namespace cardtest {

// The SDK clock's speed for this process and its children (before the clock is read).
inline void ClockSpeed(const char* speed) { setenv("NX4K_CLOCK_SPEED", speed, 0); }

// Polls (real time) until the condition holds; false when the bound ran out.
template <class F>
bool WaitUntil(F condition, int boundMs = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lines this process logs from now on, without their time: a log file of the
// process's own beside the test program, under a fixed wall time (opening a card names
// the log afresh, so the name is set again after each open).
class OwnLog {
 public:
  OwnLog() : m_name("card_exports_" + std::to_string(getpid())) {
    nxplat::SetWallTimeSource([] { return LocalTime(2010, 6, 1, 14, 5, 9); });
    m_path = std::filesystem::path(nxplat::HostProgramPath()).parent_path().string() + "/Logfile/" + m_name +
             "_20100601-1405.log";
  }
  ~OwnLog() {
    std::filesystem::remove(m_path);
    nxplat::SetWallTimeSource({});
  }
  void Restart() {
    std::filesystem::remove(m_path);
    Corvane_Nx4kio_SetWriteLogFileName(m_name.c_str());
    m_seen = 0;
  }
  // The lines written since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> all;
    std::ifstream in(m_path);
    for (std::string line; std::getline(in, line);) {
      // A text with a line break of its own goes on without a time: it continues its line.
      const size_t time = line.find(" : ");
      if (time == std::string::npos && !all.empty()) {
        all.back() += "\n" + line;
      } else {
        all.push_back(time == std::string::npos ? line : line.substr(time + 3));
      }
    }
    std::vector<std::string> fresh(all.begin() + long(std::min(m_seen, all.size())), all.end());
    m_seen = all.size();
    return fresh;
  }

 private:
  std::string m_name;
  std::string m_path;
  size_t m_seen = 0;
};

// This program again as a client in a role (ExportChild.Main, export_sharing_test.cpp):
// its standard output comes back line by line and it reads commands from its input.
inline nxtest::ChildProcess ExportChild(const std::string& role) {
  return nxtest::ChildProcess::ThisProgram("ExportChild.Main", {"NX_EXPORT_CHILD=" + role},
                                           nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// Card 0 of a freshly powered simulated card, opened through the exports.
class OpenedCardTest : public ::testing::Test {
 protected:
  void OpenCard(const char* sim = "cards=1", const char* speed = "20") {
    ClockSpeed(speed);
    ASSERT_TRUE(nxsim::Configure(sim));
    ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
    m_log.Restart();
  }
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }

  OwnLog m_log;
};

}  // namespace cardtest

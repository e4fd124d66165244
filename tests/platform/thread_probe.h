// Helpers for tests that must know a thread is blocked before they act.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace nxtest {

// Polls until the predicate holds; false after a generous bound (a broken case fails
// instead of hanging).
template <class Predicate>
bool Eventually(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True once the thread sleeps in the kernel: a waiter is then blocked in its wait.
inline bool SleepsInKernel(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return Eventually([&] {
    std::ifstream file(path);
    std::string stat;
    std::getline(file, stat);
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
  });
}

}  // namespace nxtest

// A pause point between threads: opened once by one thread, waited for by others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nxtest {

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_open; });
  }
  // Whether it opened within the time (a bound for a test that fails, never a pace).
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, time, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

}  // namespace nxtest

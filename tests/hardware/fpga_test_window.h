// A register file standing in for the BAR 3 window in FPGA unit tests: it keeps the
// words, records every access in order and lets a test make chosen registers behave
// (answer a read, react to a write), so no simulator is needed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Fpga.h"
#include "hardware_test_access.h"
#include "nxplatform/device_io.h"
#include "nxplatform/kernel_objects.h"

namespace fpgatest {

struct Access {
  bool write;
  uint32_t offset;
  uint32_t value;
  bool operator==(const Access& o) const { return write == o.write && offset == o.offset && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%x=0x%x", a.write ? "W" : "R", a.offset, a.value);
  return os << text;
}

class RecordingWindow : public nxplat::IoWindow {
 public:
  explicit RecordingWindow(uint64_t bytes = 0x1000)  // the 4 KiB of BAR 3
      : m_words(bytes / 4, 0), m_bytes(bytes) {}

  uint64_t Size() const override { return m_bytes; }

  bool Read32(uint64_t offset, uint32_t* value) override {
    std::function<void()> after;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!Inside(offset)) {
        ++m_outside;
        return false;
      }
      uint32_t v = m_words[offset / 4];
      auto hook = m_onRead.find(uint32_t(offset));
      if (hook != m_onRead.end()) v = hook->second(v);
      *value = v;
      m_log.push_back({false, uint32_t(offset), v});
      auto a = m_afterRead.find(uint32_t(offset));
      if (a != m_afterRead.end()) after = a->second;
    }
    if (after) after();
    return true;
  }

  bool Write32(uint64_t offset, uint32_t value) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Inside(offset)) {
      ++m_outside;
      return false;
    }
    const uint32_t old = m_words[offset / 4];
    m_words[offset / 4] = value;
    m_log.push_back({true, uint32_t(offset), value});
    auto hook = m_onWrite.find(uint32_t(offset));
    if (hook != m_onWrite.end()) hook->second(old, value);
    return true;
  }

  bool ReadBlock(uint64_t, void*, uint64_t) override { return false; }
  bool WriteBlock(uint64_t, const void*, uint64_t) override { return false; }

  // Direct access for the test (not recorded). Hooks may call these: they run with the
  // window's lock held, so they use the unlocked forms.
  uint32_t Get(uint32_t offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_words[offset / 4];
  }
  void Set(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_words[offset / 4] = value;
  }
  uint32_t& Word(uint32_t offset) { return m_words[offset / 4]; }  // inside hooks only

  // A read of `offset` answers fn(stored word) instead of the word.
  void OnRead(uint32_t offset, std::function<uint32_t(uint32_t)> fn) { m_onRead[offset] = std::move(fn); }
  // After a read of `offset` has completed, fn runs outside the window's lock (to
  // stretch the time between two accesses of the caller).
  void AfterRead(uint32_t offset, std::function<void()> fn) { m_afterRead[offset] = std::move(fn); }
  // After a write of `offset`, fn(old, new) runs.
  void OnWrite(uint32_t offset, std::function<void(uint32_t, uint32_t)> fn) { m_onWrite[offset] = std::move(fn); }

  std::vector<Access> Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  std::vector<Access> Writes() {
    std::vector<Access> out;
    for (const Access& a : Log())
      if (a.write) out.push_back(a);
    return out;
  }
  // Offsets touched (read or written), in order.
  std::vector<uint32_t> Touched() {
    std::vector<uint32_t> out;
    for (const Access& a : Log()) out.push_back(a.offset);
    return out;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
  }
  uint64_t OutsideAccesses() const { return m_outside; }

 private:
  bool Inside(uint64_t offset) const { return offset % 4 == 0 && offset + 4 <= m_bytes; }

  std::mutex m_mutex;
  std::vector<uint32_t> m_words;
  uint64_t m_bytes;
  std::vector<Access> m_log;
  std::map<uint32_t, std::function<uint32_t(uint32_t)>> m_onRead;
  std::map<uint32_t, std::function<void(uint32_t, uint32_t)>> m_onWrite;
  std::map<uint32_t, std::function<void()>> m_afterRead;
  uint64_t m_outside = 0;
};

// An FPGA object of type T over a recording window, with a mutex of its own standing
// for the card's named FPGA mutex.
template <typename T>
struct FpgaOnWindow {
  FpgaOnWindow() : mutex(nxplat::CreateNamedMutex(UniqueName())), fpga(nullptr, nullptr) {
    HardwareTestAccess::FpgaLock(fpga) = mutex.get();
    fpga.SetRegisterWindow(&window);
  }
  static std::string UniqueName() {
    static int serial = 0;
    return "FpgaTestMutex_" + std::to_string(++serial);
  }

  RecordingWindow window;
  nxplat::UniqueHandle mutex;
  T fpga;
};

inline uint32_t Bit(uint32_t n) { return uint32_t(1) << n; }

}  // namespace fpgatest

// A plain byte store as a register window: the stand-in for card memory or a bridge's
// registers where a test needs no model behind it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "nxplatform/device_io.h"

namespace hwtest {

class MemoryWindow final : public nxplat::IoWindow {
 public:
  explicit MemoryWindow(uint64_t bytes) : m_bytes(bytes, 0) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool Read32(uint64_t offset, uint32_t* value) override {
    if (offset % 4 != 0 || !Inside(offset, 4)) return false;
    std::memcpy(value, &m_bytes[offset], 4);
    return true;
  }
  bool Write32(uint64_t offset, uint32_t value) override {
    if (offset % 4 != 0 || !Inside(offset, 4)) return false;
    std::memcpy(&m_bytes[offset], &value, 4);
    return true;
  }
  bool ReadBlock(uint64_t offset, void* destination, uint64_t bytes) override {
    if (!Inside(offset, bytes)) return false;
    std::memcpy(destination, &m_bytes[offset], bytes);
    return true;
  }
  bool WriteBlock(uint64_t offset, const void* source, uint64_t bytes) override {
    if (!Inside(offset, bytes)) return false;
    std::memcpy(&m_bytes[offset], source, bytes);
    return true;
  }
  uint8_t* Data() { return m_bytes.data(); }

 private:
  bool Inside(uint64_t offset, uint64_t bytes) const {
    return offset <= m_bytes.size() && bytes <= m_bytes.size() - offset;
  }

  std::vector<uint8_t> m_bytes;
};

}  // namespace hwtest

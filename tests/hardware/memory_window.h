// A plain byte store as a register window: the stand-in for card memory or a bridge's
// registers where a test needs no model behind it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "nxplatform/device_io.h"

namespace hwtest {

class MemoryWindow final : public nxplat::IoWindow {
 public:
  // Zeroed by the allocator: a large window's pages are only made when first touched,
  // so a card memory of 32 MiB costs a rig nothing it does not use.
  explicit MemoryWindow(uint64_t bytes)
      : m_size(bytes), m_bytes(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1))) {
    if (!m_bytes) throw std::bad_alloc();
  }
  uint64_t Size() const override { return m_size; }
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
  uint8_t* Data() { return m_bytes.get(); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  bool Inside(uint64_t offset, uint64_t bytes) const { return offset <= m_size && bytes <= m_size - offset; }

  uint64_t m_size;
  std::unique_ptr<uint8_t[], Free> m_bytes;
};

}  // namespace hwtest

// Where a card's configuration flash keeps its cells between runs, like real
// non-volatile memory: one file per card and part ("epcs<density>-card<n>.bin" in the
// folder given), so a change of the fitted part never overwrites another part's
// contents. The cells in use live in the card's shared state; they are loaded at
// power-on and every programmed or erased range is written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nxsim {

class EpcsFlashStore {
 public:
  static std::string FileName(uint32_t cardNumber, uint32_t densityMbit);

  // Fills the device's cells from its file; cells the file does not hold (no file yet,
  // or a short one) read erased (0xFF). False when the file exists but cannot be read.
  static bool Load(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit,
                   uint8_t* cells, size_t cellBytes);
  // Writes cells [begin, end) through to the file, creating it (erased, full size, owner
  // only) when missing. False when it cannot be written.
  static bool Store(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit,
                    const uint8_t* cells, uint32_t begin, uint32_t end);
};

}  // namespace nxsim

// The cells of a card's configuration flash, kept in a file like real non-volatile
// memory: mapped shared, so every process using the card sees one flash and what is
// programmed outlives the processes. One file per card and density
// ("epcs<density>-card<n>.bin" in the folder given), so a change of the fitted part
// never overwrites another part's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nx4ksim {

class EpcsFlashCells {
 public:
  EpcsFlashCells() = default;
  ~EpcsFlashCells();
  EpcsFlashCells(const EpcsFlashCells&) = delete;
  EpcsFlashCells& operator=(const EpcsFlashCells&) = delete;

  static std::string FileName(uint32_t cardNumber, uint32_t densityMbit);

  // Maps the cells of the card's flash of the density, creating them erased (0xFF)
  // when the file is new. False (nothing mapped) for no device or when the file cannot
  // be made or mapped; an absent device needs no cells.
  bool Open(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit);
  void Close();

  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace nx4ksim

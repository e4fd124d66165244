// Where a card's configuration flash keeps its cells between runs, like real
// non-volatile memory: one file per card and part ("epcs<density>-card<n>.bin" in an
// open folder, the namespace root, whose path the platform judges), so a change of the
// fitted part never overwrites another part's contents. The cells in use live in the
// card's shared state; they are loaded at power-on, and every page program or bulk
// erase is written to the file before the cells change (a change the file cannot take
// does not happen).
//
// The file is opened without waiting and never through a symbolic link, and must be a
// regular file of this user: anything else in its place is refused, not read or
// written through. The folder arguments are descriptors of open folders; -1 (a folder
// that could not be opened) fails every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nxsim {

class EpcsFlashStore {
 public:
  static std::string FileName(uint32_t cardNumber, uint32_t densityMbit);

  // Fills the device's cells from its file; cells the file does not hold (no file yet,
  // or a short one) read erased (0xFF). False when the file exists but cannot be read
  // (the cells then read erased); `why` says why.
  static bool Load(int folderFd, uint32_t cardNumber, uint32_t densityMbit, uint8_t* cells, size_t cellBytes,
                   std::string* why = nullptr);
  // Writes `count` bytes at `offset` into the file, creating it (erased, full size,
  // owner only) when missing. False when they cannot be written.
  static bool Program(int folderFd, uint32_t cardNumber, uint32_t densityMbit, uint32_t offset, const uint8_t* bytes,
                      uint32_t count, std::string* why = nullptr);
  // Sets every byte of the file to 0xFF (creating it when missing).
  static bool Erase(int folderFd, uint32_t cardNumber, uint32_t densityMbit, std::string* why = nullptr);
};

}  // namespace nxsim

// Where a card's settings EEPROM keeps its bytes between runs, like the real part: one
// file per card ("eeprom-card<n>.bin", 256 bytes) in an open folder (the namespace root,
// whose path the platform judges). The bytes in use live in the card's shared state;
// they are loaded at power-on and every write is written to the file before the part
// acknowledges it, so settings survive restarts and every process sees the same ones.
//
// The file is opened without waiting and never through a symbolic link, and must be a
// regular file of this user: anything else in its place is refused, not read. Nothing
// is made but the file: no folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nxsim {

// Opens the folder of the EEPROM files for one load or save: a descriptor the caller
// closes, or -1 (errno set).
using FolderOpener = std::function<int()>;

// The folder arguments are descriptors of open folders; -1 (a folder that could not be
// opened) fails every call.
class EepromStore {
 public:
  enum class LoadResult { Loaded, Missing, Failed };

  static std::string FileName(uint32_t cardNumber);

  // Fills the 256 cells from the card's file. A short file leaves the rest 0xFF and a
  // longer one is read only as far as 256 bytes. Missing: no file, cells untouched.
  // Failed: the file exists but is refused (see above) or cannot be read; cells
  // untouched, `why` says why.
  static LoadResult Load(int folderFd, uint32_t cardNumber, uint8_t* cells, std::string* why = nullptr);

  // Replaces the card's file with the 256 cells (written aside as
  // "<file>.new.<pid>", then renamed, so that a process killed in the middle never
  // leaves a torn file). False when it cannot be written.
  static bool Store(int folderFd, uint32_t cardNumber, const uint8_t* cells, std::string* why = nullptr);

  // Removes what saves of processes that no longer run left aside; their count.
  static int RemoveLeftovers(int folderFd, uint32_t cardNumber);
};

}  // namespace nxsim

/*
 * Keeps a card's 256 EEPROM cells in one file per card, inside a folder the caller passes as an
 * open descriptor. Load reads into a scratch buffer and copies it to the cells only when the whole
 * read succeeds, so a failure leaves the cells as they were. Store writes a temporary file named
 * after the card's file plus ".new." and the process id, then renames it over the file.
 * RemoveLeftovers deletes such temporaries whose process id no longer names a running process;
 * FileName gives all three the same name, so they agree on that prefix.
 */
#include "EepromStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nxplatform/files.h>

#include "ChipState.h"

namespace nxsim {
namespace {

constexpr unsigned kOwnFile = nxplat::kFileNoFollow | nxplat::kFileOwnOnly;
constexpr char kAside[] = ".new.";
constexpr char kNoFolder[] = "has no folder (it could not be opened)";

void Tell(std::string* why, const std::string& text) {
  if (why) *why = text;
}

}  // namespace

std::string EepromStore::FileName(uint32_t cardNumber) { return "eeprom-card" + std::to_string(cardNumber) + ".bin"; }

EepromStore::LoadResult EepromStore::Load(int folderFd, uint32_t cardNumber, uint8_t* cells, std::string* why) {
  if (!cells) return LoadResult::Failed;
  if (folderFd < 0) {
    Tell(why, kNoFolder);
    return LoadResult::Failed;
  }
  const int fd = nxplat::OpenRegularFileAt(folderFd, FileName(cardNumber), O_RDONLY, kOwnFile, 0, why);
  // Only an errno of ENOENT counts as no file; any other failure of the open is reported as
  // Failed.
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
  uint8_t buffer[kEepromBytes];
  // With a 100-byte file, bytes 0-99 come from the file and 100-255 keep this 0xFF.
  std::memset(buffer, 0xFF, sizeof buffer);
  bool ok = true;
  size_t done = 0;
  while (done < sizeof buffer) {
    // Each read asks only for what is missing below 256 bytes, so bytes past 256 in a longer file
    // are never read.
    const ssize_t r = pread(fd, buffer + done, sizeof buffer - done, off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Tell(why, std::string("cannot be read: ") + std::strerror(errno));
      ok = false;
    }
    if (r <= 0) break;  // a short file: the rest stays 0xFF
    done += size_t(r);
  }
  close(fd);
  if (!ok) return LoadResult::Failed;
  std::memcpy(cells, buffer, sizeof buffer);
  return LoadResult::Loaded;
}

bool EepromStore::Store(int folderFd, uint32_t cardNumber, const uint8_t* cells, std::string* why) {
  if (!cells) return false;
  if (folderFd < 0) {
    Tell(why, kNoFolder);
    return false;
  }
  const std::string name = FileName(cardNumber);
  // For card 0 in process 1234 this is "eeprom-card0.bin.new.1234".
  const std::string temp = name + kAside + std::to_string(getpid());
  const int fd = nxplat::OpenRegularFileAt(folderFd, temp, O_WRONLY | O_CREAT | O_TRUNC, kOwnFile, 0600, why);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < kEepromBytes) {
    const ssize_t w = write(fd, cells + done, kEepromBytes - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += size_t(w);
  }
  if (close(fd) != 0) ok = false;
  // A write that returned 0 may leave errno at zero, so ENOSPC is named in that case.
  if (!ok) Tell(why, std::string("cannot be written: ") + std::strerror(errno ? errno : ENOSPC));
  // The rename is reached only after a full write and a successful close, so the card's file is
  // swapped whole or not at all.
  if (ok && renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) {
    Tell(why, std::string("cannot be replaced: ") + std::strerror(errno));
    ok = false;
  }
  if (!ok) unlinkat(folderFd, temp.c_str(), 0);
  return ok;
}

int EepromStore::RemoveLeftovers(int folderFd, uint32_t cardNumber) {
  const std::string prefix = FileName(cardNumber) + kAside;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a second descriptor
  // of the folder is opened and the caller's stays open.
  const int listFd = folderFd < 0 ? -1 : openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine decimal digits, so the value always fits strtol's long without overflow.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    // Only ESRCH, no such process, lets a file go; the own process id, a live process or any other
    // kill error such as EPERM keeps it.
    if (pid <= 0 || pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // its saver may run
    if (unlinkat(folderFd, name.c_str(), 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace nxsim

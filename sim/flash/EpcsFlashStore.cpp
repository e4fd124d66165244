/*
 * Keeps each card's EPCS cells in one file per card and density inside a folder given as a
 * descriptor. Load fills a cell block from that file, treating a missing file or a short tail as
 * erased (0xFF). Program and Erase first open the file for writing and pad it with 0xFF up to the
 * device size, then write and close it. Each failure returns false and, when asked, puts a reason
 * in why.
 */
#include "EpcsFlashStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nxplatform/files.h>

#include "EpcsFlash.h"

namespace nxsim {
namespace {

constexpr unsigned kOwnFile = nxplat::kFileNoFollow | nxplat::kFileOwnOnly;

// Callers may pass null for why, and the text is then dropped.
void Tell(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// The part's file in the folder; -1 with errno set when it cannot be had.
int OpenCellFile(int folderFd, uint32_t cardNumber, uint32_t densityMbit, int flags, std::string* why) {
  if (folderFd < 0) {
    Tell(why, "has no folder (it could not be opened)");
    errno = EBADF;
    return -1;
  }
  return nxplat::OpenRegularFileAt(folderFd, EpcsFlashStore::FileName(cardNumber, densityMbit), flags, kOwnFile, 0600,
                                   why);
}

// Retries after EINTR and resumes after short writes; a write of zero bytes counts as failure so
// the loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t w = pwrite(fd, data, bytes, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    bytes -= size_t(w);
    offset += w;
  }
  return true;
}

// Writes 0xFF over [from, to) in 64 KiB blocks; for an EPCS16, from 0 to 2 MiB takes 32 writes.
bool FillErased(int fd, off_t from, off_t to) {
  std::vector<uint8_t> block(64 * 1024, 0xFF);
  while (from < to) {
    const size_t n = size_t(std::min<off_t>(to - from, off_t(block.size())));
    if (!WriteAll(fd, block.data(), n, from)) return false;
    from += off_t(n);
  }
  return true;
}

// The part's file for writing, covering the whole part (erased where it was short);
// -1 when it cannot be had.
int OpenForWriting(int folderFd, uint32_t cardNumber, uint32_t densityMbit, std::string* why) {
  const uint32_t bytes = EpcsDeviceBytes(densityMbit);
  const int fd = OpenCellFile(folderFd, cardNumber, densityMbit, O_RDWR | O_CREAT, why);
  if (fd < 0) return -1;
  struct stat st {};
  // The file is only ever extended here, never truncated, so a longer file keeps its tail.
  if (fstat(fd, &st) != 0 || (st.st_size < off_t(bytes) && !FillErased(fd, st.st_size, bytes))) {
    Tell(why, std::string("cannot be extended: ") + std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Closes fd on every path; a close error turns a good write into failure, while a failed write
// reports errno from before close.
bool Finish(int fd, bool written, std::string* why) {
  if (!written) Tell(why, std::string("cannot be written: ") + std::strerror(errno));
  if (close(fd) != 0 && written) {
    Tell(why, std::string("cannot be written: ") + std::strerror(errno));
    return false;
  }
  return written;
}

}  // namespace

std::string EpcsFlashStore::FileName(uint32_t cardNumber, uint32_t densityMbit) {
  return "epcs" + std::to_string(densityMbit) + "-card" + std::to_string(cardNumber) + ".bin";
}

bool EpcsFlashStore::Load(int folderFd, uint32_t cardNumber, uint32_t densityMbit, uint8_t* cells, size_t cellBytes,
                          std::string* why) {
  // Reads at most the smaller of device and block; an EPCS4 gives 4 << 17 = 524288 bytes.
  const size_t bytes = std::min<size_t>(EpcsDeviceBytes(densityMbit), cellBytes);
  if (!cells || bytes == 0) return false;
  std::memset(cells, 0xFF, bytes);
  const int fd = OpenCellFile(folderFd, cardNumber, densityMbit, O_RDONLY, why);
  // Any other open failure returns false with the cells left erased.
  if (fd < 0) return errno == ENOENT;  // never programmed: erased
  bool ok = true;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t r = pread(fd, cells + done, bytes - done, off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Tell(why, std::string("cannot be read: ") + std::strerror(errno));
      ok = false;
    }
    if (r <= 0) break;  // a short file: the rest stays erased
    done += size_t(r);
  }
  close(fd);
  // A read error leaves the cells wholly erased rather than half loaded.
  if (!ok) std::memset(cells, 0xFF, bytes);
  return ok;
}

bool EpcsFlashStore::Program(int folderFd, uint32_t cardNumber, uint32_t densityMbit, uint32_t offset,
                             const uint8_t* bytes, uint32_t count, std::string* why) {
  const uint32_t size = EpcsDeviceBytes(densityMbit);
  // Written as count > size - offset so that offset + count cannot overflow.
  if (!bytes || size == 0 || offset > size || count > size - offset) return false;
  const int fd = OpenForWriting(folderFd, cardNumber, densityMbit, why);
  if (fd < 0) return false;
  return Finish(fd, WriteAll(fd, bytes, count, offset), why);
}

bool EpcsFlashStore::Erase(int folderFd, uint32_t cardNumber, uint32_t densityMbit, std::string* why) {
  const uint32_t size = EpcsDeviceBytes(densityMbit);
  if (size == 0) return false;
  const int fd = OpenForWriting(folderFd, cardNumber, densityMbit, why);
  if (fd < 0) return false;
  return Finish(fd, FillErased(fd, 0, size), why);
}

}  // namespace nxsim

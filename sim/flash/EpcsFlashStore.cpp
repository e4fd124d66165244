#include "EpcsFlashStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "EpcsFlash.h"

namespace nxsim {
namespace {

std::string PathOf(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit) {
  return folder + "/" + EpcsFlashStore::FileName(cardNumber, densityMbit);
}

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

bool FillErased(int fd, off_t from, off_t to) {
  std::vector<uint8_t> block(64 * 1024, 0xFF);
  while (from < to) {
    const size_t n = size_t(std::min<off_t>(to - from, off_t(block.size())));
    if (!WriteAll(fd, block.data(), n, from)) return false;
    from += off_t(n);
  }
  return true;
}

}  // namespace

std::string EpcsFlashStore::FileName(uint32_t cardNumber, uint32_t densityMbit) {
  return "epcs" + std::to_string(densityMbit) + "-card" + std::to_string(cardNumber) + ".bin";
}

bool EpcsFlashStore::Load(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit,
                          uint8_t* cells, size_t cellBytes) {
  const size_t bytes = std::min<size_t>(EpcsDeviceBytes(densityMbit), cellBytes);
  if (!cells || bytes == 0) return false;
  std::memset(cells, 0xFF, bytes);
  const int fd = open(PathOf(folder, cardNumber, densityMbit).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;  // never programmed: erased
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t done = 0;
  while (ok && done < bytes) {
    const ssize_t r = pread(fd, cells + done, bytes - done, off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;  // a short file: the rest stays erased
    done += size_t(r);
  }
  close(fd);
  if (!ok) std::memset(cells, 0xFF, bytes);
  return ok;
}

bool EpcsFlashStore::Store(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit,
                           const uint8_t* cells, uint32_t begin, uint32_t end) {
  const uint32_t bytes = EpcsDeviceBytes(densityMbit);
  if (!cells || bytes == 0 || begin > end || end > bytes) return false;
  const int fd = open(PathOf(folder, cardNumber, densityMbit).c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The file always covers the whole part, so that a later load finds every cell.
  if (ok && st.st_size < off_t(bytes)) ok = FillErased(fd, st.st_size, bytes);
  if (ok && end > begin) ok = WriteAll(fd, cells + begin, end - begin, begin);
  close(fd);
  return ok;
}

}  // namespace nxsim

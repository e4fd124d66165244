#include "EpcsFlashCells.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "EpcsFlash.h"

namespace nx4ksim {
namespace {

// Writes erased cells (0xFF) from offset `from` up to `to`.
bool FillErased(int fd, off_t from, off_t to) {
  std::vector<uint8_t> block(64 * 1024, 0xFF);
  while (from < to) {
    const size_t n = static_cast<size_t>(std::min<off_t>(to - from, off_t(block.size())));
    const ssize_t w = pwrite(fd, block.data(), n, from);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    from += w;
  }
  return true;
}

// A new file appears whole: written under a private name, then linked into place. A
// process that loses the race uses the winner's file.
int CreateErased(const std::string& path, off_t bytes) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".new-%ld-%p", long(getpid()), static_cast<void*>(&suffix));
  const std::string temp = path + suffix;
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool filled = FillErased(fd, 0, bytes);
  const bool linked = filled && link(temp.c_str(), path.c_str()) == 0;
  unlink(temp.c_str());
  if (linked) return fd;
  close(fd);
  if (!filled) return -1;
  return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

EpcsFlashCells::~EpcsFlashCells() { Close(); }

std::string EpcsFlashCells::FileName(uint32_t cardNumber, uint32_t densityMbit) {
  return "epcs" + std::to_string(densityMbit) + "-card" + std::to_string(cardNumber) + ".bin";
}

bool EpcsFlashCells::Open(const std::string& folder, uint32_t cardNumber, uint32_t densityMbit) {
  Close();
  const uint32_t bytes = EpcsDeviceBytes(densityMbit);
  if (bytes == 0 || folder.empty()) return false;
  const std::string path = folder + "/" + FileName(cardNumber, densityMbit);

  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = CreateErased(path, bytes);
  if (fd < 0) return false;

  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A file shorter than the part (cut off by hand, say) keeps what it holds and gets
  // erased cells for the rest.
  if (ok && st.st_size < off_t(bytes)) ok = FillErased(fd, st.st_size, bytes);
  void* view = ok ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (view == MAP_FAILED) return false;
  m_data = static_cast<uint8_t*>(view);
  m_size = bytes;
  return true;
}

void EpcsFlashCells::Close() {
  if (m_data) munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

}  // namespace nx4ksim

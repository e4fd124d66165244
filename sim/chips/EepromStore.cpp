#include "EepromStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ChipState.h"

namespace nxsim {
namespace {

bool MakeFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string EepromStore::FileName(uint32_t cardNumber) {
  return "eeprom-card" + std::to_string(cardNumber) + ".bin";
}

EepromStore::LoadResult EepromStore::Load(const std::string& folder, uint32_t cardNumber, uint8_t* cells) {
  if (!cells) return LoadResult::Failed;
  const std::string path = folder + "/" + FileName(cardNumber);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
  uint8_t buffer[kEepromBytes];
  std::memset(buffer, 0xFF, sizeof buffer);
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t done = 0;
  while (ok && done < sizeof buffer) {
    const ssize_t r = pread(fd, buffer + done, sizeof buffer - done, off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;  // a short file: the rest stays 0xFF
    done += size_t(r);
  }
  close(fd);
  if (!ok) return LoadResult::Failed;
  std::memcpy(cells, buffer, sizeof buffer);
  return LoadResult::Loaded;
}

bool EepromStore::Store(const std::string& folder, uint32_t cardNumber, const uint8_t* cells) {
  if (!cells || !MakeFolder(folder)) return false;
  const std::string path = folder + "/" + FileName(cardNumber);
  const std::string temp = path + ".new." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace nxsim

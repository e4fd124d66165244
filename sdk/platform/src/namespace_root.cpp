#include "namespace_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nxplatform/kernel_objects.h"
#include "nxplatform/system.h"

namespace nxplat {

std::string NamespaceRoot() {
  std::string root;
  if (auto setting = GetSetting("NX4K_NAMESPACE"); setting && !setting->empty()) {
    root = *setting;
  } else {
    root = "/dev/shm/nx4400io-" + std::to_string(geteuid());
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Missing folders are made 0700; whether the root may be used is checked at each use.
  CreateDirectories(root);
  return root;
}

namespace detail {
namespace {

// Serialises the threads of this process; flock on the guard file then serialises the
// processes (a second open file description of the guard would conflict anyway, but
// the process lock also guards the process-local registry of open objects).
std::mutex g_namespaceMutex;

constexpr char kGuardName[] = ".guard";  // object file names never start with '.'

int OpenRootDir(const std::string& root) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    DebugOutput("nxplat: namespace root " + root + " cannot be opened (missing, or a symlink): " +
                std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    DebugOutput("nxplat: namespace root " + root + " is not a folder owned by this user; refused");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

NamespaceLock::NamespaceLock(const std::string& root) : m_local(g_namespaceMutex) {
  m_rootFd = OpenRootDir(root);
  if (m_rootFd < 0) return;
  const int fd = OpenObjectFile(m_rootFd, kGuardName, true);
  if (fd < 0) {
    DebugOutput("nxplat: guard file in " + root + " cannot be opened: " + std::strerror(errno));
    return;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    DebugOutput("nxplat: guard file in " + root + " cannot be locked: " + std::strerror(errno));
    close(fd);
    return;
  }
  m_guardFd = fd;
}

NamespaceLock::~NamespaceLock() {
  if (m_guardFd >= 0) close(m_guardFd);  // releases the flock
  if (m_rootFd >= 0) close(m_rootFd);
}

int OpenObjectFile(int rootFd, const std::string& fileName, bool create) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (create) flags |= O_CREAT;
  int fd;
  do {
    fd = openat(rootFd, fileName.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    DebugOutput("nxplat: object file " + fileName + " is not a regular file owned by this user; refused");
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool FileIdentity(int fd, dev_t* dev, ino_t* ino, off_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  if (size) *size = st.st_size;
  return true;
}

}  // namespace detail
}  // namespace nxplat

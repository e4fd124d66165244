#include "namespace_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "nxplatform/files.h"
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

// A root that others may change is refused, as ssh refuses such a folder: whoever can
// write it can plant, swap or delete the files that stand for our objects. Said once
// per root on standard error (whatever NX4K_DEBUG_OUTPUT says): every create and open
// fails until it is mended, and nothing else would tell why.
void ReportRefusedRoot(const std::string& root, const std::string& why) {
  static std::mutex reportedMutex;
  static auto& reported = *new std::set<std::string>();  // never destroyed
  std::lock_guard<std::mutex> lock(reportedMutex);
  if (!reported.insert(root).second) return;
  std::fprintf(stderr,
               "nx4400io: the namespace root %s %s; named mutexes, events and mappings are refused "
               "(it must be a folder of this user that nobody else may write, mode 0700)\n",
               root.c_str(), why.c_str());
}

int OpenRootDir(const std::string& root) {
  std::string why;
  const int fd = OpenPrivateFolder(root, &why);
  if (fd < 0) {
    DebugOutput("nxplat: namespace root " + root + " " + why + "; refused");
    if (errno == EPERM) ReportRefusedRoot(root, why);
  }
  return fd;
}

}  // namespace

std::mutex& NamespaceProcessMutex() { return g_namespaceMutex; }

NamespaceLock::NamespaceLock(const std::string& root) : m_local(g_namespaceMutex) { TakeGuard(root); }

NamespaceLock::NamespaceLock(const std::string& root, std::defer_lock_t) { TakeGuard(root); }

void NamespaceLock::TakeGuard(const std::string& root) {
  m_root = root;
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
  std::string why;
  const int fd = OpenRegularFileAt(rootFd, fileName, O_RDWR | (create ? O_CREAT : 0), kFileNoFollow | kFileOwnOnly,
                                   0600, &why);
  if (fd < 0 && errno != ENOENT) {
    const int err = errno;
    DebugOutput("nxplat: object file " + fileName + " " + why + "; refused");
    errno = err;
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

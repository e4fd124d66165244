#include "namespace_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "nxplatform/files.h"
#include "nxplatform/kernel_objects.h"
#include "nxplatform/system.h"

namespace nxplat {

namespace {

// The user's runtime folder when it is one (an absolute path to a folder of this user
// that only this user may enter, as the session manager makes it): nobody else can take
// a name in it before us. Else the fixed name in /dev/shm, which another user could.
std::string DefaultRoot() {
  if (auto runtime = GetSetting("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    struct stat st {};
    if (lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 07777) == 0700) {
      std::string root = *runtime;
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      return (root == "/" ? "" : root) + "/nx4400io";
    }
  }
  return "/dev/shm/nx4400io-" + std::to_string(geteuid());
}

}  // namespace

std::string NamespaceRoot() {
  std::string root;
  if (auto setting = GetSetting("NX4K_NAMESPACE"); setting && !setting->empty()) {
    root = *setting;
  } else {
    root = DefaultRoot();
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
void ReportRefusedRoot(const std::string& root, const std::string& why, int err) {
  if (err == EMFILE || err == ENFILE || err == ENOMEM) return;  // not the root's fault
  static std::mutex reportedMutex;
  static auto& reported = *new std::set<std::string>();  // never destroyed
  std::lock_guard<std::mutex> lock(reportedMutex);
  if (!reported.insert(root).second) return;
  std::fprintf(stderr,
               "nx4400io: the namespace root %s %s; named mutexes, events and mappings are refused "
               "(it must be a folder of this user that nobody else may write, mode 0700, in folders that only this "
               "user or root may change)\n",
               root.c_str(), why.c_str());
}

// Whether the folders above the root are safe, as ssh asks of a key file's folders: each
// one belongs to this user or root and nobody else may write it, but for a sticky folder
// (like /tmp) whose entry on the way belongs to this user or root, which nobody else may
// rename or remove there. The path to open the root by (its folders resolved, so that a
// link on the way that someone else could turn elsewhere is not followed again), or ""
// with errno set and `why` holding the reason.
std::string CheckedRootPath(const std::string& root, std::string* why) {
  const size_t slash = root.find_last_of('/');
  const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
  char* real = realpath(parent.c_str(), nullptr);
  if (!real) {
    const int err = errno;
    *why = "lies in " + parent + ", which cannot be resolved: " + std::strerror(err);
    errno = err;
    return {};
  }
  const std::string folder = real;
  std::free(real);
  const std::string resolved = (folder == "/" ? "" : folder) + "/" + name;
  const uid_t me = geteuid();
  // Each folder from "/" down to the root's parent, with the entry in it on the way.
  for (size_t end = 0; end < resolved.size();) {
    const size_t next = resolved.find('/', end + 1);
    const std::string dir = end == 0 ? "/" : resolved.substr(0, end);
    const std::string entry = resolved.substr(0, next == std::string::npos ? resolved.size() : next);
    end = next == std::string::npos ? resolved.size() : next;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = "lies in " + dir + ", which cannot be examined";
      errno = EPERM;
      return {};
    }
    if (st.st_uid != me && st.st_uid != 0) {
      *why = "lies in " + dir + ", which belongs to user " + std::to_string(st.st_uid);
      errno = EPERM;
      return {};
    }
    if (!(st.st_mode & (S_IWGRP | S_IWOTH))) continue;
    struct stat es {};
    const bool entryKept =
        (st.st_mode & S_ISVTX) && lstat(entry.c_str(), &es) == 0 && (es.st_uid == me || es.st_uid == 0);
    if (!entryKept) {
      *why = "lies in " + dir + ", which others may write (mode " + Octal(st.st_mode) + ")";
      errno = EPERM;
      return {};
    }
  }
  return resolved;
}

// Roots whose folders passed, by the path given: only this user or root can change them.
std::map<std::string, std::string>& CheckedRoots() {
  static auto& checked = *new std::map<std::string, std::string>();  // never destroyed
  return checked;
}
std::mutex g_checkedRootsMutex;

int OpenRootDir(const std::string& root) {
  std::string why;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_checkedRootsMutex);
    if (auto it = CheckedRoots().find(root); it != CheckedRoots().end()) path = it->second;
  }
  if (path.empty()) {
    path = CheckedRootPath(root, &why);
    if (!path.empty()) {
      std::lock_guard<std::mutex> lock(g_checkedRootsMutex);
      CheckedRoots()[root] = path;
    }
  }
  const int fd = path.empty() ? -1 : OpenPrivateFolder(path, &why);
  if (fd < 0) {
    const int err = errno;
    DebugOutput("nxplat: namespace root " + root + " " + why + "; refused");
    ReportRefusedRoot(root, why, err);
    errno = err;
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
  const int fd =
      OpenRegularFileAt(rootFd, fileName, O_RDWR | (create ? O_CREAT : 0), kFileNoFollow | kFileOwnOnly, 0600, &why);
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

#include "namespace_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "nxplatform/files.h"
#include "nxplatform/kernel_objects.h"
#include "nxplatform/system.h"

namespace nxplat {

namespace {

std::mutex g_defaultBaseMutex;
std::string g_defaultBase;  // "" but in tests: the folder that stands for "/"

// From the user id alone, so that every program of the user meets the others whatever
// its environment (a login session, cron, ssh without a session, a service): the user's
// runtime folder when it is one (a folder of this user that only this user may enter,
// as the session manager makes it, where nobody else can take a name before us), else
// the fixed name in /dev/shm, which another user could take first (the checks of the
// root then refuse it). The effective user id: the objects' files are its own.
std::string DefaultRoot() {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_defaultBaseMutex);
    base = g_defaultBase;
  }
  const uid_t me = geteuid();
  const std::string runtime = base + "/run/user/" + std::to_string(me);
  struct stat st {};
  if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me && (st.st_mode & 07777) == 0700)
    return runtime + "/nx4400io";
  return base + "/dev/shm/nx4400io-" + std::to_string(me);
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
  return root;
}

void SetDefaultRootBaseForTest(const std::string& base) {
  std::lock_guard<std::mutex> lock(g_defaultBaseMutex);
  g_defaultBase = base;
  while (!g_defaultBase.empty() && g_defaultBase.back() == '/') g_defaultBase.pop_back();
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

// The root's path as the walk finds it: the folders that exist, resolved (no symbolic
// link left in them but the root's own entry), and below them the folders to be made.
struct RootWalk {
  std::string existing;
  std::vector<std::string> missing;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// Puts the names of a path's entries (without empty ones and ".") in front of the
// names still to walk, or behind them.
void AddComponents(const std::string& path, std::deque<std::string>* pending, bool inFront) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending->insert(inFront ? pending->begin() : pending->end(), names.begin(), names.end());
}

const char* EntryKind(mode_t mode) { return S_ISLNK(mode) ? "symbolic link" : S_ISDIR(mode) ? "folder" : "file"; }

bool Refuse(std::string* why, const std::string& text, int err = EPERM) {
  *why = text;
  errno = err;
  return false;
}

// Walks the root's path from "/" one entry at a time and judges each entry as it stands
// (lstat), as ssh asks of a key file's folders: every folder on the way belongs to this
// user or root and nobody else may write it, but for a sticky folder (like /tmp) whose
// entry on the way belongs to this user or root, which nobody else may rename or remove
// there. A symbolic link on the way is such an entry itself; it is then followed, and
// the entries it leads through are judged too. The root's own entry is neither followed
// nor judged here: the open refuses a link or anything but a private folder of ours.
// Makes nothing. False with errno set and `why` naming the entry at fault.
bool WalkRoot(const std::string& root, RootWalk* walk, std::string* why) {
  std::deque<std::string> pending;
  if (root.empty() || root.front() != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
      const int err = errno;
      return Refuse(why, std::string("lies in a working folder that cannot be named: ") + std::strerror(err), err);
    }
    AddComponents(cwd, &pending, false);
    std::free(cwd);
  }
  AddComponents(root, &pending, false);
  const uid_t me = geteuid();
  std::string& dir = walk->existing;
  dir = "/";
  walk->missing.clear();
  struct stat folder {};
  if (lstat("/", &folder) != 0) return Refuse(why, "lies in /, which cannot be examined");
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (!walk->missing.empty()) {  // below a folder still to be made
      if (name == "..") walk->missing.pop_back();
      else walk->missing.push_back(name);
      continue;
    }
    if (name == "..") {  // the folder above one walked through was walked through
      dir = dir.substr(0, std::max<size_t>(dir.find_last_of('/'), 1));
      if (lstat(dir.c_str(), &folder) != 0) return Refuse(why, "lies in " + dir + ", which cannot be examined");
      continue;
    }
    if (folder.st_uid != me && folder.st_uid != 0)
      return Refuse(why, "lies in " + dir + ", which belongs to user " + std::to_string(folder.st_uid));
    const bool othersWrite = folder.st_mode & (S_IWGRP | S_IWOTH);
    if (othersWrite && !(folder.st_mode & S_ISVTX))
      return Refuse(why, "lies in " + dir + ", which others may write (mode " + Octal(folder.st_mode) + ")");
    const std::string path = JoinPath(dir, name);
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
      const int err = errno;
      if (err != ENOENT)
        return Refuse(why, "lies in " + dir + ", which cannot be examined: " + std::strerror(err), err);
      walk->missing.push_back(name);
      continue;
    }
    if (pending.empty()) {
      dir = path;
      break;
    }
    // In a sticky folder that others may write, an entry can be renamed or removed only
    // by its owner and root: someone else's could be turned elsewhere under us.
    if (othersWrite && entry.st_uid != me && entry.st_uid != 0)
      return Refuse(why, "goes through " + path + ", a " + EntryKind(entry.st_mode) + " of user " +
                             std::to_string(entry.st_uid) + " in a folder others may write");
    if (S_ISLNK(entry.st_mode)) {
      if (++links > 40) return Refuse(why, "goes through too many symbolic links", ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlink(path.c_str(), target.data(), target.size());
      if (n <= 0 || size_t(n) >= target.size())
        return Refuse(why, "goes through " + path + ", a symbolic link that cannot be read");
      target.resize(size_t(n));
      AddComponents(target, &pending, true);
      if (target.front() == '/') {
        dir = "/";
        if (lstat("/", &folder) != 0) return Refuse(why, "lies in /, which cannot be examined");
      }
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) return Refuse(why, "lies in " + path + ", which is not a folder", ENOTDIR);
    dir = path;
    folder = entry;
  }
  return true;
}

// Makes the walk's missing folders (0700) below its existing part, never through a
// symbolic link: each is opened as made. 0, or the errno of the first step that failed.
int MakeMissingFolders(const RootWalk& walk) {
  int fd = open(walk.existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  for (const std::string& name : walk.missing) {
    if (err != 0) break;
    if (mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
      err = errno;
      break;
    }
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) err = errno;
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
  return err;
}

// The path to open the root by, its folders resolved so that no link on the way is
// followed again (every entry on it is one that only this user or root can change), its
// missing folders made once everything on the way passed; or "" with errno set and
// `why` holding the reason.
std::string CheckedRootPath(const std::string& root, std::string* why) {
  RootWalk walk;
  if (!WalkRoot(root, &walk, why)) return {};
  if (walk.missing.empty()) return walk.existing;
  const int err = MakeMissingFolders(walk);
  // Made where someone else may have put something first (a sticky folder): judged
  // again as it now stands.
  if (!WalkRoot(root, &walk, why)) return {};
  if (!walk.missing.empty()) {
    Refuse(why, std::string("cannot be made: ") + std::strerror(err ? err : ENOENT), err ? err : ENOENT);
    return {};
  }
  return walk.existing;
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
  int fd = path.empty() ? -1 : OpenPrivateFolder(path, &why);
  if (fd < 0 && (path.empty() || errno == ENOENT)) {  // not checked yet, or removed since
    path = CheckedRootPath(root, &why);
    if (!path.empty()) {
      std::lock_guard<std::mutex> lock(g_checkedRootsMutex);
      CheckedRoots()[root] = path;
    }
    fd = path.empty() ? -1 : OpenPrivateFolder(path, &why);
  }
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

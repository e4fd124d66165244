#include "namespace_root.h"

#include <dirent.h>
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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "name_codec.h"
#include "nxplatform/files.h"
#include "nxplatform/kernel_objects.h"
#include "nxplatform/system.h"
#include "process_locks.h"

namespace nxplat {

namespace {

// Guarded by g_rootMutex: the process's root once its first use fixed it ("" before),
// and what tests set: the folder that stands for "/" ("" but in tests) and the pause
// point between a root's walk and the making of its folders. A fork holds it
// (process_locks.h).
std::mutex g_rootMutex;
// Never destroyed: the objects a process holds are let go at its exit, which walks the
// root after this file's other statics may be gone.
std::string& g_root = *new std::string();
std::string& g_defaultBase = *new std::string();
std::function<void()>& g_pauseBeforeMaking = *new std::function<void()>();

// The roots whose refusal was said, and their guard (a fork holds it too).
std::mutex g_reportedMutex;
auto& g_reported = *new std::set<std::string>();  // never destroyed

}  // namespace

// Fixed at the first use, so that a process never spreads its objects over two roots
// (the log line names the root it uses for good). The default follows from the
// effective user id alone (the objects' files are its own), one name that does not
// come and go with login sessions, so that every program of the user meets the others
// whatever its environment (a login session, cron, ssh without a session, a service).
// Another user could take that name first: the checks of the root then refuse it.
// A relative NX4K_NAMESPACE is fixed as the folder it names in the working folder of
// the first use, so a later chdir does not move it. While the working folder cannot be
// named nothing is fixed: every walk of the root then fails the same way, so no object
// is made before the root is fixed.
std::string NamespaceRoot() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  if (!g_root.empty()) return g_root;
  std::string root;
  if (auto setting = GetSetting("NX4K_NAMESPACE"); setting && !setting->empty()) {
    root = *setting;
  } else {
    root = g_defaultBase + "/dev/shm/nx4400io-" + std::to_string(geteuid());
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.front() != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return root;
    const std::string folder(cwd);
    std::free(cwd);
    root = folder + (folder == "/" ? "" : "/") + root;
  }
  g_root = root;
  return g_root;
}

int OpenNamespaceRootFolder() { return detail::OpenRootFolder(NamespaceRoot()); }

void SetDefaultRootBaseForTest(const std::string& base) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_defaultBase = base;
  while (!g_defaultBase.empty() && g_defaultBase.back() == '/') g_defaultBase.pop_back();
  g_root.clear();
}

void ForgetNamespaceRootForTest() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_root.clear();
}

void SetRootMakingPauseForTest(std::function<void()> pause) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_pauseBeforeMaking = std::move(pause);
}

namespace detail {

std::mutex& RootMutex() { return g_rootMutex; }
std::mutex& RefusedRootsMutex() { return g_reportedMutex; }

namespace {

// Guards the process-local registry of open objects, once the guard file's flock (each
// lock opens the guard anew, so the threads of one process exclude each other there
// too) serialises the processes.
std::mutex g_namespaceMutex;

// The guard descriptors open in this process; see LockGuardListForFork.
std::mutex g_guardListMutex;
auto& g_guardFds = *new std::vector<int>();  // never destroyed

constexpr char kGuardName[] = ".guard";      // object file names never start with '.'
constexpr char kMembersName[] = ".members";  // see JoinRoot
constexpr int kMaxLinks = 40;                // on one path, as the kernel allows

// A root that cannot be opened for want of descriptors or memory is not refused: the
// next try may open it.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// A root that others may change is refused, as ssh refuses such a folder: whoever can
// write it can plant, swap or delete the files that stand for our objects. Said once
// per root on standard error (whatever NX4K_DEBUG_OUTPUT says): every create and open
// fails until it is mended, and nothing else would tell why.
void ReportRefusedRoot(const std::string& root, const std::string& why, int err) {
  if (OutOfResources(err)) return;  // not the root's fault
  {
    // The line is said outside the lock: a fork holds it, and standard error may be a
    // pipe that another process is slow to read.
    std::lock_guard<std::mutex> lock(g_reportedMutex);
    if (!g_reported.insert(root).second) return;
  }
  SayOnStandardError("nx4400io: the namespace root " + root + " " + why +
                     "; named mutexes, events and mappings are refused (it must be a folder of this user that "
                     "nobody else may write, mode 0700, in folders that only this user or root may change)");
}

const char* EntryKind(mode_t mode) { return S_ISLNK(mode) ? "symbolic link" : S_ISDIR(mode) ? "folder" : "file"; }

// Whose entries only this user or root can change.
bool Trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Takes the next name off a path (empty ones and "." skipped); false when none is left.
bool NextName(std::string_view* rest, std::string_view* name) {
  while (!rest->empty()) {
    const size_t end = std::min(rest->find('/'), rest->size());
    *name = rest->substr(0, end);
    rest->remove_prefix(std::min(end + 1, rest->size()));
    if (!name->empty() && *name != ".") return true;
  }
  return false;
}

bool HasNames(std::string_view rest) {
  std::string_view name;
  return NextName(&rest, &name);
}

// The root's path walked from "/" one entry at a time, each entry opened without
// following it (O_PATH) and judged as what was opened, as ssh asks of a key file's
// folders: every folder on the way belongs to this user or root and nobody else may
// write it, but for a sticky folder (like /tmp) whose entry on the way belongs to this
// user or root, which nobody else may rename or remove there. A symbolic link on the
// way is such an entry itself; it is then read and followed from the folder holding it
// (or from "/"), ".." going back to the folder the walk came through. The root's own
// entry is not followed: it must be a folder of this user that nobody else may write.
// Missing folders are made (0700) only once everything that exists passed, each judged
// as opened after it was made, so that nothing is made in a folder someone else put
// there meanwhile. Every folder the walk stands in stays open until it ends.
class RootWalk {
 public:
  explicit RootWalk(std::string* why) : m_why(why) {}
  ~RootWalk() {
    for (const Folder& f : m_folders) close(f.fd);
  }
  RootWalk(const RootWalk&) = delete;
  RootWalk& operator=(const RootWalk&) = delete;

  // The root folder opened for reading, or -1 with errno set and `why` saying why.
  int Open(const std::string& root);

 private:
  struct Folder {
    int fd;
    struct stat st;
    size_t pathLength;  // of m_path when the walk stands in it
  };

  int Refuse(const std::string& text, int err = EPERM) {
    *m_why = text;
    errno = err;
    return -1;
  }
  std::string Here() const { return m_path.empty() ? "/" : m_path; }
  std::string PathOf(std::string_view name) const { return m_path + "/" + std::string(name); }
  // Whether the folder the walk stands in may hold an entry on the way.
  bool MayHoldEntries();
  enum class Step { Refused, Missing, Entered, Link };
  // Opens and judges the entry `name` of the folder the walk stands in: Entered when the
  // walk stands in it now; a symbolic link on the way (only where `followed` is given)
  // has its target put in *followed.
  Step Enter(std::string_view name, bool last, std::string* followed);
  Step Refusal(const std::string& text, int err = EPERM) {
    Refuse(text, err);
    return Step::Refused;
  }
  void Push(int fd, const struct stat& st, std::string_view name);
  void Back();

  std::string* m_why;
  std::vector<Folder> m_folders;  // from "/" to the folder the walk stands in
  std::string m_path;             // that folder's path as walked; "" for "/"
  int m_links = 0;
};

bool RootWalk::MayHoldEntries() {
  const struct stat& st = m_folders.back().st;
  if (!Trusted(st.st_uid)) {
    Refuse("lies in " + Here() + ", which belongs to user " + std::to_string(st.st_uid));
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    Refuse("lies in " + Here() + ", which others may write (mode " + Octal(st.st_mode) + ")");
    return false;
  }
  return true;
}

RootWalk::Step RootWalk::Enter(std::string_view name, bool last, std::string* followed) {
  if (!MayHoldEntries()) return Step::Refused;
  char entry[NAME_MAX + 1];
  if (name.size() > NAME_MAX) return Refusal("has an entry name too long: " + PathOf(name), ENAMETOOLONG);
  std::memcpy(entry, name.data(), name.size());
  entry[name.size()] = '\0';
  const int fd = openat(m_folders.back().fd, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Step::Missing;
    return Refusal("lies in " + Here() + ", which cannot be examined: " + std::strerror(err), err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return Refusal("goes through " + PathOf(name) + ", which cannot be examined: " + std::strerror(err), err);
  }
  if (S_ISLNK(st.st_mode) && last) {
    close(fd);
    return Refusal("is not a folder (or is a symbolic link), a symbolic link of user " + std::to_string(st.st_uid),
                   ELOOP);
  }
  // In a sticky folder that others may write, an entry can be renamed or removed only
  // by its owner and root: someone else's could be turned elsewhere under us. (The
  // root's own entry must be this user's anyway.)
  if (!last && (m_folders.back().st.st_mode & (S_IWGRP | S_IWOTH)) && !Trusted(st.st_uid)) {
    close(fd);
    return Refusal("goes through " + PathOf(name) + ", a " + EntryKind(st.st_mode) + " of user " +
                   std::to_string(st.st_uid) + " in a folder others may write");
  }
  if (S_ISLNK(st.st_mode)) {
    if (!followed) {
      close(fd);
      return Refusal("goes through " + PathOf(name) + ", a symbolic link where a folder was made", ELOOP);
    }
    if (++m_links > kMaxLinks) {
      close(fd);
      return Refusal("goes through " + PathOf(name) + ", a symbolic link beyond the " + std::to_string(kMaxLinks) +
                         " one path may go through",
                     ELOOP);
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(fd, "", target, sizeof target);
    close(fd);
    if (n <= 0 || size_t(n) >= sizeof target)
      return Refusal("goes through " + PathOf(name) + ", a symbolic link that cannot be read");
    followed->assign(target, size_t(n));
    return Step::Link;
  }
  if (!S_ISDIR(st.st_mode)) {
    close(fd);
    return Refusal(last ? "is not a folder" : "lies in " + PathOf(name) + ", which is not a folder", ENOTDIR);
  }
  Push(fd, st, name);
  return Step::Entered;
}

void RootWalk::Push(int fd, const struct stat& st, std::string_view name) {
  m_folders.push_back({fd, st, m_path.size()});
  if (!name.empty()) {
    m_path += '/';
    m_path += name;
  }
}

void RootWalk::Back() {
  if (m_folders.size() <= 1) return;  // ".." of "/" is "/"
  close(m_folders.back().fd);
  m_path.resize(m_folders.back().pathLength);
  m_folders.pop_back();
}

int RootWalk::Open(const std::string& root) {
  std::string pending;  // the names still to walk, once they are not the root's own text
  std::string_view rest = root;
  if (root.empty() || root.front() != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
      const int err = errno;
      return Refuse(std::string("lies in a working folder that cannot be named: ") + std::strerror(err), err);
    }
    pending = std::string(cwd) + "/" + root;
    std::free(cwd);
    rest = pending;
  }
  m_folders.reserve(16);
  m_path.reserve(rest.size() + 32);
  const int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (top < 0 || fstat(top, &st) != 0) {
    const int err = errno;
    if (top >= 0) close(top);
    return Refuse(std::string("lies in /, which cannot be examined: ") + std::strerror(err), err);
  }
  Push(top, st, {});

  // The folders still to be made, below the one the walk stands in (views into the
  // names' text, which no longer changes once a name is missing: no link is met then).
  std::vector<std::string_view> missing;
  std::string target;
  for (std::string_view name; NextName(&rest, &name);) {
    if (!missing.empty()) {
      if (name == "..") missing.pop_back();
      else missing.push_back(name);
      continue;
    }
    if (name == "..") {
      Back();
      continue;
    }
    switch (Enter(name, !HasNames(rest), &target)) {
      case Step::Refused: return -1;
      case Step::Missing: missing.push_back(name); break;
      case Step::Entered: break;
      case Step::Link: {  // the link's target comes before the names still to walk
        if (target.front() == '/') {
          while (m_folders.size() > 1) Back();
        }
        target += '/';
        target += rest;
        pending.swap(target);
        rest = pending;
        break;
      }
    }
  }

  if (!missing.empty()) {
    std::function<void()> pause;
    {
      std::lock_guard<std::mutex> lock(g_rootMutex);
      pause = g_pauseBeforeMaking;
    }
    if (pause) pause();
    for (size_t i = 0; i < missing.size(); ++i) {
      if (!MayHoldEntries()) return -1;
      const std::string name(missing[i]);
      if (mkdirat(m_folders.back().fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        return Refuse("cannot be made: " + PathOf(name) + ": " + std::strerror(err), err);
      }
      // Judged as it now stands: someone else may have made it first.
      const Step step = Enter(name, i + 1 == missing.size(), nullptr);
      if (step == Step::Refused) return -1;
      if (step == Step::Missing) return Refuse("cannot be made: " + PathOf(name) + " went as it was made", ENOENT);
    }
  }

  if (!IsPrivateFolder(m_folders.back().st, m_why)) {
    errno = EPERM;
    return -1;
  }
  const int fd = openat(m_folders.back().fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Refuse(std::string("cannot be opened: ") + std::strerror(err), err);
  }
  return fd;
}

// The roots this process has locked: the first lock of each removes what killed
// processes left there. Guarded by g_namespaceMutex.
std::set<std::string>& AttachedRoots() {
  static auto& roots = *new std::set<std::string>();  // never destroyed
  return roots;
}

bool AnyObjectFile(std::string_view fileName, std::string_view) { return IsObjectFileName(fileName); }

}  // namespace

int OpenRootFolder(const std::string& root) {
  std::string why;
  int fd;
  int err;
  {
    RootWalk walk(&why);
    fd = walk.Open(root);
    err = errno;  // before the walk closes its folders
  }
  if (fd < 0) {
    if (OutOfResources(err)) {
      DebugOutput("nxplat: namespace root " + root + " not opened now, for want of descriptors or memory (" + why +
                  "): a limit of this process or of the system, not the root's fault");
    } else {
      DebugOutput("nxplat: namespace root " + root + " " + why + "; refused");
    }
    ReportRefusedRoot(root, why, err);
    errno = err;
  }
  return fd;
}

std::mutex& NamespaceProcessMutex() { return g_namespaceMutex; }

namespace {

int OpenGuard(int rootFd) {
  std::lock_guard<std::mutex> list(g_guardListMutex);
  const int fd = OpenObjectFile(rootFd, kGuardName, true);
  if (fd >= 0) g_guardFds.push_back(fd);
  return fd;
}

void CloseGuard(int fd) {
  std::lock_guard<std::mutex> list(g_guardListMutex);
  std::erase(g_guardFds, fd);
  close(fd);  // releases the flock
}

}  // namespace

// ---- Who uses a root: one pid namespace ----------------------------------------------
//
// The named mutexes know their owner by thread id, and the simulated card its processes
// by process id: processes of two pid namespaces on one root would take each other's
// ids for their own. So every process that uses a root holds a record lock (fcntl,
// F_WRLCK) on one byte of the root's ".members" file: the byte at its own process id,
// as it sees itself. The kernel tells whoever asks (F_GETLK) a holder's process id as
// the asker sees it, 0 when it cannot see it at all: a holder whose byte is not the id
// we see it by lives in another pid namespace. This needs no /proc, and every process
// reaches the same verdict. Record locks belong to the process, not to its open file:
// a fork's child holds none of its parent's and joins on its own; the process's end
// lets go of its own. The file's descriptor stays open for the process's life (closing
// any descriptor of the file would let go of the lock).
namespace {

struct Membership {
  int fd = -1;
  pid_t pid = 0;  // the process id it holds its byte at; another after a fork
};
// Guarded by g_namespaceMutex (a fork holds it). Never destroyed.
std::map<std::string, Membership>& Memberships() {
  static auto& members = *new std::map<std::string, Membership>();
  return members;
}

enum class Join { Joined, Foreign, Failed };

// A holder of another pid namespace among the root's members: its own id (the byte it
// holds) and the id it has here (0: not seen from here). Nothing when there is none.
// False when the file system keeps no record locks.
bool FindForeignMember(int fd, std::optional<std::pair<off_t, pid_t>>* foreign) {
  // Each look finds one holder in a range (any of them), and the ranges on either side
  // of it are looked at next: one look per holder and one more per range left.
  std::vector<std::pair<off_t, off_t>> ranges{{0, 0}};  // [from, to); to 0: to the end
  while (!ranges.empty()) {
    const auto [from, to] = ranges.back();
    ranges.pop_back();
    struct flock look {};
    look.l_type = F_WRLCK;
    look.l_whence = SEEK_SET;
    look.l_start = from;
    look.l_len = to == 0 ? 0 : to - from;
    if (fcntl(fd, F_GETLK, &look) != 0) return false;
    if (look.l_type == F_UNLCK) continue;
    // Outside the range asked about: not record locks as they are specified.
    if (look.l_start < from || (to != 0 && look.l_start >= to)) {
      errno = EINVAL;
      return false;
    }
    if (look.l_len != 1 || off_t(look.l_pid) != look.l_start) {
      *foreign = std::make_pair(look.l_start, look.l_pid);
      return true;
    }
    // (An empty range is not looked at: its length 0 would mean "to the end".)
    if (look.l_start > from) ranges.emplace_back(from, look.l_start);
    if (to == 0 || look.l_start + 1 < to) ranges.emplace_back(look.l_start + 1, to);
  }
  return true;
}

// A record lock on the byte at `pid`; false when it cannot be had.
bool HoldByte(int fd, pid_t pid) {
  struct flock own {};
  own.l_type = F_WRLCK;
  own.l_whence = SEEK_SET;
  own.l_start = pid;
  own.l_len = 1;
  return fcntl(fd, F_SETLK, &own) == 0;
}

// Makes this process a member of the root, unless a member lives in another pid
// namespace. The caller holds the root's guard (nobody joins meanwhile) and
// g_namespaceMutex.
Join JoinRoot(const std::string& root, int rootFd) {
  Membership& m = Memberships()[root];
  const pid_t self = getpid();
  if (m.fd >= 0 && m.pid == self) return Join::Joined;
  if (m.fd < 0) {
    m.fd = OpenObjectFile(rootFd, kMembersName, true);
    if (m.fd < 0) return Join::Failed;  // said by the open
  }
  std::optional<std::pair<off_t, pid_t>> foreign;
  if (!FindForeignMember(m.fd, &foreign)) {
    // No record locks on this file system: nobody can be told apart; let in, as every
    // process there is.
    DebugOutput("nxplat: namespace root " + root + " keeps no record locks (" + std::strerror(errno) +
                "); its processes' pid namespaces are not compared");
    m.pid = self;
    return Join::Joined;
  }
  if (foreign) {
    const std::string there = std::to_string(foreign->first);
    const std::string here =
        foreign->second == 0 ? "cannot be seen from here" : "is process " + std::to_string(foreign->second) + " here";
    {
      std::lock_guard<std::mutex> lock(g_reportedMutex);
      if (!g_reported.insert("pid namespace " + root).second) return Join::Foreign;
    }
    SayOnStandardError("nx4400io: the namespace root " + root +
                       " is in use by processes of another pid namespace (its process " + there + " " + here +
                       "); named mutexes, events and mappings are refused until they have all ended (programs that "
                       "share a root must see each other's process ids)");
    return Join::Foreign;
  }
  if (!HoldByte(m.fd, self)) {
    DebugOutput("nxplat: namespace root " + root + ": its members file cannot be locked: " + std::strerror(errno));
    return Join::Failed;
  }
  m.pid = self;
  return Join::Joined;
}

}  // namespace

void JoinRootsInChild() {
  // A child whose parent it cannot see lives in a pid namespace below its parent's (made
  // for it by unshare or setns): it joins at its next use, as any newcomer. (Whether the
  // parent still holds its byte tells nothing: it may have ended before the child runs.)
  if (getppid() == 0) return;
  const pid_t self = getpid();
  for (auto& [root, m] : Memberships())
    if (m.fd >= 0 && m.pid != 0 && m.pid != self && HoldByte(m.fd, self)) m.pid = self;
}

void LockGuardListForFork() { g_guardListMutex.lock(); }
void UnlockGuardListAfterFork() { g_guardListMutex.unlock(); }

void CloseGuardsInChild() {
  for (int fd : g_guardFds) close(fd);
  g_guardFds.clear();
  g_guardListMutex.unlock();
}

NamespaceLock::NamespaceLock(const std::string& root) {
  TakeGuard(root);
  m_local = std::unique_lock<std::mutex>(g_namespaceMutex);
  // A process of another pid namespace than the root's users' touches nothing there.
  if (ok() && JoinRoot(root, m_rootFd) != Join::Joined) {
    CloseGuard(m_guardFd);
    m_guardFd = -1;
  }
  // What processes killed before they closed their objects left (their names may carry
  // a process id, so nobody creates them again) goes before this process makes its own.
  if (ok() && AttachedRoots().insert(root).second) RemoveUnheldObjectFiles(m_rootFd, AnyObjectFile, {});
}

void NamespaceLock::TakeGuard(const std::string& root) {
  m_root = root;
  m_rootFd = OpenRootFolder(root);
  if (m_rootFd < 0) return;
  const int fd = OpenGuard(m_rootFd);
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
    CloseGuard(fd);
    return;
  }
  m_guardFd = fd;
}

NamespaceLock::~NamespaceLock() {
  if (m_local.owns_lock()) m_local.unlock();
  if (m_guardFd >= 0) CloseGuard(m_guardFd);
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

bool RemoveIfSame(int rootFd, const std::string& fileName, dev_t dev, ino_t ino) {
  struct stat st {};
  return fstatat(rootFd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino &&
         unlinkat(rootFd, fileName.c_str(), 0) == 0;
}

size_t RemoveUnheldObjectFiles(int rootFd, bool (*chosen)(std::string_view fileName, std::string_view arg),
                               std::string_view arg) {
  const int listFd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (chosen(entry->d_name, arg)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  size_t removed = 0;
  for (const std::string& name : names) {
    const int fd = OpenObjectFile(rootFd, name, false);
    if (fd < 0) continue;
    dev_t dev = 0;
    ino_t ino = 0;
    if (FileIdentity(fd, &dev, &ino) && flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveIfSame(rootFd, name, dev, ino))
      ++removed;
    close(fd);
  }
  return removed;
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

// The folder that holds the named objects, and the guard that serialises every create,
// open and last close of a named object across threads and processes. Internal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "process_locks.h"

namespace nxplat::detail {

// Holds the root's guard file lock (flock, so a holder that dies releases it), then the
// process lock. While it is held, nobody else creates, opens or removes an object file
// under that root, and nobody converts a holder lock. The guard is waited for first,
// holding nothing of this process: a thread that waits for another process (one stopped
// while it holds the guard) holds up no fork of this one. The root's path is walked and
// judged afresh at every lock. The first lock of a root in a process removes the object
// files there that no live process holds (what killed processes left).
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& root);
  ~NamespaceLock();
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

  bool ok() const { return m_guardFd >= 0; }
  int rootFd() const { return m_rootFd; }
  const std::string& root() const { return m_root; }

 private:
  void TakeGuard(const std::string& root);

  DeferredLines m_lines;  // what is said while the lock is held is written after it
  std::string m_root;
  int m_rootFd = -1;
  int m_guardFd = -1;
  std::unique_lock<std::mutex> m_local;
};

// The process lock that NamespaceLock takes once it holds the guard.
std::mutex& NamespaceProcessMutex();

// The guards' descriptors the threads of this process have open. A fork holds the list
// (briefly: no holder of it waits); the child closes what its parent's threads had open,
// or their guard locks, shared with its copies, would last as long as the child.
void LockGuardListForFork();
void UnlockGuardListAfterFork();
void CloseGuardsInChild();  // and lets go of the list
// A child made by fork holds none of its parent's record locks: it takes its own on each
// root its parent uses before any of its code runs, unless it lives in a pid namespace
// its parent cannot be seen from (then it joins at its next use of the root). The
// namespace lock's process part is held, as by the fork.
void JoinRootsInChild();

// Opens the root folder (O_RDONLY, close-on-exec) after walking its path as it stands,
// making its missing folders once everything on the way passed; a refusal is said once
// per root on standard error. -1 with errno set.
int OpenRootFolder(const std::string& root);

// Opens an object file below the root: never through a symlink, close-on-exec, mode
// 0600 when it is created; refuses anything but a regular file owned by us.
// -1 with errno set on failure.
int OpenObjectFile(int rootFd, const std::string& fileName, bool create);

// Removes the root's entry `fileName` if it is still the file dev/ino; whether it did.
bool RemoveIfSame(int rootFd, const std::string& fileName, dev_t dev, ino_t ino);

// Removes the object files below the root whose names `chosen` picks and that no live
// process holds (a holder anywhere, this process included, keeps a shared lock on its
// file). The caller holds the root's guard. How many went.
size_t RemoveUnheldObjectFiles(int rootFd, bool (*chosen)(std::string_view fileName, std::string_view arg),
                               std::string_view arg);

// Whether a folder may serve as a root: a folder of this user that neither its group
// nor others may write. Otherwise `why` says what it is.
bool IsPrivateFolder(const struct stat& st, std::string* why);

// A file mode's permission bits as four octal digits, for the lines that refuse a file.
std::string Octal(unsigned mode);

// dev/ino of an open file; false when fstat fails.
bool FileIdentity(int fd, dev_t* dev, ino_t* ino, off_t* size = nullptr);

}  // namespace nxplat::detail

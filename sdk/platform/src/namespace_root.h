// The folder that holds the named objects, and the guard that serialises every create,
// open and last close of a named object across threads and processes. Internal.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace nxplat::detail {

// Holds the process lock and the root's guard file lock (flock, so a holder that dies
// releases it). While it is held, nobody else creates, opens or removes an object file
// under that root, and nobody converts a holder lock.
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& root);
  ~NamespaceLock();
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

  bool ok() const { return m_guardFd >= 0; }
  int rootFd() const { return m_rootFd; }

 private:
  std::unique_lock<std::mutex> m_local;
  int m_rootFd = -1;
  int m_guardFd = -1;
};

// Opens an object file below the root: never through a symlink, close-on-exec, mode
// 0600 when it is created; refuses anything but a regular file owned by us.
// -1 with errno set on failure.
int OpenObjectFile(int rootFd, const std::string& fileName, bool create);

// dev/ino of an open file; false when fstat fails.
bool FileIdentity(int fd, dev_t* dev, ino_t* ino, off_t* size = nullptr);

}  // namespace nxplat::detail

/*
 * Opens regular files and private folders, then checks with fstat what the descriptor actually
 * holds rather than trusting the path. On refusal it closes the descriptor, sets errno and, when
 * asked, writes a reason. OpenRegularFile goes through OpenRegularFileAt, which builds open flags
 * with Flags, turns open errors into text in Refused and checks the result in Accept.
 * OpenPrivateFolder relies on detail::IsPrivateFolder, which formats modes with Octal.
 */
#include "nxplatform/files.h"

#include "namespace_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nxplat {
namespace {

void Tell(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Checks what an open descriptor holds; closes it and sets errno when it is refused.
int Accept(int fd, unsigned rules, std::string* why) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first because close below may overwrite errno, and the caller must still see the fstat
    // failure.
    const int err = errno;
    Tell(why, std::string("cannot be examined: ") + std::strerror(err));
    close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    Tell(why, "is not a regular file");
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // The owner is compared with the effective user id, not the real one.
  if ((rules & kFileOwnOnly) && st.st_uid != geteuid()) {
    Tell(why, "belongs to user " + std::to_string(st.st_uid));
    close(fd);
    errno = EPERM;
    return -1;
  }
  // Opened without waiting; reads and writes of a regular file block as usual.
  const int fl = fcntl(fd, F_GETFL);
  // O_NONBLOCK was added only so the open itself cannot hang on a FIFO or device, and it is
  // cleared only once the file is known to be regular.
  if (fl >= 0 && (fl & O_NONBLOCK)) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int Flags(int flags, unsigned rules) {
  // O_NOCTTY keeps a terminal from becoming the controlling one, and O_NONBLOCK keeps open from
  // waiting for a FIFO's other end.
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (rules & kFileNoFollow) flags |= O_NOFOLLOW;
  return flags;
}

int Refused(int err, std::string* why) {
  // With O_NOFOLLOW, a symbolic link as the last component fails with ELOOP.
  if (err == ELOOP) {
    Tell(why, "is a symbolic link");
  } else if (err == ENXIO) {
    Tell(why, "is a FIFO or device with nobody at the other end");
  } else {
    Tell(why, std::string("cannot be opened: ") + std::strerror(err));
  }
  errno = err;
  return -1;
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, unsigned rules, unsigned mode, std::string* why) {
  return OpenRegularFileAt(AT_FDCWD, path, flags, rules, mode, why);
}

int OpenRegularFileAt(int folderFd, const std::string& name, int flags, unsigned rules, unsigned mode,
                      std::string* why) {
  int fd;
  do {
    fd = openat(folderFd, name.c_str(), Flags(flags, rules), mode_t(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Refused(errno, why);
  return Accept(fd, rules, why);
}

int OpenPrivateFolder(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    Tell(why, err == ENOTDIR || err == ELOOP ? "is not a folder (or is a symbolic link)"
                                             : std::string("cannot be opened: ") + std::strerror(err));
    errno = err;
    return -1;
  }
  struct stat st {};
  std::string reason;
  // If fstat fails, reason stays empty and the message falls back to "is not a folder".
  if (fstat(fd, &st) == 0 && detail::IsPrivateFolder(st, &reason)) return fd;
  Tell(why, reason.empty() ? "is not a folder" : reason);
  close(fd);
  errno = EPERM;
  return -1;
}

}  // namespace nxplat

namespace nxplat::detail {

bool IsPrivateFolder(const struct stat& st, std::string* why) {
  if (!S_ISDIR(st.st_mode)) {
    *why = "is not a folder";
  } else if (st.st_uid != geteuid()) {
    *why = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(geteuid()) + ")";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "may be written by others (mode " + Octal(st.st_mode) + ")";
  } else {
    return true;
  }
  return false;
}

std::string Octal(unsigned mode) {
  char text[16];
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
  // directory mode 040775 prints "0775".
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace nxplat::detail

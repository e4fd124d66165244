// Opening files and folders that someone else may have put in the way: the programmer's
// images, the simulated card's stored memories, the log and its folder. What sits at a
// path must neither hang the caller (a FIFO or a device opened for reading blocks) nor
// send its data elsewhere (a symbolic link planted at a name that can be guessed).
#pragma once

#include <string>

namespace nxplat {

// Extra conditions on a file opened by OpenRegularFile.
enum FileRules : unsigned {
  kFileAnyOwner = 0,
  kFileNoFollow = 1u << 0,  // the last part of the path must not be a symbolic link
  kFileOwnOnly = 1u << 1,   // the file must belong to this user
};

// Opens `path` with the open(2) flags given (O_CLOEXEC and O_NOCTTY are added; O_CREAT
// creates with `mode`). The open never waits: a FIFO, a device or a socket is refused,
// as is anything but a regular file. The descriptor comes back blocking, or -1 with
// errno set (EINVAL: not a regular file, EPERM: another user's) and `why` (optional)
// holding a short reason for a message.
int OpenRegularFile(const std::string& path, int flags, unsigned rules = kFileAnyOwner, unsigned mode = 0600,
                    std::string* why = nullptr);
// The same, relative to an open folder.
int OpenRegularFileAt(int folderFd, const std::string& name, int flags, unsigned rules = kFileAnyOwner,
                      unsigned mode = 0600, std::string* why = nullptr);

// Opens a folder that only this user may change: not a symbolic link, owned by this
// user, writable by neither its group nor others (what ssh asks of its folder). The
// descriptor (O_DIRECTORY, close-on-exec), or -1 with `why` holding the reason.
int OpenPrivateFolder(const std::string& path, std::string* why = nullptr);

}  // namespace nxplat

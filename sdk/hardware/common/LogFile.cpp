#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "nxplatform/clock.h"
#include "nxplatform/files.h"
#include "nxplatform/fork_handlers.h"
#include "nxplatform/message_sink.h"
#include "nxplatform/system.h"

namespace {

constexpr const char* kLineTimeFormat = "%m/%d/%Y %H:%M:%S";
constexpr const char* kNameTimeFormat = "%Y%m%d-%H%M";

// Storage that is constant-initialised (usable from any static constructor) and whose
// destructor leaves the log alone: at process exit card threads may still log, and
// on dlclose the library's unload hook has closed the cards before this goes away.
union LogFileStorage {
  CLogFile log;
  constexpr LogFileStorage() : log() {}
  ~LogFileStorage() {}
};
constinit LogFileStorage g_logFileStorage;

void LogMessageLine(const char* line) { g_LogFile.Write("%s", line ? line : ""); }

// Messages the SDK raises for the user also become log lines while the library
// is loaded; the logger is taken back before the library's code goes away.
struct MessageLoggerRegistration {
  MessageLoggerRegistration() { nxplat::SetMessageLogger(&LogMessageLine); }
  ~MessageLoggerRegistration() { nxplat::SetMessageLogger(nullptr); }
} g_messageLoggerRegistration;

// A printable copy of a refused name for the log line (one line, bounded).
std::string Printable(const char* name, size_t limit) {
  std::string out;
  for (size_t i = 0; name[i] != '\0' && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Why a client's log name is refused, or null when it is fine.
const char* RefusalReason(const char* name) {
  if (name == nullptr) return "null name";
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    if (n >= CLogFile::kMaxClientNameLength) return "name longer than 200 bytes";
    unsigned char c = static_cast<unsigned char>(name[n]);
    if (c == '/' || c == '\\') return "name holds a path separator";
    if (c < 0x20 || c == 0x7F) return "name holds a control character";
    if (c == '.' && name[n + 1] == '.') return "name holds \"..\"";
  }
  return nullptr;
}

}  // namespace

CLogFile& g_LogFile = g_logFileStorage.log;

namespace {
// A fork takes the log's lock before the platform's own locks (the clock's among them,
// which a line's time stamp takes inside it).
const nxplat::ForkHandlers g_logHeldAcrossFork([] { g_LogFile.LockForFork(); }, [] { g_LogFile.UnlockAfterFork(); },
                                               [] { g_LogFile.UnlockAfterFork(); });
}  // namespace

BOOL CLogFile::Write(const char* pszFormat, ...) {
  std::lock_guard<std::mutex> lock(m_csLock);
  if (m_strPath.empty()) return FALSE;
  if (!GetWriteFlag()) return TRUE;
  if (pszFormat == nullptr) return FALSE;

  va_list args;
  va_start(args, pszFormat);
  int n = std::vsnprintf(m_szLine, sizeof m_szLine, pszFormat, args);
  va_end(args);
  if (n < 0) m_szLine[0] = '\0';

  int fd = OpenFileLocked();
  if (fd < 0) return FALSE;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > kRollOverSize) {
    close(fd);
    size_t underscore = m_strPath.rfind('_');
    std::string base = underscore == std::string::npos ? m_strPath : m_strPath.substr(0, underscore);
    m_strPath = base + "_" + nxplat::FormatLocalTime(kNameTimeFormat) + ".log";
    fd = OpenFileLocked();
    if (fd < 0) {
      nxplat::DebugOutput("\n Open file " + m_strPath + "faild!!");
      return FALSE;
    }
  }
  // One write of the whole line: with O_APPEND other writers of the file (another
  // process of the same program) never split it.
  const std::string line = nxplat::FormatLocalTime(kLineTimeFormat) + " : " + m_szLine + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: the line is lost, not reported written
    done += size_t(n);
  }
  const bool bClosed = close(fd) == 0;
  return done == line.size() && bClosed ? TRUE : FALSE;
}

int CLogFile::OpenFileLocked() const {
  if (m_iFolderFd < 0 || m_strPath.compare(0, m_strFolder.size(), m_strFolder) != 0) return -1;
  return nxplat::OpenRegularFileAt(m_iFolderFd, m_strPath.substr(m_strFolder.size()), O_WRONLY | O_APPEND | O_CREAT,
                                   nxplat::kFileNoFollow, 0666);
}

bool CLogFile::UseFolderLocked(const std::string& strFolder) {
  nxplat::CreateDirectories(strFolder);  // a folder that cannot be made shows as failed writes
  if (m_iFolderFd >= 0) close(m_iFolderFd);
  m_iFolderFd = -1;
  m_strFolder = strFolder;
  std::string strWhy;
  // Without its final '/', so that a symbolic link in its place is not followed.
  m_iFolderFd = nxplat::OpenPrivateFolder(strFolder.substr(0, strFolder.size() - 1), &strWhy);
  if (m_iFolderFd >= 0 || errno == ENOENT || errno == EACCES) return true;
  // Whoever may change the folder could plant links or files at the next minute's
  // name: no log at all is better than one written where someone else chose.
  if (m_strRefusedFolder != strFolder) {
    m_strRefusedFolder = strFolder;
    std::fprintf(stderr, "nx4400io: the log folder %s %s; logging is off\n", strFolder.c_str(), strWhy.c_str());
  }
  return false;
}

std::string CLogFile::ProgramPathLocked() const {
  return m_strProgramPath.empty() ? nxplat::HostProgramPath() : m_strProgramPath;
}

void CLogFile::InitLogFileName() {
  std::lock_guard<std::mutex> lock(m_csLock);
  std::string program = ProgramPathLocked();
  std::string folder = GetFileDirectory(program) + "/Logfile/";
  if (!UseFolderLocked(folder)) {
    m_strPath.clear();
    return;
  }
  m_strPath = folder + GetFileTitle(program) + "_" + nxplat::FormatLocalTime(kNameTimeFormat) + ".log";
}

BOOL CLogFile::SetLogFileName(const char* pszName) {
  if (const char* reason = RefusalReason(pszName)) {
    std::string shown = pszName ? Printable(pszName, 256) : std::string("(null)");
    Write("CLogFile::SetLogFileName refused log file name \"%s\": %s", shown.c_str(), reason);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(m_csLock);
  std::string folder = GetFileDirectory(ProgramPathLocked()) + "/Logfile/";
  if (!UseFolderLocked(folder)) {
    m_strPath.clear();
    return FALSE;
  }
  m_strPath = folder + pszName + "_" + nxplat::FormatLocalTime(kNameTimeFormat) + ".log";
  return TRUE;
}

std::string CLogFile::GetLogFilePath() {
  std::lock_guard<std::mutex> lock(m_csLock);
  return m_strPath;
}

void CLogFile::SetProgramPath(const std::string& strProgramPath) {
  std::lock_guard<std::mutex> lock(m_csLock);
  m_strProgramPath = strProgramPath;
}

std::string CLogFile::GetFileDirectory(const std::string& strPath) {
  size_t pos = strPath.rfind('\\');
  if (pos == std::string::npos) pos = strPath.rfind('/');
  return pos == std::string::npos ? std::string() : strPath.substr(0, pos);
}

std::string CLogFile::GetFileTitle(const std::string& strPath) {
  size_t pos = strPath.rfind('\\');
  if (pos == std::string::npos) pos = strPath.rfind('/');
  std::string name = pos == std::string::npos ? strPath : strPath.substr(pos + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

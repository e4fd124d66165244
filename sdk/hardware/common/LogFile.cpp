#include "LogFile.h"

#include <cstdarg>
#include <cstdio>

#include "nxplatform/clock.h"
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

// Messages that Windows would show in a box also become log lines while the library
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

  FILE* file = std::fopen(m_strPath.c_str(), "a+");
  if (file == nullptr) return FALSE;
  std::fseek(file, 0, SEEK_END);
  if (std::ftell(file) > kRollOverSize) {
    std::fclose(file);
    size_t underscore = m_strPath.rfind('_');
    std::string base = underscore == std::string::npos ? m_strPath : m_strPath.substr(0, underscore);
    m_strPath = base + "_" + nxplat::FormatLocalTime(kNameTimeFormat) + ".log";
    file = std::fopen(m_strPath.c_str(), "a+");
    if (file == nullptr) {
      nxplat::DebugOutput("\n Open file " + m_strPath + "faild!!");
      return FALSE;
    }
  }
  std::string stamp = nxplat::FormatLocalTime(kLineTimeFormat);
  // A line the file system refused (a full disk) is a failure, not a success.
  const bool bWritten = std::fprintf(file, "%s : %s\n", stamp.c_str(), m_szLine) >= 0;
  const bool bClosed = std::fclose(file) == 0;
  return bWritten && bClosed ? TRUE : FALSE;
}

std::string CLogFile::ProgramPathLocked() const {
  return m_strProgramPath.empty() ? nxplat::HostProgramPath() : m_strProgramPath;
}

void CLogFile::InitLogFileName() {
  std::lock_guard<std::mutex> lock(m_csLock);
  std::string program = ProgramPathLocked();
  std::string folder = GetFileDirectory(program) + "/Logfile/";
  nxplat::CreateDirectories(folder);  // a failure shows as failed writes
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
  nxplat::CreateDirectories(folder);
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

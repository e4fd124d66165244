// The library's one text log file: every layer writes its status and error lines here.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "NxTypes.h"

class CLogFile {
 public:
  static constexpr size_t kLineBufferSize = 3000;      // a line keeps 2,999 characters
  static constexpr long kRollOverSize = 8000000;       // bytes; a larger file is continued
  static constexpr size_t kMaxClientNameLength = 200;  // bytes of a client's log name

  constexpr CLogFile() = default;
  ~CLogFile() = default;
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Formats one line and appends it, stamped with the local time. 0 when no file name
  // is set yet or the line could not be stored (the file cannot be opened, the disk is
  // full); 1 (nothing written) while writing is off.
  // Finished text goes in as the argument of "%s", never as the format.
  BOOL Write(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

  void SetWriteFlag(BOOL bWrite) { m_bWrite.store(bWrite ? TRUE : FALSE, std::memory_order_relaxed); }
  BOOL GetWriteFlag() const { return m_bWrite.load(std::memory_order_relaxed); }

  // Default name: <program dir>/Logfile/<program title>_<YYYYmmdd-HHMM>.log.
  // A Logfile folder that is a symbolic link, another user's or writable by others is
  // refused: one line on standard error, and no file until a name is set again.
  void InitLogFileName();
  // Client's name: <program dir>/Logfile/<name>_<YYYYmmdd-HHMM>.log. A name that could
  // leave the Logfile folder (null, separators, "..", control characters, longer than
  // 200 bytes) is refused with 0 and a log line; the current name stays. A refused
  // folder (as above) gives 0 too.
  BOOL SetLogFileName(const char* pszName);

  std::string GetLogFilePath();

  // The program whose folder holds "Logfile"; empty (the default) means the host
  // program. Lets a test keep its files in a folder of its own.
  void SetProgramPath(const std::string& strProgramPath);

  // Path splitting of both '\' and '/' paths: the text before the last backslash (else
  // the last slash, else empty), and the file name without its extension (a leading
  // dot is not an extension).
  static std::string GetFileDirectory(const std::string& strPath);
  static std::string GetFileTitle(const std::string& strPath);

  // Held across a fork (the library's fork handlers), so that a child never finds the
  // log locked by a thread it does not have, nor its name half changed.
  void LockForFork() { m_csLock.lock(); }
  void UnlockAfterFork() { m_csLock.unlock(); }

 private:
  std::string ProgramPathLocked() const;
  // Makes the folder, checks it and keeps it open; false when it is refused.
  bool UseFolderLocked(const std::string& strFolder);
  // The file at the path, opened for appending inside the kept folder, never through
  // a symbolic link; -1 when it cannot be.
  int OpenFileLocked() const;

  char m_szLine[kLineBufferSize] = {};
  std::string m_strPath;
  std::string m_strFolder;         // m_strPath's folder, with its final '/'
  int m_iFolderFd = -1;            // that folder, held open: a swapped path cannot redirect
  std::string m_strRefusedFolder;  // the last folder refused (said once)
  std::mutex m_csLock;
  std::atomic<BOOL> m_bWrite{TRUE};
  std::string m_strProgramPath;
};

// The process-wide log. It is built before any code of the library runs and is never
// destroyed, so threads still running while the process exits can keep writing.
extern CLogFile& g_LogFile;

/*
 * Formats result lines into strings of their own and writes the shared entry, result and
 * null-argument log lines of the exports.
 */
#include "ExportFrame.h"

#include <cstdarg>
#include <cstdio>

void ExportLine::Format(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  // Measuring consumes a va_list, so the length pass uses a copy; the buffer gets n + 1 bytes for
  // the terminator, which is cut off afterwards.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
  va_end(copy);
  if (n < 0) {
    m_strText.clear();
  } else {
    m_strText.assign(size_t(n) + 1, '\0');
    std::vsnprintf(m_strText.data(), m_strText.size(), pszFormat, args);
    m_strText.resize(size_t(n));
  }
  va_end(args);
}

void WriteEntryLine(const ExportFrame& frame) { g_LogFile.Write("%s Entry:%d", frame.pszName, frame.nEntryLine); }

void WriteExportLine(const std::string& strText) { g_LogFile.Write("%s", strText.c_str()); }

bool RefuseNullArgument(const ExportFrame& frame, const char* pszArgument, const void* pPointer) {
  if (pPointer != nullptr) return false;
  g_LogFile.Write("%s %s is null result=0", frame.pszName, pszArgument);
  return true;
}

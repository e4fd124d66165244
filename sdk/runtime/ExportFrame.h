// The common frame of the exports: entry line, card check, the operation and its
// result line. Each export is a short function around one call of RunCardExport.
#pragma once

#include <string>

#include "CardTable.h"
#include "LogFile.h"

// When an export writes its lines (the log column of the export tables).
enum class ExportLog {
  None,            // no line
  EntryResult,     // entry line before the card check, result line after the operation
  CheckedEntry,    // entry line after the card check, result line after the operation
  ResultOnly,      // result line only
  FailureOnly,     // result line only when the operation returned 0
  VersionOnSuccess // entry line first; the result line only when the operation succeeded
};

struct ExportFrame {
  const char* pszName;  // the export's own name
  int nEntryLine;       // the fixed number of its entry line
  ExportLog log;
};

// The result line of one call, formatted into a string of the call's own. Caller text
// reaches the log only as the argument of "%s".
class ExportLine {
 public:
  void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  const std::string& Text() const { return m_strText; }

 private:
  std::string m_strText;
};

void WriteEntryLine(const ExportFrame& frame);
void WriteExportLine(const std::string& strText);

// Outside input: a null pointer where the export stores or reads a value fails the
// call with a log line. True when pPointer is null.
bool RefuseNullArgument(const ExportFrame& frame, const char* pszArgument, const void* pPointer);

// Runs op(CNx4400ioCard& card, ExportLine& line) -> BOOL inside the frame. op formats
// its result line into line (or leaves it empty for no line); the frame writes it as
// the log column says. A failed card check returns 0 with no result line.
template <class Operation>
BOOL RunCardExport(const ExportFrame& frame, UINT uiCardNumber, Operation&& op) {
  bool entryFirst = frame.log == ExportLog::EntryResult || frame.log == ExportLog::VersionOnSuccess;
  if (entryFirst) WriteEntryLine(frame);
  CNx4400ioCard* pCard = FindCard(uiCardNumber);
  if (pCard == nullptr) return FALSE;
  if (frame.log == ExportLog::CheckedEntry) WriteEntryLine(frame);
  ExportLine line;
  BOOL result = op(*pCard, line);
  bool write = false;
  switch (frame.log) {
    case ExportLog::EntryResult:
    case ExportLog::CheckedEntry:
    case ExportLog::ResultOnly: write = true; break;
    case ExportLog::FailureOnly: write = result == FALSE; break;
    case ExportLog::VersionOnSuccess: write = result != FALSE; break;
    case ExportLog::None: break;
  }
  if (write && !line.Text().empty()) WriteExportLine(line.Text());
  return result;
}

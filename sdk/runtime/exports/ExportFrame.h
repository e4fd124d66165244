// The common frame of the exports: entry line, card check, the operation and its
// result line. Each export is a short function around one call of RunCardExport.
#pragma once

#include <cstdint>
#include <string>

#include "Card.h"
#include "CardTable.h"
#include "LogFile.h"
#include "SdkApi.h"

// When an export writes its lines (the log column of the export tables).
enum class ExportLog {
  None,             // no line
  EntryResult,      // entry line before the card check, result line after the operation
  CheckedEntry,     // entry line after the card check, result line after the operation
  ResultOnly,       // result line only
  FailureOnly,      // result line only when the operation returned 0
  VersionOnSuccess  // entry line first; the result line only when the operation succeeded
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
// the log column says. The card check passes only for an open card, which the call
// holds until it returns (a close waits for it); a failed check returns 0 with no
// result line.
template <class Operation>
BOOL RunCardExport(const ExportFrame& frame, UINT uiCardNumber, Operation&& op) {
  bool entryFirst = frame.log == ExportLog::EntryResult || frame.log == ExportLog::VersionOnSuccess;
  if (entryFirst) WriteEntryLine(frame);
  CCardRef card(uiCardNumber);
  if (!card) return FALSE;
  if (frame.log == ExportLog::CheckedEntry) WriteEntryLine(frame);
  ExportLine line;
  BOOL result = op(*card, line);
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

// RunCardExport for an operation on the card's API object: op(CNx4400ioSdkApi& api,
// ExportLine& line) -> BOOL.
template <class Operation>
BOOL RunApiExport(const ExportFrame& frame, UINT uiCardNumber, Operation&& op) {
  return RunCardExport(frame, uiCardNumber,
                       [&](CNx4400ioCard& card, ExportLine& line) { return op(*card.GetSdkApi(), line); });
}

// Values as the result lines print them: the card's numbers and codes as signed
// decimals, pointers and handles as unsigned numbers, time stamps as 64-bit decimals.
inline int AsInt(UINT uiValue) { return static_cast<int>(uiValue); }
inline uintptr_t AsNumber(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The shapes most exports share. Each format takes, in order, the export's name, the
// card number, the value where it names one, and the result.
//
// A call with no value: "%s uiCardNumber=%d  result=%d".
template <class Operation>
BOOL PlainExport(const ExportFrame& frame, UINT uiCardNumber, Operation&& op) {
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    const BOOL result = op(api);
    line.Format("%s uiCardNumber=%d  result=%d", frame.pszName, AsInt(uiCardNumber), result);
    return result;
  });
}
// A Get of one value: op(api, puiValue) stores it; the line shows what the caller's
// variable holds afterwards.
template <class Operation>
BOOL GetValueExport(const ExportFrame& frame, UINT uiCardNumber, const char* pszArgument, UINT* puiValue,
                    const char* pszFormat, Operation&& op) {
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(frame, pszArgument, puiValue)) return FALSE;
    const BOOL result = op(api, puiValue);
    line.Format(pszFormat, frame.pszName, AsInt(uiCardNumber), AsInt(*puiValue), result);
    return result;
  });
}
// A Set of one value: the line shows the value the caller passed.
template <class Operation>
BOOL SetValueExport(const ExportFrame& frame, UINT uiCardNumber, UINT uiValue, const char* pszFormat, Operation&& op) {
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    const BOOL result = op(api, uiValue);
    line.Format(pszFormat, frame.pszName, AsInt(uiCardNumber), AsInt(uiValue), result);
    return result;
  });
}

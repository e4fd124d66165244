// The fuzz target's stand-in for the library's log: the player's operations log
// nothing that matters to the fuzzer, and the log's own source needs a compiler that
// takes its constant-initialised storage.
#include "LogFile.h"

CLogFile& g_LogFile = *new CLogFile;

BOOL CLogFile::Write(const char* /*pszFormat*/, ...) { return TRUE; }

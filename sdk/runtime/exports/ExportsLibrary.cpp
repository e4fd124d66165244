// The exports that need no card: the SDK version and the log settings.
#include "ExportFrame.h"
#include "Nx4400io.h"
#include "Utilities.h"

extern "C" {

BOOL NX4K_CALL Corvane_Nx4kio_GetSdkVersion(UINT* puiVersion) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetSdkVersion", __LINE__, ExportLog::EntryResult};
  WriteEntryLine(kFrame);
  if (RefuseNullArgument(kFrame, "puiVersion", puiVersion)) return FALSE;
  g_LogFile.Write("%s", kFrame.pszName);
  return GetSdkVersion(puiVersion);
}

BOOL NX4K_CALL Corvane_Nx4kio_SetWriteFlag(BOOL bWrite) {
  g_LogFile.SetWriteFlag(bWrite);
  return TRUE;
}

// 0 when the name is refused (it would leave the Logfile folder); the log says why.
BOOL NX4K_CALL Corvane_Nx4kio_SetWriteLogFileName(LPCSTR pszFileName) { return g_LogFile.SetLogFileName(pszFileName); }

}  // extern "C"

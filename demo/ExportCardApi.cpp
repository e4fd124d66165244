/*
 * Forwards each card call to the library export named from its family and name, and the handle
 * calls to the platform library.
 */
#include "ExportCardApi.h"

#include <nxplatform/nxplatform.h>

// params declares the arguments and args passes the same names on.
#define NX_CARD_EXPORT(family, name, params, args) \
  BOOL ExportCardApi::name params { return Corvane_##family##_##name args; }
NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT

uint32_t ExportCardApi::WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) {
  return NxPlat_WaitForObject(hObject, uiMilliseconds);
}
HANDLE ExportCardApi::CreateEvent(bool bManualReset, bool bInitialState) {
  return NxPlat_CreateEvent(nullptr, bManualReset ? 1 : 0, bInitialState ? 1 : 0);
}
// A nonzero platform result becomes TRUE, zero FALSE.
BOOL ExportCardApi::SetEvent(HANDLE hEvent) { return NxPlat_SetEvent(hEvent) ? TRUE : FALSE; }
BOOL ExportCardApi::CloseHandle(HANDLE hObject) { return NxPlat_CloseHandle(hObject) ? TRUE : FALSE; }

// What the demo asks of the SDK: one call per export, named without its family prefix
// (GetSyncSource is Corvane_Nx4kio_GetSyncSource), with the export's own arguments and
// result (1 success, 0 failure), and the platform library's handle calls for the field
// events and the stop event. ExportCardApi forwards to the real library; tests put a
// recording fake in its place. The exports come from the one list in CardApiList.h.
#pragma once

#include <cstdint>

#include "CardApiList.h"

class ICardApi {
 public:
  virtual ~ICardApi() = default;

#define NX_CARD_EXPORT(family, name, params, args) virtual BOOL name params = 0;
  NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT

  // Platform handles (nxplatform.h): NXPLAT_WAIT_ codes; null on failure.
  virtual uint32_t WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) = 0;
  virtual HANDLE CreateEvent(bool bManualReset, bool bInitialState) = 0;  // unnamed
  virtual BOOL SetEvent(HANDLE hEvent) = 0;
  virtual BOOL CloseHandle(HANDLE hObject) = 0;
};

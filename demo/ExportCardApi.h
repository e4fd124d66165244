// The demo's card interface on the real library: every call goes to the export of the
// same name, and the handle calls to the platform library.
#pragma once

#include "CardApi.h"

class ExportCardApi final : public ICardApi {
 public:
#define NX_CARD_EXPORT(family, name, params, args) BOOL name params override;
  NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT

  uint32_t WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) override;
  HANDLE CreateEvent(bool bManualReset, bool bInitialState) override;
  BOOL SetEvent(HANDLE hEvent) override;
  BOOL CloseHandle(HANDLE hObject) override;
};

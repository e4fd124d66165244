// Per-card globals: the card's name prefix, its number and the four named mutexes that
// serialise FPGA and I2C hardware accesses across the threads and processes that have
// the card open.
#pragma once

#include <string>

#include <nxplatform/kernel_objects.h>

#include "NxTypes.h"

class CGlobalVars {
 public:
  explicit CGlobalVars(UINT uiCardNumber);
  virtual ~CGlobalVars();
  CGlobalVars(const CGlobalVars&) = delete;
  CGlobalVars& operator=(const CGlobalVars&) = delete;

  // Creates (or opens, when another process has them) the four mutexes, not owned, in
  // the order MCU, FPGA, I2C 0, I2C 1. FALSE when any of them could not be made; the
  // ones made stay until ReleaseMutexes.
  virtual BOOL CreateMutexes();
  // Releases the mutexes this thread holds, then closes all four.
  virtual BOOL ReleaseMutexes();

  // The mutex name for a stem such as "FpgaMutex": prefix + stem + "_<card, decimal>".
  std::string MutexName(const char* pszStem) const;

  std::string m_strCardName;  // "CorvaneNx4400io", set by the card's open
  UINT m_uiCardNumber;
  nxplat::Handle m_pFpgaMutex = nullptr;
  nxplat::Handle m_pIicMasterMutex0 = nullptr;
  nxplat::Handle m_pIicMasterMutex1 = nullptr;
  nxplat::Handle m_pMcuMutex = nullptr;
  BOOL m_bOffline = FALSE;
};

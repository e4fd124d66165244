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

  // The name prefix: set by the card's build and open on the opening thread, before the
  // mutexes are made and before any other thread has the card.
  void SetCardName(const std::string& strName) { m_strCardName = strName; }
  void SetOfflineMode() { m_bOffline = TRUE; }
  // The mutexes: made before the objects that take them and closed after them, so any
  // thread reads them without a lock; null when not made.
  nxplat::Handle GetMcuMutex() const { return m_pMcuMutex; }
  nxplat::Handle GetFpgaMutex() const { return m_pFpgaMutex; }
  nxplat::Handle GetIicMasterMutex0() const { return m_pIicMasterMutex0; }
  nxplat::Handle GetIicMasterMutex1() const { return m_pIicMasterMutex1; }

 private:
  std::string m_strCardName;  // "CorvaneNx4400io", set by the card's open
  UINT m_uiCardNumber;
  nxplat::Handle m_pFpgaMutex = nullptr;
  nxplat::Handle m_pIicMasterMutex0 = nullptr;
  nxplat::Handle m_pIicMasterMutex1 = nullptr;
  nxplat::Handle m_pMcuMutex = nullptr;
  BOOL m_bOffline = FALSE;
};

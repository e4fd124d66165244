// Per-card globals and named hardware mutexes. See GlobalVars.h.
#include "GlobalVars.h"

#include <cstdio>

#include "LogFile.h"

namespace {

void CloseMutex(nxplat::Handle& mutex) {
  if (mutex != nullptr) nxplat::CloseObject(mutex);
  mutex = nullptr;
}

}  // namespace

CGlobalVars::CGlobalVars(UINT uiCardNumber) : m_uiCardNumber(uiCardNumber) {}

CGlobalVars::~CGlobalVars() {
  // Normally ReleaseMutexes has run; a card object torn down early must not leak them.
  CloseMutex(m_pMcuMutex);
  CloseMutex(m_pIicMasterMutex1);
  CloseMutex(m_pIicMasterMutex0);
  CloseMutex(m_pFpgaMutex);
}

std::string CGlobalVars::MutexName(const char* pszStem) const {
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_%u", m_uiCardNumber);
  return m_strCardName + pszStem + suffix;
}

BOOL CGlobalVars::CreateMutexes() {
  struct Entry {
    nxplat::Handle* mutex;
    const char* stem;
  };
  const Entry entries[] = {{&m_pMcuMutex, "McuMutex"},
                           {&m_pFpgaMutex, "FpgaMutex"},
                           {&m_pIicMasterMutex0, "IicMasterMutex0"},
                           {&m_pIicMasterMutex1, "IicMasterMutex1"}};
  BOOL bResult = TRUE;
  for (const Entry& entry : entries) {
    if (*entry.mutex != nullptr) continue;  // made by an earlier call
    const std::string name = MutexName(entry.stem);
    *entry.mutex = nxplat::CreateNamedMutex(name, false);
    if (*entry.mutex == nullptr) {
      g_LogFile.Write("CGlobalVars::CreateMutexes Failed:%s", name.c_str());
      bResult = FALSE;
    }
  }
  return bResult;
}

BOOL CGlobalVars::ReleaseMutexes() {
  // A release of a mutex this thread does not hold does nothing.
  for (nxplat::Handle mutex : {m_pMcuMutex, m_pIicMasterMutex0, m_pIicMasterMutex1, m_pFpgaMutex}) {
    if (mutex != nullptr) nxplat::ReleaseNamedMutex(mutex);
  }
  CloseMutex(m_pMcuMutex);
  CloseMutex(m_pIicMasterMutex1);
  CloseMutex(m_pIicMasterMutex0);
  CloseMutex(m_pFpgaMutex);
  return TRUE;
}

// Field events: named events the library sets once per field interrupt of the card, from
// one field thread per card and process.
#include "BoardSupport.h"
#include "CardMainFunc.h"
#include "LogFile.h"
#include "nxplatform/clock.h"
#include "nxplatform/kernel_objects.h"

namespace {
constexpr uint32_t kPauseAfterFieldMs = 5;
}  // namespace

// ---- the thread --------------------------------------------------------------------------

void CCardMainFunc::FieldInterruptThreadProc(CCardMainFunc* pMainFunc) {
  // The base body, called directly: the object's type may be changing under a stop.
  pMainFunc->CCardMainFunc::FieldInterruptThread();
}

BOOL CCardMainFunc::FieldInterruptThread() {
  m_pBoardSupport->EnableFieldInterrupt();
  if (nxplat::WaitOn(m_hFieldStopEvent, 0) != nxplat::WaitResult::TimedOut) return FALSE;
  for (;;) {
    if (m_pBoardSupport->WaitFieldInterruptInternal()) {
      std::lock_guard table(m_csFieldTable);
      for (HANDLE hEvent : m_phFieldEvent)
        if (hEvent) nxplat::SignalEvent(hEvent);
    }
    nxplat::SleepMs(kPauseAfterFieldMs);
    if (nxplat::WaitOn(m_hFieldStopEvent, 0) != nxplat::WaitResult::TimedOut) return TRUE;
  }
}

BOOL CCardMainFunc::StartFieldThread() {
  if (m_bFieldThreadRunning) return TRUE;
  if (!m_pBoardSupport->AttachFieldInterrupt()) return FALSE;
  m_hFieldStopEvent = nxplat::CreateNamedEvent("", false, false);
  if (!m_hFieldStopEvent) return FALSE;
  try {
    m_hFieldThread = std::thread(FieldInterruptThreadProc, this);
  } catch (...) {
    nxplat::CloseObject(m_hFieldStopEvent);
    m_hFieldStopEvent = nullptr;
    return FALSE;
  }
  m_bFieldThreadRunning = true;
  return TRUE;
}

// It ends within one pass: at most the second an interrupt wait takes, and 5 ms.
void CCardMainFunc::StopFieldThread() {
  if (!m_bFieldThreadRunning) return;
  nxplat::SignalEvent(m_hFieldStopEvent);
  if (m_hFieldThread.joinable()) m_hFieldThread.join();
  nxplat::CloseObject(m_hFieldStopEvent);
  m_hFieldStopEvent = nullptr;
  m_bFieldThreadRunning = false;
}

// ---- registrations ---------------------------------------------------------------------------

bool CCardMainFunc::UnregisterFieldEvent(HANDLE hEvent) {
  std::lock_guard table(m_csFieldTable);
  bool bFound = false;
  for (HANDLE& hEntry : m_phFieldEvent) {
    if (hEntry == hEvent) {
      hEntry = nullptr;
      bFound = true;
    }
  }
  for (auto it = m_mapFieldEvent.begin(); it != m_mapFieldEvent.end(); ++it) {
    if (it->second == hEvent) {
      m_mapFieldEvent.erase(it);
      break;
    }
  }
  return bFound;
}

BOOL CCardMainFunc::CloseAllFieldEvents() {
  std::vector<HANDLE> vClosing;
  {
    std::lock_guard table(m_csFieldTable);
    for (HANDLE& hEntry : m_phFieldEvent) {
      if (hEntry) vClosing.push_back(hEntry);
      hEntry = nullptr;
    }
    m_mapFieldEvent.clear();
  }
  for (HANDLE hEvent : vClosing) nxplat::CloseObject(hEvent);
  return vClosing.empty() ? FALSE : TRUE;
}

UINT CCardMainFunc::FieldEventCount() {
  std::lock_guard table(m_csFieldTable);
  UINT uiCount = 0;
  for (HANDLE hEntry : m_phFieldEvent)
    if (hEntry) ++uiCount;
  return uiCount;
}

BOOL CCardMainFunc::InitialFieldEvent(const char* szName, HANDLE* phEvent) {
  if (!phEvent) return FALSE;
  std::lock_guard control(m_csFieldControl);
  const std::string strName = szName ? szName : "";
  {
    // A full table refuses before anything is made.
    std::lock_guard table(m_csFieldTable);
    if (m_phFieldEvent.empty()) return FALSE;
    bool bFree = false;
    for (HANDLE hEntry : m_phFieldEvent) bFree = bFree || hEntry == nullptr;
    if (!bFree) {
      g_LogFile.Write("InitialFieldEvent %s: all %u field events are taken", strName.c_str(), kFieldEventSlots);
      return FALSE;
    }
  }
  const bool bStarted = !m_bFieldThreadRunning;
  if (!StartFieldThread()) return FALSE;
  HANDLE hEvent = nxplat::CreateNamedEvent(strName, false, false);
  if (!hEvent) {
    // A thread started for this registration alone goes again.
    if (bStarted) StopFieldThread();
    return FALSE;
  }
  {
    std::lock_guard table(m_csFieldTable);
    for (HANDLE& hEntry : m_phFieldEvent) {
      if (!hEntry) {
        hEntry = hEvent;
        break;
      }
    }
    m_mapFieldEvent.emplace(strName, hEvent);
  }
  *phEvent = hEvent;
  return TRUE;
}

BOOL CCardMainFunc::CloseFieldEvent(HANDLE hEvent) {
  std::lock_guard control(m_csFieldControl);
  if (!hEvent) {
    const bool bWasRunning = m_bFieldThreadRunning;
    StopFieldThread();
    return CloseAllFieldEvents() || bWasRunning ? TRUE : FALSE;
  }
  // Only a handle this table holds is closed: any other may be the client's own.
  if (!UnregisterFieldEvent(hEvent)) return FALSE;
  nxplat::CloseObject(hEvent);
  if (FieldEventCount() == 0) StopFieldThread();
  return TRUE;
}

BOOL CCardMainFunc::CloseFieldEventByName(const char* szName) {
  if (!szName) return CloseFieldEvent(nullptr);
  std::lock_guard control(m_csFieldControl);
  HANDLE hEvent = nullptr;
  {
    std::lock_guard table(m_csFieldTable);
    // Registrations under one name are kept in their order: the earliest goes first.
    auto it = m_mapFieldEvent.lower_bound(szName);
    if (it != m_mapFieldEvent.end() && it->first == szName) hEvent = it->second;
  }
  if (!hEvent) {
    // A name nobody registered stops the thread; the registrations stay.
    if (!m_bFieldThreadRunning) return FALSE;
    StopFieldThread();
    return TRUE;
  }
  UnregisterFieldEvent(hEvent);
  nxplat::CloseObject(hEvent);
  if (FieldEventCount() == 0) StopFieldThread();
  return TRUE;
}

BOOL CCardMainFunc::GetFieldEvent(const char* szName, HANDLE* phEvent) {
  if (!phEvent) return FALSE;
  std::lock_guard control(m_csFieldControl);
  if (!m_bFieldThreadRunning) return FALSE;
  std::lock_guard table(m_csFieldTable);
  const std::string strName = szName ? szName : "";
  auto it = m_mapFieldEvent.lower_bound(strName);
  if (it == m_mapFieldEvent.end() || it->first != strName || !it->second) return FALSE;
  *phEvent = it->second;
  return TRUE;
}

// The diagnostic channel's command thread. Requests come from another process: their
// length is checked before anything is read, and the command runs only through board
// support's Test, which checks every register number and offset in it.
#include "MonitorChannel.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "BoardSupport.h"
#include "LogFile.h"

namespace {

// 100 ms between retries, so a wait that keeps failing is retried about ten times a second at
// most.
constexpr uint32_t kFailedWaitPauseMs = 100;

}  // namespace

BOOL CMonitorChannel::IsServedCardType(UINT uiCardType) {
  return uiCardType == 0x7320 || uiCardType == 0x7340 ? TRUE : FALSE;
}

// When the thread already runs this returns TRUE and keeps the earlier card number and board
// support.
BOOL CMonitorChannel::Start(UINT uiCardNumber, CNx4400ioBoardSupport* pBoardSupport) {
  if (IsRunning()) return TRUE;
  if (!pBoardSupport) {
    g_LogFile.Write("CMonitorChannel card %u: no board support", uiCardNumber);
    return FALSE;
  }
  m_uiCardNumber = uiCardNumber;
  m_pBoardSupport = pBoardSupport;
  m_uiLastResult = 0;
  std::memset(m_receiveBuffer, 0, sizeof m_receiveBuffer);
  m_bStopMonitor = FALSE;

  char szName[64];
  // For example, card 3 gives the area name "MAP_NX4400II_Read_3".
  std::snprintf(szName, sizeof szName, kMapNameFormat, uiCardNumber);
  m_pMonitorServer = std::make_unique<CFFMServer>();
  // When creation fails, the server object is kept closed, so each later wake-up reads nothing,
  // writes no reply and only logs.
  if (!m_pMonitorServer->Create(szName, kMapSize))
    g_LogFile.Write("CMonitorChannel card %u: area %s not created, error %u", uiCardNumber, szName,
                    m_pMonitorServer->GetLastError());

  std::snprintf(szName, sizeof szName, kEventNameFormat, uiCardNumber);
  m_hStopEvent = nxplat::CreateNamedEvent("", true, false);
  m_hMonitorEvent = nxplat::CreateNamedEvent(szName, false, false);
  if (!m_hStopEvent || !m_hMonitorEvent) {
    g_LogFile.Write("CMonitorChannel card %u: event %s not created", uiCardNumber, szName);
    // Release closes whichever event was made and drops the area; no thread exists yet, so nothing
    // needs joining.
    Release();
    return FALSE;
  }
  try {
    m_hMonitorThread = std::thread([this] { MonitorHander(); });
  } catch (const std::system_error&) {
    g_LogFile.Write("CMonitorChannel card %u: command thread not started", uiCardNumber);
    Release();
    return FALSE;
  }
  return TRUE;
}

void CMonitorChannel::Stop() {
  // The flag is set before the signal, so the loop's check ends the thread after the wake-up this
  // signal causes.
  m_bStopMonitor = TRUE;
  if (m_hMonitorThread.joinable()) {
    // Our own event: the shared one may be taken by another process's thread.
    nxplat::SignalEvent(m_hStopEvent);
    m_hMonitorThread.join();
  }
  Release();
}

void CMonitorChannel::Release() {
  if (m_hMonitorEvent) nxplat::CloseObject(m_hMonitorEvent);
  if (m_hStopEvent) nxplat::CloseObject(m_hStopEvent);
  // The handles are cleared, so a second Release (Stop, then the destructor's Stop) closes nothing
  // twice.
  m_hMonitorEvent = nullptr;
  m_hStopEvent = nullptr;
  m_pMonitorServer.reset();
}

void CMonitorChannel::MonitorHander() {
  // The stop event comes first, so index 0 means stop and index 1 means a client's request.
  const nxplat::Handle events[] = {m_hStopEvent, m_hMonitorEvent};
  while (!m_bStopMonitor) {
    size_t which = 0;
    const nxplat::WaitResult result = nxplat::WaitOnAny(events, 2, nxplat::kInfinite, &which);
    if (result != nxplat::WaitResult::Signalled) {
      // Never spin on a wait that keeps failing; the stop still ends the pause.
      nxplat::WaitOn(m_hStopEvent, kFailedWaitPauseMs);
      continue;
    }
    if (which == 0) continue;
    ServeRequest();
  }
}

void CMonitorChannel::ServeRequest() {
  CFFMServer* pServer = m_pMonitorServer.get();
  DWORD dwSize = 0;
  if (pServer && pServer->GetDataSize(&dwSize) && dwSize > 0) {
    // Only lengths from kMonitorRequestBytes (20) to kReceiveBufferSize (4096) are read; a longer
    // record would overrun m_receiveBuffer.
    if (dwSize > kReceiveBufferSize || dwSize < kMonitorRequestBytes) {
      g_LogFile.Write("Nx4400 MonitorHander:Card %u request of %u bytes refused", m_uiCardNumber, dwSize);
    } else if (pServer->ReadData(0, dwSize, m_receiveBuffer)) {
      stMonitorRequest request;
      // Copying into a local struct avoids reading fields straight from the byte buffer, whose
      // alignment is not guaranteed.
      std::memcpy(&request, m_receiveBuffer, sizeof request);
      if (request.uiRequest == kRunTestCommand) {
        // The command's own failure stays in its record, which the reply carries.
        m_pBoardSupport->Test(&request.command, sizeof request.command);
        m_uiLastResult = request.command.uiResult;
      }
    }
  }

  // A reply is written on every wake-up, even when no request was present or it was refused; it
  // carries the last stored result.
  ULONG ulStatus = 0, ulTsStatus = 0;
  m_pBoardSupport->GetStatus(&ulStatus);
  m_pBoardSupport->GetTsStatus(&ulTsStatus);
  const stMonitorReply reply{m_uiLastResult, ulStatus, ulTsStatus};
  std::memset(m_receiveBuffer, 0, sizeof m_receiveBuffer);
  std::memcpy(m_receiveBuffer, &reply, sizeof reply);
  // The nonzero flag marks a record present for the client, and the reply overwrites the request
  // in the area.
  if (pServer) pServer->WriteData(kFFMSignature, kMonitorReplyBytes, m_receiveBuffer);
  g_LogFile.Write(
      "Nx4400 MonitorHander:Card %d ch %d TsStatus   %4x ch %d TsStatus   %4x  Status   %4x     Cap %d  Send %d  "
      "Diff %d",
      int(m_uiCardNumber), 0, unsigned(ulTsStatus), 1, 0u, unsigned(ulStatus), 0, 0, 0);
}

// The diagnostic command channel of one card: another local process posts a test
// command in the named area "MAP_NX4400II_Read_<card>" and sets the named event
// "Global\Event_NX4400II_Read_<card>"; the channel's command thread runs the command
// through board support's Test and answers in the same area with the command's result
// and two FPGA status words. The product main function owns one and starts it on the
// card types that serve the channel.
//
// Request (the client's record data, kMonitorRequestBytes): uiRequest, then an
// stTestCommand; only uiRequest kRunTestCommand runs the command. Reply (record flag
// kFFMSignature, kMonitorReplyBytes): the uiResult of the last command run (0 until
// one ran), FPGA status register 0x14, FPGA register 0x16C. The reply replaces the
// request, so a client writes a new request before it sets the event again.
//
// Several processes may serve one card: each wakes for some of the client's sets, and
// each stops on a private event of its own, so one process's stop never waits for, nor
// wakes, another's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <nxplatform/kernel_objects.h>

#include "FFMServer.h"
#include "Nx4400io.h"  // stTestCommand
#include "NxTypes.h"

class CNx4400ioBoardSupport;

struct stMonitorRequest {
  UINT uiRequest;
  stTestCommand command;
};
static_assert(sizeof(stMonitorRequest) == 20, "the request's layout is shared with clients");

struct stMonitorReply {
  UINT uiResult;
  UINT uiStatus;
  UINT uiTsStatus;
};
static_assert(sizeof(stMonitorReply) == 12, "the reply's layout is shared with clients");

class CMonitorChannel {
 public:
  static constexpr const char* kMapNameFormat = "MAP_NX4400II_Read_%u";
  static constexpr const char* kEventNameFormat = "Global\\Event_NX4400II_Read_%u";
  static constexpr DWORD kMapSize = 65536;
  static constexpr UINT kRunTestCommand = 16;
  static constexpr DWORD kMonitorRequestBytes = sizeof(stMonitorRequest);
  static constexpr DWORD kMonitorReplyBytes = sizeof(stMonitorReply);
  // Longer requests are refused unread.
  static constexpr DWORD kReceiveBufferSize = 4096;

  // Card types 0x7320 and 0x7340 serve the channel.
  static BOOL IsServedCardType(UINT uiCardType);

  CMonitorChannel() = default;
  ~CMonitorChannel() { Stop(); }
  CMonitorChannel(const CMonitorChannel&) = delete;
  CMonitorChannel& operator=(const CMonitorChannel&) = delete;

  // Creates the area (kept even when that fails: the thread then only logs) and the
  // event, and starts the command thread. TRUE when the thread runs (also when it ran
  // already); board support must outlive Stop.
  BOOL Start(UINT uiCardNumber, CNx4400ioBoardSupport* pBoardSupport);
  // Ends the command thread, waits for it and lets go of the event and the area.
  void Stop();
  BOOL IsRunning() const { return m_hMonitorThread.joinable() ? TRUE : FALSE; }

 private:
  void MonitorHander();
  // One wake-up: reads and runs a posted request, writes the reply, logs the status line.
  void ServeRequest();
  void Release();

  UINT m_uiCardNumber = 0;
  CNx4400ioBoardSupport* m_pBoardSupport = nullptr;
  std::unique_ptr<CFFMServer> m_pMonitorServer;
  nxplat::Handle m_hMonitorEvent = nullptr;  // named, auto-reset, shared with the clients
  nxplat::Handle m_hStopEvent = nullptr;     // private, manual-reset: this process's stop
  std::atomic<BOOL> m_bStopMonitor{FALSE};
  std::thread m_hMonitorThread;
  UINT m_uiLastResult = 0;
  unsigned char m_receiveBuffer[kReceiveBufferSize] = {};
};

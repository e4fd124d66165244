// The streaming runtime on the simulated card: one process's view of a card (its
// hardware built by CCardHardware, opened first in the system or joining one another
// process opened, with the main function on top), and what the tests read back from the
// simulated FPGA.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "BoardSupport.h"
#include "CardHardware.h"
#include "CardMainFunc.h"
#include "FpgaCardModel.h"
#include "LogFile.h"
#include "Nx4400ioMainFunc.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "child_process.h"
#include "file_text.h"
#include "nxplatform/clock.h"
#include "nxplatform/kernel_objects.h"

namespace streamtest {

using nxsim::FpgaState;

// The SDK clock's speed for this process and its children, when the process has not
// read the clock yet (one test per process under CTest).
inline void ClockSpeed(const char* speed) { setenv("NX4K_CLOCK_SPEED", speed, 0); }

// Polls (real time) until the condition holds; false when the bound ran out.
template <class F>
bool WaitUntil(F condition, int boundMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A log file of this test's own: the tests of one program run at the same time and
// would otherwise share the program's log of that minute.
inline void UseOwnLog() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) c = c == '/' ? '_' : c;
  g_LogFile.SetProgramPath(nxplat::NamespaceRoot() + "/prog-" + name + "/stream");
  g_LogFile.SetWriteFlag(TRUE);
  g_LogFile.InitLogFileName();
}

// The log file's text so far.
inline std::string LogText() { return nxtest::FileText(g_LogFile.GetLogFilePath()); }
inline bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

// One process's card object, as far as streaming needs it.
class CardProcess {
 public:
  explicit CardProcess(UINT uiCard = 0, CCardHardware::Options options = {})
      : hardware(uiCard, std::move(options)), board(hardware.GetBoardSupport()), bridge(hardware.GetPciBridge()) {}
  ~CardProcess() {
    if (m_bOpen) Close(m_bFirst);
  }
  CardProcess(const CardProcess&) = delete;
  CardProcess& operator=(const CardProcess&) = delete;

  // The first open in the system: the bridge reset, the bring-up and the stored settings,
  // then the main function with both flags.
  bool OpenFirst() {
    UINT v = 0;
    const bool ok = board->InitialPciBridge(TRUE) && board->MapCardMemory() && board->GetFPGAVersion(&v) &&
                    board->CardDeviceInitial() && (board->SetSaveSettings(FALSE), board->RestoreSettings());
    board->SetSaveSettings(TRUE);
    if (!ok) return false;
    main = MakeMainFunc();
    m_bOpen = m_bFirst = true;
    return main->Initial(TRUE, TRUE) == TRUE;
  }
  // A later process's first open: no reset, no bring-up; the chips of the card type are
  // attached without a bus transfer.
  bool Join() {
    UINT v = 0;
    if (!(board->InitialPciBridge(FALSE) && board->MapCardMemory() && board->GetFPGAVersion(&v) &&
          board->AttachCardDevices()))
      return false;
    main = MakeMainFunc();
    m_bOpen = true;
    return main->Initial(FALSE, TRUE) == TRUE;
  }
  // This process's last close; the last in the system shuts the card down.
  void Close(bool bLastInSystem) {
    if (!m_bOpen) return;
    m_bOpen = false;
    main->Uninitial(bLastInSystem ? TRUE : FALSE, TRUE);
    if (bLastInSystem) board->CardDeviceUninitial();
    board->ClosePciBridge(bLastInSystem ? TRUE : FALSE);
  }

  CCardHardware hardware;
  CNx4400ioBoardSupport* board;
  CNx4400ioPciBridge* bridge;
  std::unique_ptr<CIoCardMainFunc> main;
  // Set before the open: the main function's audio layout, and whether it is the
  // product's (key output, command channel, the product's engines) as the card object makes it.
  UINT uiAudioMode = 0;
  bool bProduct = false;
  CNx4400ioMainFunc* product() const { return static_cast<CNx4400ioMainFunc*>(main.get()); }

 private:
  // As the card object makes it: audio passes unresampled.
  std::unique_ptr<CIoCardMainFunc> MakeMainFunc() {
    std::unique_ptr<CIoCardMainFunc> p;
    if (bProduct) {
      p = std::make_unique<CNx4400ioMainFunc>(hardware.GetCardNumber(), board, nullptr);
    } else {
      p = std::make_unique<CIoCardMainFunc>(board, nullptr);
    }
    p->SetAudioResample(FALSE);
    p->SetAudioMode(uiAudioMode);
    return p;
  }
  bool m_bOpen = false;
  bool m_bFirst = false;
};

// Reads a capture ring until it reports empty, handing each frame's stamp to onFrame. A
// read may fail with frames left (a lock acknowledge that a busy machine did not poll in
// time); the ring's status, not the read, says when it is empty.
template <class Sample, class F>
void DrainRing(CIoCardMainFunc& main, size_t frameSamples, BOOL (CIoCardMainFunc::*read)(UINT, LONGLONG*, void*),
               BOOL (CIoCardMainFunc::*status)(UINT, UINT*), F onFrame) {
  std::vector<Sample> frame(frameSamples);
  for (int failures = 0; failures < 100;) {
    LONGLONG ts = 0;
    UINT ringStatus = 0;
    if ((main.*read)(0, &ts, frame.data())) onFrame(ts, frame.data());
    else if ((main.*status)(0, &ringStatus) && ringStatus == 1) return;
    else ++failures;
  }
}
template <class F>
void DrainVideo(CIoCardMainFunc& main, F onFrame) {
  DrainRing<uint8_t>(main, 829440, &CIoCardMainFunc::ReadOneVideoFrame, &CIoCardMainFunc::GetVideoCaptureBufferStatus,
                     onFrame);
}
template <class F>
void DrainAudio(CIoCardMainFunc& main, F onFrame) {
  DrainRing<ULONG>(main, 1920, &CIoCardMainFunc::ReadOneAudioFrame, &CIoCardMainFunc::GetAudioCaptureBufferStatus,
                   onFrame);
}
inline void DrainVideo(CIoCardMainFunc& main) {
  DrainVideo(main, [](LONGLONG, const void*) {});
}

// Stops a capture ring so that every frame it loses is followed by one it stored: a frame
// lost while the ring was full at the stop would leave no gap to be counted by. The ring
// is read empty while it runs and stopped at once, then read empty again.
template <class Drain>
void StopWithoutTrailingLoss(BOOL (CIoCardMainFunc::*stop)(UINT), CIoCardMainFunc& main, Drain drain) {
  drain();
  EXPECT_TRUE((main.*stop)(0));
  drain();
}
inline void DrainAudio(CIoCardMainFunc& main) {
  DrainAudio(main, [](LONGLONG, const void*) {});
}

// The stamp of a frame the card captured a moment ago: the capture ring is drained first
// (a full ring holds old frames), then the next frame is waited for. Captured stamps are
// frame times, so a frame written for this stamp plus whole frames goes on air then.
inline LONGLONG FreshFrameTime(CIoCardMainFunc& main) {
  std::vector<uint8_t> frame(829440);
  LONGLONG ts = 0;
  DrainVideo(main);
  EXPECT_TRUE(WaitUntil([&] { return main.ReadOneVideoFrame(0, &ts, frame.data()) == TRUE; }));
  return ts;
}

// A test on card 0 of the simulated card, which this process opens first in the system.
class OpenedCard : public ::testing::Test {
 protected:
  // The clock's speed and one simulated card, powered on afresh.
  void PowerOn(const char* speed = "20") {
    ClockSpeed(speed);
    ASSERT_TRUE(nxsim::Configure("cards=1"));
  }
  // Opened, PAL.
  void Open() {
    ASSERT_TRUE(card.OpenFirst());
    ASSERT_TRUE(card.board->SetVideoMode(TRUE));
  }
  void OpenCard(const char* speed = "20") {
    PowerOn(speed);
    Open();
  }
  CardProcess card;
};

// ---- the simulated FPGA ------------------------------------------------------------------

// The FPGA's state now: a register read first lets the model catch up to the present
// (it runs its fields lazily, at the accesses).
inline FpgaState Fpga(uint32_t card = 0) {
  uint32_t field = 0;
  nxsim::ReadBar(card, 3, 0x18, &field);
  auto state = std::make_unique<FpgaState>();
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) { *state = nxsim::FpgaStateOf(ctx); });
  return *state;
}

template <class F>
void ChangeFpga(F fn, uint32_t card = 0) {
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) { fn(nxsim::FpgaStateOf(ctx)); });
}

inline uint64_t Violations(const nxsim::FpgaViolations& v) {
  return v.releaseWithoutLock + v.releaseOnEmpty + v.commitToFull + v.dmaIntoOnAir;
}
inline uint64_t Violations(const FpgaState& s) { return Violations(s.violations); }

// After a read that failed: the capture ring as it was (read position, filled count, no
// lock request left pending, no protocol step out of turn), and engine 0 free for another
// thread.
inline void ExpectCaptureRingAsItWas(CPciBridge* bridge, uint32_t ring, const nxsim::FpgaRingState& was) {
  const FpgaState after = Fpga();
  EXPECT_EQ(after.rings[ring].readIndex, was.readIndex);
  EXPECT_EQ(after.rings[ring].count, was.count);
  EXPECT_EQ(after.rings[ring].ackArmed, 0u) << "the lock request was dropped";
  EXPECT_EQ(Violations(after), 0u);
  std::thread other([&] {
    EXPECT_TRUE(bridge->LockDma(0));
    bridge->UnlockDma(0);
  });
  other.join();
}

// The first words the simulated card writes into a captured video frame.
struct CapturedHeader {
  uint32_t number;  // frame number since power-on
  uint32_t index;   // ring buffer
  int64_t stamp;    // 100 ns units
};
inline CapturedHeader HeaderOf(const void* frame) {
  CapturedHeader h;
  std::memcpy(&h, frame, sizeof h);
  return h;
}

// A 4:2:2 frame whose every line carries its own line number, and a tag in its first word.
inline std::vector<uint8_t> NumberedFrame422(uint32_t tag) {
  std::vector<uint8_t> frame(829440);
  for (uint32_t y = 0; y < 576; ++y)
    for (uint32_t x = 0; x < 1440; ++x) frame[y * 1440 + x] = static_cast<uint8_t>(16 + (y * 7 + x + tag) % 200);
  std::memcpy(frame.data(), &tag, 4);
  return frame;
}

inline std::vector<uint8_t> CardBuffer(uint32_t address, uint32_t bytes, uint32_t card = 0) {
  std::vector<uint8_t> out(bytes);
  EXPECT_TRUE(nxsim::ReadSdram(card, address, out.data(), bytes));
  return out;
}

// A PCI bridge of the product's whose engine locks a test may fail or interleave with:
// onLock runs once, inside the next LockDma or LockDmaWithin before the mutex is taken.
class HookedBridge : public CNx4400ioPciBridge {
 public:
  BOOL LockDma(UINT uiEngine) override {
    if (auto hook = std::exchange(onLock, nullptr)) hook();
    if (failLock) return FALSE;
    return CNx4400ioPciBridge::LockDma(uiEngine);
  }
  BOOL LockDmaWithin(UINT uiEngine, uint32_t uiWaitMs) override {
    if (auto hook = std::exchange(onLock, nullptr)) hook();
    if (failLock) return FALSE;
    return CNx4400ioPciBridge::LockDmaWithin(uiEngine, uiWaitMs);
  }
  BOOL UnlockDma(UINT uiEngine) override {
    const BOOL bResult = CNx4400ioPciBridge::UnlockDma(uiEngine);
    if (auto hook = std::exchange(onUnlock, nullptr)) hook();
    return bResult;
  }
  BOOL DmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiLocalAddress, UINT uiByteCount, BOOL bToHost) override {
    ++transfers;
    if (auto hook = std::exchange(onTransfer, nullptr)) hook();
    return CNx4400ioPciBridge::DmaTransfer(uiChannel, pBuffer, uiLocalAddress, uiByteCount, bToHost);
  }

  std::function<void()> onLock;
  std::function<void()> onUnlock;
  std::function<void()> onTransfer;
  bool failLock = false;
  int transfers = 0;
};

inline CCardHardware::Options WithBridge(std::unique_ptr<CNx4400ioPciBridge> bridge) {
  CCardHardware::Options options;
  options.pPciBridge = std::move(bridge);
  return options;
}

// ---- other processes ---------------------------------------------------------------------

// This program again, as StreamChild.Main in a role (stream_child.cpp), with an argument;
// its standard output comes back line by line and it reads lines from its standard input.
inline constexpr const char* kChildRole = "NX_STREAM_CHILD";
inline constexpr const char* kChildArgument = "NX_STREAM_ARG";
inline nxtest::ChildProcess StreamChild(const std::string& role, const std::string& argument = "") {
  return nxtest::ChildProcess::ThisProgram(
      "StreamChild.Main", {std::string(kChildRole) + "=" + role, std::string(kChildArgument) + "=" + argument},
      nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// The child's side: one line from standard input, waiting at most timeoutMs (0: only what
// is there already). Empty when none came.
inline std::string InputLine(int timeoutMs) {
  static std::string buffer;
  for (;;) {
    const size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    char chunk[256];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer.append(chunk, size_t(n));
  }
}

inline nxsim::StreamRecord Record(uint32_t card = 0) {
  uint32_t field = 0;
  nxsim::ReadBar(card, 3, 0x18, &field);  // the model catches up first
  nxsim::StreamRecord record{};
  EXPECT_TRUE(nxsim::ReadStreamRecord(card, &record));
  return record;
}

}  // namespace streamtest

// The PCI bridge end to end on the simulated card: DMA between host buffers and card
// memory on both engines, the bounds of a transfer, the recovery of a stalled or busy
// channel, BAR windows, and DMA shared by processes (this test program started again
// as a child, see BridgeChild.Main).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

#include "PciBridge.h"
#include "SimControl.h"
#include "card_objects.h"
#include "child_process.h"
#include "plx_test_support.h"

namespace {

constexpr UINT kFrameBytes = 829440;
constexpr UINT kSdramBytes = 32u << 20;
constexpr const char* kChildRole = "NX4K_BRIDGE_TEST_CHILD";

// Count, find and open card 0; the first process also sets up both DMA channels as
// board support does at bring-up. Every process registers its done notifications.
bool OpenSimCard(CNx4400ioPciBridge& bridge, bool first) {
  UINT total = 0;
  return bridge.GetCardNumber(&total) && total != 0 && bridge.Find(0) && bridge.Open() &&
         SetUpDmaChannels(bridge, first);
}

// The frame sequence of every stream channel.
bool Transfer(CNx4400ioPciBridge& bridge, UINT engine, void* buffer, UINT local, UINT bytes, BOOL toHost) {
  if (!bridge.LockDma(engine)) return false;
  const bool ok = bridge.DmaTransfer(engine, buffer, local, bytes, toHost) && bridge.WaitDmaInterrupt(engine);
  bridge.UnlockDma(engine);
  return ok;
}

std::vector<uint64_t> ControlCommands() {
  std::vector<uint64_t> out;
  for (const auto& e : nxsim::RequestLog(PlxReqDmaControl)) out.push_back(e.value[1]);
  return out;
}

struct SimBridge : ::testing::Test {
  void SetUp() override {
    nxsim::Reset();
    ASSERT_TRUE(OpenSimCard(bridge, true));
    nxsim::ClearRequestLog();
  }
  void TearDown() override { bridge.Close(); }
  CNx4400ioPciBridge bridge;
};

// This test program again, running BridgeChild.Main in the given role; its standard
// output comes back line by line.
nxtest::ChildProcess BridgeChild(const std::string& role) {
  return nxtest::ChildProcess::ThisProgram("BridgeChild.Main", {std::string(kChildRole) + "=" + role});
}

// Writes a pattern of its own on engine 0 and reads it back, `rounds` times, each
// round under the engine's lock. Returns the first round that came back wrong, or -1.
int PingPong(CNx4400ioPciBridge& bridge, uint32_t seed, int rounds) {
  constexpr UINT kBytes = 64 * 1024;
  constexpr UINT kLocal = 0x200000;  // both processes use the same card memory
  std::vector<uint32_t> out(kBytes / 4), in(kBytes / 4);
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = seed ^ (static_cast<uint32_t>(round) << 20) ^ static_cast<uint32_t>(i);
    if (!bridge.LockDma(0)) return round;
    bool ok = bridge.DmaTransfer(0, out.data(), kLocal, kBytes, FALSE) && bridge.WaitDmaInterrupt(0);
    ok = ok && bridge.DmaTransfer(0, in.data(), kLocal, kBytes, TRUE) && bridge.WaitDmaInterrupt(0);
    bridge.UnlockDma(0);
    if (!ok || in != out) return round;
  }
  return -1;
}

}  // namespace

// The child's side of the cross-process tests; skipped unless started by one of them.
TEST(BridgeChild, Main) {
  const char* role = std::getenv(kChildRole);
  if (role == nullptr) GTEST_SKIP() << "runs only as a child of the cross-process tests";
  CNx4400ioPciBridge bridge;
  if (!OpenSimCard(bridge, false)) {
    std::printf("RESULT open failed\n");
    std::fflush(stdout);
    std::_Exit(2);
  }
  if (std::string(role) == "hold") {
    bridge.LockDma(0);
    std::printf("LOCKED\n");
    std::fflush(stdout);
    for (;;) pause();  // until the test kills this process
  }
  nxplat::UniqueHandle go(nxplat::OpenNamedEvent("bridge-test-go"));
  std::printf("READY\n");
  std::fflush(stdout);
  if (!go || nxplat::WaitOn(go.get(), 60000) != nxplat::WaitResult::Signalled) std::_Exit(3);
  const int bad = PingPong(bridge, 0xC0DE0000u, 100);
  std::printf("RESULT %s %d\n", bad < 0 ? "ok" : "bad", bad);
  std::fflush(stdout);
  bridge.Close();
  std::_Exit(0);
}

// A second first bring-up at the same time (another bridge object, another driver
// handle) is told the channels are busy: its close and open fail, and the channels of
// the first keep working.
TEST_F(SimBridge, SecondBringUpFindsTheChannelsBusyAndLeavesThemAlone) {
  CNx4400ioPciBridge second;
  EXPECT_FALSE(OpenSimCard(second, true));
  EXPECT_FALSE(second.CloseDmaChannel(0));
  EXPECT_TRUE(nxsim::RequestLog(PlxReqDeviceReset).empty()) << "busy is no transfer in progress";
  std::vector<uint32_t> out(1024, 0xABCD0123u), back(1024, 0);
  EXPECT_TRUE(Transfer(bridge, 0, out.data(), 0x10000, 4096, FALSE));
  EXPECT_TRUE(Transfer(bridge, 0, back.data(), 0x10000, 4096, TRUE));
  EXPECT_EQ(back, out);
  second.Close();
}

TEST_F(SimBridge, PatternWrittenOnEngineOneReadsBackOnEngineZero) {
  std::vector<uint8_t> out(kFrameBytes), in(kFrameBytes, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  const UINT local = 0x400000;
  ASSERT_TRUE(Transfer(bridge, 1, out.data(), local, kFrameBytes, FALSE));
  ASSERT_TRUE(Transfer(bridge, 0, in.data(), local, kFrameBytes, TRUE));
  EXPECT_EQ(in, out);
  // The card memory behind BAR 2 holds it too.
  nxplat::IoWindow* bar2 = nullptr;
  ASSERT_TRUE(bridge.MapBar(2, &bar2));
  std::vector<uint8_t> seen(256);
  ASSERT_TRUE(bar2->ReadBlock(local + kFrameBytes - 256, seen.data(), seen.size()));
  EXPECT_EQ(0, std::memcmp(seen.data(), out.data() + kFrameBytes - 256, seen.size()));
  EXPECT_TRUE(bridge.UnmapBar(&bar2));
  const auto blocks = nxsim::RequestLog(PlxReqDmaTransferBlock);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].value[0], 1u);
  EXPECT_EQ(blocks[1].value[0], 0u);
  EXPECT_EQ(blocks[1].localAddress, local);
  EXPECT_EQ(blocks[1].byteCount, kFrameBytes);
}

TEST_F(SimBridge, TransferOutsideCardMemoryFailsWithNoOverrun) {
  struct Case {
    UINT local, bytes;
  };
  const Case cases[] = {{kSdramBytes - 16, 64}, {kSdramBytes, 4}, {0xFFFFFFF0u, 0x20}};
  std::vector<uint8_t> tail(64);
  ASSERT_TRUE(nxsim::ReadSdram(0, kSdramBytes - 64, tail.data(), tail.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    std::vector<uint8_t> buffer(c.bytes + 64, 0xEE);
    EXPECT_FALSE(bridge.DmaTransfer(0, buffer.data(), c.local, c.bytes, TRUE));
    EXPECT_EQ(std::vector<uint8_t>(buffer.size(), 0xEE), buffer);
    EXPECT_FALSE(bridge.DmaTransfer(1, buffer.data(), c.local, c.bytes, FALSE));
  }
  std::vector<uint8_t> after(64);
  ASSERT_TRUE(nxsim::ReadSdram(0, kSdramBytes - 64, after.data(), after.size()));
  EXPECT_EQ(after, tail);
  // The channels stay usable.
  std::vector<uint8_t> buffer(64);
  EXPECT_TRUE(Transfer(bridge, 0, buffer.data(), kSdramBytes - 64, 64, TRUE));
}

// A client's frame buffer the driver may not use (not writable for a capture, not
// readable for a playback, in full or in its last page only) fails the transfer; the
// process does not fault and the card memory keeps what it held.
TEST_F(SimBridge, FrameBufferTheDriverCannotUseFailsTheTransfer) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t span = (kFrameBytes + page - 1) / page * page;
  struct Case {
    const char* what;
    int protection;  // of the whole buffer, or of its last page only
    bool lastPageOnly;
    BOOL toHost;
  };
  const Case cases[] = {{"capture into read-only memory", PROT_READ, false, TRUE},
                        {"capture whose last page is read-only", PROT_READ, true, TRUE},
                        {"playback from inaccessible memory", PROT_NONE, false, FALSE},
                        {"playback whose last page is inaccessible", PROT_NONE, true, FALSE}};
  const UINT local = 0x100000;
  std::vector<uint8_t> before(kFrameBytes);
  ASSERT_TRUE(nxsim::ReadSdram(0, local, before.data(), before.size()));
  for (const bool guard : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (guard ? ", fault guard" : ", ranges checked first"));
      nxsim::UseFaultGuardedCopy(guard);
      void* base = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(base, MAP_FAILED);
      uint8_t* frame = static_cast<uint8_t*>(base) + span - kFrameBytes;  // ends at the last page's end
      std::memset(frame, 0x5A, kFrameBytes);
      uint8_t* guarded = c.lastPageOnly ? static_cast<uint8_t*>(base) + span - page : static_cast<uint8_t*>(base);
      ASSERT_EQ(mprotect(guarded, c.lastPageOnly ? page : span, c.protection), 0);
      EXPECT_FALSE(bridge.DmaTransfer(c.toHost ? 0 : 1, frame, local, kFrameBytes, c.toHost));
      munmap(base, span);
    }
  nxsim::UseFaultGuardedCopy(true);
  std::vector<uint8_t> after(kFrameBytes);
  ASSERT_TRUE(nxsim::ReadSdram(0, local, after.data(), after.size()));
  EXPECT_EQ(after, before);
  // Both engines go on with a usable buffer.
  std::vector<uint8_t> frame(kFrameBytes, 0x33), back(kFrameBytes, 0);
  EXPECT_TRUE(Transfer(bridge, 1, frame.data(), local, kFrameBytes, FALSE));
  EXPECT_TRUE(Transfer(bridge, 0, back.data(), local, kFrameBytes, TRUE));
  EXPECT_EQ(back, frame);
}

TEST(SimBridgeRecovery, StalledTransferIsStoppedAndTheNextOneRuns) {
  FastClock();
  nxsim::Reset();
  CNx4400ioPciBridge bridge;
  ASSERT_TRUE(OpenSimCard(bridge, true));
  nxsim::StallDma(0, 0, 1);
  nxsim::ClearRequestLog();
  std::vector<uint8_t> buffer(4096);
  EXPECT_FALSE(bridge.DmaTransfer(0, buffer.data(), 0, 4096, TRUE));
  EXPECT_EQ(ControlCommands(), (std::vector<uint64_t>{0, 0, 2, 3}));
  for (const auto& e : nxsim::RequestLog(PlxReqDmaControl)) EXPECT_EQ(e.value[0], 0u);
  EXPECT_EQ(nxsim::RequestLog(PlxReqDmaStatus).size(), 5u);
  const nxsim::DmaChannelState channel = nxsim::DmaChannel(0, 0);
  EXPECT_EQ(channel.state, nxsim::DmaState::Idle);
  EXPECT_EQ(channel.aborted, 1u);

  std::vector<uint8_t> pattern(4096, 0x3C);
  ASSERT_TRUE(nxsim::WriteSdram(0, 0, pattern.data(), pattern.size()));
  EXPECT_TRUE(Transfer(bridge, 0, buffer.data(), 0, 4096, TRUE));
  EXPECT_EQ(buffer, pattern);
  bridge.Close();
}

TEST_F(SimBridge, BusyChannelIsAborted) {
  ASSERT_TRUE(nxsim::MakeDmaBusy(0, 1));
  std::vector<uint8_t> buffer(4096);
  EXPECT_FALSE(bridge.DmaTransfer(1, buffer.data(), 0, 4096, FALSE));
  EXPECT_EQ(ControlCommands(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(nxsim::DmaChannel(0, 1).state, nxsim::DmaState::Idle);
  EXPECT_TRUE(Transfer(bridge, 1, buffer.data(), 0, 4096, FALSE));
}

TEST_F(SimBridge, CloseDmaChannelOnABusyChannelResetsAndCloses) {
  ASSERT_TRUE(nxsim::MakeDmaBusy(0, 0));
  EXPECT_TRUE(bridge.CloseDmaChannel(0));
  EXPECT_EQ(nxsim::DmaChannel(0, 0).state, nxsim::DmaState::Closed);
  std::vector<uint32_t> codes;
  for (const auto& e : nxsim::RequestLog()) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{PlxReqDmaChannelClose, PlxReqDeviceReset, PlxReqDmaChannelClose}));
}

TEST(SimBridgeRecovery, DoneWaitWithoutInterruptFails) {
  FastClock();
  nxsim::Reset();
  CNx4400ioPciBridge bridge;
  ASSERT_TRUE(OpenSimCard(bridge, true));
  nxsim::SuppressDmaDone(0, 0, 1);
  std::vector<uint8_t> buffer(64);
  EXPECT_FALSE(bridge.DmaTransfer(0, buffer.data(), 0, 64, TRUE));  // its own done wait times out
  EXPECT_FALSE(bridge.WaitDmaInterrupt(0));
  EXPECT_TRUE(Transfer(bridge, 0, buffer.data(), 0, 64, TRUE));
  bridge.Close();
}

TEST_F(SimBridge, BarMapsAreUseCounted) {
  nxplat::IoWindow* first = nullptr;
  nxplat::IoWindow* second = nullptr;
  ASSERT_TRUE(bridge.MapBar(2, &first));
  ASSERT_TRUE(bridge.MapBar(2, &second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->Size(), kSdramBytes);
  nxplat::IoWindow* unmap = first;
  EXPECT_TRUE(bridge.UnmapBar(&unmap));
  EXPECT_TRUE(nxsim::RequestLog(PlxReqBarUnmap).empty());
  uint32_t word = 0;
  EXPECT_TRUE(first->Read32(0, &word));  // still mapped for the other user
  unmap = first;
  EXPECT_TRUE(bridge.UnmapBar(&unmap));
  EXPECT_EQ(nxsim::RequestLog(PlxReqBarUnmap).size(), 1u);
  unmap = first;
  EXPECT_FALSE(bridge.UnmapBar(&unmap));
  nxplat::IoWindow* bar6 = first;
  EXPECT_FALSE(bridge.MapBar(6, &bar6));
  EXPECT_EQ(bar6, nullptr);
}

TEST_F(SimBridge, FpgaRegistersThroughBarSpaceAndTheWindow) {
  UINT value = 0x600DF00D;
  ASSERT_TRUE(bridge.WriteBarSpace(3, 0x80, &value));
  uint32_t seen = 0;
  ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x80, &seen));
  EXPECT_EQ(seen, 0x600DF00Du);
  nxplat::IoWindow* bar3 = nullptr;
  ASSERT_TRUE(bridge.MapBar(3, &bar3));
  ASSERT_TRUE(bar3->Write32(0x84, 0x12345678));
  value = 0;
  EXPECT_TRUE(bridge.ReadBarSpace(3, 0x84, &value));
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_FALSE(bridge.ReadBarSpace(3, 0x1000, &value));  // past the 4 KiB window
  EXPECT_FALSE(bar3->Read32(0x1000, &seen));
  EXPECT_TRUE(bridge.UnmapBar(&bar3));
}

TEST_F(SimBridge, PlxRegistersThroughTheDriverAndTheMapping) {
  ASSERT_TRUE(bridge.SetUserOutput(0, 0));
  UINT viaDriver = 0;
  ASSERT_TRUE(bridge.ReadPlxRegister(PlxRegControl, &viaDriver));
  EXPECT_EQ(viaDriver & (1u << PlxUserOutputBit), 0u);
  ASSERT_TRUE(bridge.MapPlxRegisters());
  nxsim::ClearRequestLog();
  ASSERT_TRUE(bridge.SetUserOutput(0, 1));
  UINT viaWindow = 0;
  ASSERT_TRUE(bridge.ReadPlxRegister(PlxRegControl, &viaWindow));
  EXPECT_EQ(viaWindow, viaDriver | (1u << PlxUserOutputBit));
  EXPECT_TRUE(nxsim::RequestLog(PlxReqPlxRegRead).empty());
  EXPECT_TRUE(nxsim::RequestLog(PlxReqPlxRegWrite).empty());
  ASSERT_TRUE(bridge.UnmapPlxRegisters());
  UINT again = 0;
  ASSERT_TRUE(bridge.ReadPlxRegister(PlxRegControl, &again));
  EXPECT_EQ(again, viaWindow);
  EXPECT_EQ(nxsim::RequestLog(PlxReqPlxRegRead).size(), 1u);
}

TEST_F(SimBridge, VersionsAndHostBridge) {
  UINT version = 0, type = 0;
  EXPECT_TRUE(bridge.GetDriverVersion(&version));
  EXPECT_EQ(version, 0x060301u);
  EXPECT_TRUE(bridge.GetHostBridgeType(&type));
  EXPECT_EQ(type, 5000u);  // the simulator's default host bridge 0x29A08086
}

TEST(SimBridgeShared, TwoProcessesOnEngineZeroEachGetTheirOwnData) {
  nxsim::Reset();
  CNx4400ioPciBridge bridge;
  ASSERT_TRUE(OpenSimCard(bridge, true));
  nxplat::UniqueHandle go(nxplat::CreateNamedEvent("bridge-test-go", true, false));
  ASSERT_TRUE(go);
  nxtest::ChildProcess child = BridgeChild("pingpong");
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Expect("READY"), "READY");
  nxplat::SignalEvent(go.get());
  EXPECT_EQ(PingPong(bridge, 0xAB000000u, 100), -1);
  EXPECT_EQ(child.Expect("RESULT"), "RESULT ok -1");
  EXPECT_EQ(child.Wait(), 0);
  bridge.Close();
}

TEST(SimBridgeShared, ChildKilledHoldingTheDmaLockDoesNotBlockTheParent) {
  nxsim::Reset();
  CNx4400ioPciBridge bridge;
  ASSERT_TRUE(OpenSimCard(bridge, true));
  nxtest::ChildProcess child = BridgeChild("hold");
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Expect("LOCKED"), "LOCKED");
  // The child holds engine 0 now.
  nxplat::WaitResult probe = nxplat::WaitResult::Failed;
  std::thread([&] {
    nxplat::UniqueHandle m(nxplat::OpenNamedMutex(bridge.DmaMutexName(0)));
    probe = nxplat::WaitOn(m.get(), 0);
    if (probe == nxplat::WaitResult::Signalled || probe == nxplat::WaitResult::Abandoned)
      nxplat::ReleaseNamedMutex(m.get());
  }).join();
  EXPECT_EQ(probe, nxplat::WaitResult::TimedOut);
  child.Kill();
  child.Wait();
  // The whole frame sequence on a thread of its own, so that a LockDma that blocks
  // fails the test instead of hanging it.
  std::vector<uint8_t> buffer(4096);
  auto frame = std::async(std::launch::async, [&] { return Transfer(bridge, 0, buffer.data(), 0, 4096, TRUE); });
  if (frame.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "LockDma blocked on the dead child's mutex";
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_TRUE(frame.get());
  bridge.Close();
}

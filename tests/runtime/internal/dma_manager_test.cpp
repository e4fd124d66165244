// The DMA manager: channels and their limits, queue order and engines, busy state,
// failures, closing a channel while its transfer runs, and stopping. The orderings that
// matter are forced with a bridge whose transfers the test lets through one at a time;
// the data path runs on the simulated card.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "DmaManager.h"
#include "PciBridge.h"
#include "SimControl.h"

namespace {

using namespace std::chrono_literals;

// Long enough that a wake-up that should come always does; never waited out when the
// test passes.
constexpr auto kBound = 20s;
// How long a thing that must not happen is given to happen anyway.
constexpr auto kNotYet = 100ms;

template <class T>
bool Ready(const std::future<T>& f, std::chrono::milliseconds wait = kBound) {
  return f.wait_for(wait) == std::future_status::ready;
}

// A bridge that records the frame sequence and holds each transfer (or each engine
// lock) until the test lets it go. A transfer to the host fills the buffer with 0xA5.
class GatedBridge : public CPciBridge {
 public:
  struct Transfer {
    UINT engine;
    PVOID buffer;
    UINT address, size;
    BOOL toHost;
  };

  BOOL LockDma(UINT) override {
    std::unique_lock lock(m_mutex);
    ++m_locksAsked;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_locksLet > 0; });
    --m_locksLet;
    return m_lockResult;
  }
  BOOL UnlockDma(UINT) override {
    std::lock_guard lock(m_mutex);
    ++m_unlocks;
    m_cv.notify_all();
    return TRUE;
  }
  BOOL DmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiLocalAddress, UINT uiByteCount, BOOL bToHost) override {
    std::unique_lock lock(m_mutex);
    m_transfers.push_back({uiChannel, pBuffer, uiLocalAddress, uiByteCount, bToHost});
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_transfersLet > 0; });
    --m_transfersLet;
    if (bToHost) std::memset(pBuffer, 0xA5, uiByteCount);
    const bool fail = m_failNext > 0;
    if (fail) --m_failNext;
    return fail ? FALSE : TRUE;
  }
  BOOL WaitDmaInterrupt(UINT) override { return TRUE; }

  // Test side.
  void LetTransfers(int n) {
    Change([&] { m_transfersLet += n; });
  }
  void LetLocks(int n) {
    Change([&] { m_locksLet += n; });
  }
  void HoldLocks() {
    Change([&] { m_locksLet = 0; });
  }
  void HoldTransfers() {
    Change([&] { m_transfersLet = 0; });
  }
  void FailNext(int n) {
    Change([&] { m_failNext += n; });
  }
  void FailLocks() {
    Change([&] { m_lockResult = FALSE; });
  }
  bool AwaitTransfers(size_t n) {
    return Await([&] { return m_transfers.size() >= n; });
  }
  bool AwaitLocksAsked(int n) {
    return Await([&] { return m_locksAsked >= n; });
  }
  bool AwaitUnlocks(int n) {
    return Await([&] { return m_unlocks >= n; });
  }
  std::vector<Transfer> Transfers() {
    std::lock_guard lock(m_mutex);
    return m_transfers;
  }

  static constexpr int kOpen = INT_MAX / 2;

 private:
  template <class F>
  void Change(F f) {
    std::lock_guard lock(m_mutex);
    f();
    m_cv.notify_all();
  }
  template <class P>
  bool Await(P p) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kBound, p);
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Transfer> m_transfers;
  int m_transfersLet = 0, m_locksLet = kOpen, m_failNext = 0, m_locksAsked = 0, m_unlocks = 0;
  BOOL m_lockResult = TRUE;
};

struct DmaManagerGated : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(manager.Initial(2)); }
  void TearDown() override {
    bridge.LetTransfers(GatedBridge::kOpen);
    bridge.LetLocks(GatedBridge::kOpen);
  }
  UINT Open(BOOL read) {
    UINT channel = 99;
    EXPECT_TRUE(manager.OpenDmaChannel(&channel, read));
    return channel;
  }
  // Queues a transfer as soon as a token is free again (the worker hands tokens back
  // just after the bridge is done with a transfer).
  bool StartSoon(UINT channel, PVOID buffer, UINT address, UINT size) {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!manager.StartDmaTransfer(channel, buffer, address, size)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::future<BOOL> Waiter(UINT channel) {
    return std::async(std::launch::async, [this, channel] { return manager.WaitDmaTransferDone(channel); });
  }
  GatedBridge bridge;
  CDmaManager manager{&bridge};
};

}  // namespace

TEST(DmaManager, NothingRunsBeforeInitialOrWithoutABridge) {
  GatedBridge bridge;
  CDmaManager manager(&bridge);
  UINT channel = 0;
  BOOL read = FALSE;
  uint8_t buffer[16];
  EXPECT_FALSE(manager.OpenDmaChannel(&channel, TRUE));
  EXPECT_FALSE(manager.StartDmaTransfer(0, buffer, 0, sizeof buffer));
  EXPECT_FALSE(manager.WaitDmaTransferDone(0));
  EXPECT_FALSE(manager.GetDmaChannelDirection(0, &read));
  EXPECT_FALSE(manager.CloseDmaChannel(0));
  EXPECT_TRUE(manager.Uninitial());
  CDmaManager orphan(nullptr);
  EXPECT_FALSE(orphan.Initial(2));
  ASSERT_TRUE(manager.Initial(1));
  EXPECT_FALSE(manager.Initial(1));  // already running
}

TEST_F(DmaManagerGated, ChannelSlotsAreLimitedAndReused) {
  const UINT read = Open(TRUE), write = Open(FALSE);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(write, 1u);
  UINT third = 99;
  EXPECT_FALSE(manager.OpenDmaChannel(&third, TRUE));
  EXPECT_FALSE(manager.OpenDmaChannel(nullptr, TRUE));
  BOOL direction = 7;
  EXPECT_TRUE(manager.GetDmaChannelDirection(read, &direction));
  EXPECT_EQ(direction, TRUE);
  EXPECT_TRUE(manager.GetDmaChannelDirection(write, &direction));
  EXPECT_EQ(direction, FALSE);
  EXPECT_TRUE(manager.CloseDmaChannel(read));
  EXPECT_FALSE(manager.CloseDmaChannel(read));
  EXPECT_FALSE(manager.CloseDmaChannel(7));
  EXPECT_FALSE(manager.GetDmaChannelDirection(read, &direction));
  EXPECT_EQ(Open(FALSE), 0u);  // the freed index again
}

TEST_F(DmaManagerGated, StartRefusesWhatCannotRun) {
  const UINT read = Open(TRUE);
  uint8_t a[64], b[64], c[64];
  EXPECT_FALSE(manager.StartDmaTransfer(read, nullptr, 0, 64));
  EXPECT_FALSE(manager.StartDmaTransfer(1, a, 0, 64));  // slot not open
  EXPECT_FALSE(manager.StartDmaTransfer(9, a, 0, 64));  // outside the table
  // As many transfers in flight as channel slots, then no more until one is done.
  ASSERT_TRUE(manager.StartDmaTransfer(read, a, 0, 64));
  ASSERT_TRUE(manager.StartDmaTransfer(read, b, 64, 64));
  EXPECT_FALSE(manager.StartDmaTransfer(read, c, 128, 64));
  ASSERT_TRUE(bridge.AwaitTransfers(1));
  bridge.LetTransfers(1);
  ASSERT_TRUE(bridge.AwaitTransfers(2));
  EXPECT_TRUE(manager.StartDmaTransfer(read, c, 128, 64));
  bridge.LetTransfers(2);
  EXPECT_TRUE(manager.WaitDmaTransferDone(read));
}

TEST_F(DmaManagerGated, TransfersRunOneAtATimeInQueueOrderOnTheirEngines) {
  const UINT read = Open(TRUE), write = Open(FALSE);
  std::vector<uint8_t> in(256), out(256, 0x11);
  ASSERT_TRUE(manager.StartDmaTransfer(write, out.data(), 0x1000, 256));
  ASSERT_TRUE(manager.StartDmaTransfer(read, in.data(), 0x2000, 256));
  ASSERT_TRUE(bridge.AwaitTransfers(1));
  std::this_thread::sleep_for(kNotYet);
  EXPECT_EQ(bridge.Transfers().size(), 1u) << "the second transfer started before the first ended";
  bridge.LetTransfers(2);
  EXPECT_TRUE(manager.WaitDmaTransferDone(write));
  EXPECT_TRUE(manager.WaitDmaTransferDone(read));
  const auto t = bridge.Transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].engine, 1u);
  EXPECT_EQ(t[0].toHost, FALSE);
  EXPECT_EQ(t[0].buffer, out.data());
  EXPECT_EQ(t[0].address, 0x1000u);
  EXPECT_EQ(t[1].engine, 0u);
  EXPECT_EQ(t[1].toHost, TRUE);
  EXPECT_EQ(t[1].size, 256u);
  EXPECT_EQ(in, std::vector<uint8_t>(256, 0xA5));
  EXPECT_TRUE(manager.WaitDmaTransferDone(read));  // idle: at once
}

// Two transfers queued on one channel: the channel stays busy, and its waiter waits,
// until both are done.
TEST_F(DmaManagerGated, ChannelIsBusyUntilEveryQueuedTransferIsDone) {
  const UINT read = Open(TRUE);
  std::vector<uint8_t> first(64), second(64);
  ASSERT_TRUE(manager.StartDmaTransfer(read, first.data(), 0, 64));
  ASSERT_TRUE(manager.StartDmaTransfer(read, second.data(), 64, 64));
  auto waiter = Waiter(read);
  ASSERT_TRUE(bridge.AwaitTransfers(1));
  bridge.LetTransfers(1);
  ASSERT_TRUE(bridge.AwaitTransfers(2));  // the first is done, the second on the bus
  EXPECT_FALSE(Ready(waiter, kNotYet)) << "woke after the first of two transfers";
  bridge.LetTransfers(1);
  ASSERT_TRUE(Ready(waiter));
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(second, std::vector<uint8_t>(64, 0xA5));
}

// A failed transfer still wakes its waiter and frees its token; the channel's count of
// failures tells the caller, and reading it clears it.
TEST_F(DmaManagerGated, FailedTransfersAreCountedForTheChannel) {
  const UINT read = Open(TRUE), write = Open(FALSE);
  uint8_t a[64], b[64];
  UINT failed = 99;
  bridge.LetTransfers(GatedBridge::kOpen);
  bridge.FailNext(1);
  ASSERT_TRUE(manager.StartDmaTransfer(read, a, 0, 64));
  ASSERT_TRUE(manager.StartDmaTransfer(write, b, 0, 64));
  EXPECT_TRUE(manager.WaitDmaTransferDone(read));
  EXPECT_TRUE(manager.WaitDmaTransferDone(write));
  EXPECT_TRUE(manager.GetDmaTransferResult(read, &failed));
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(manager.GetDmaTransferResult(read, &failed));
  EXPECT_EQ(failed, 0u);
  EXPECT_TRUE(manager.GetDmaTransferResult(write, &failed));
  EXPECT_EQ(failed, 0u);
  EXPECT_FALSE(manager.GetDmaTransferResult(read, nullptr));
  EXPECT_FALSE(manager.GetDmaTransferResult(5, &failed));
  // An engine that cannot be locked is never written unlocked.
  bridge.FailLocks();
  ASSERT_TRUE(manager.StartDmaTransfer(write, b, 0, 64));
  EXPECT_TRUE(manager.WaitDmaTransferDone(write));
  EXPECT_TRUE(manager.GetDmaTransferResult(write, &failed));
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(bridge.Transfers().size(), 2u);
  // Tokens came back: a full set of transfers can be queued again.
  EXPECT_TRUE(manager.StartDmaTransfer(read, a, 0, 64));
  EXPECT_TRUE(manager.StartDmaTransfer(read, a, 0, 64));
}

// Closing a channel whose transfer is on the bus: its waiter wakes (FALSE, the work was
// not all done), the close returns only once the transfer has left the buffer, and the
// transfer queued behind it never runs.
TEST_F(DmaManagerGated, CloseDuringATransferWaitsForTheBufferAndDropsTheRest) {
  const UINT read = Open(TRUE);
  auto* buffer = new std::vector<uint8_t>(64);
  auto* queued = new std::vector<uint8_t>(64, 0x00);
  ASSERT_TRUE(manager.StartDmaTransfer(read, buffer->data(), 0, 64));
  ASSERT_TRUE(manager.StartDmaTransfer(read, queued->data(), 64, 64));
  auto waiter = Waiter(read);
  ASSERT_TRUE(bridge.AwaitTransfers(1));
  auto close = std::async(std::launch::async, [&] { return manager.CloseDmaChannel(read); });
  ASSERT_TRUE(Ready(waiter));
  EXPECT_FALSE(waiter.get());
  EXPECT_FALSE(Ready(close, kNotYet)) << "close returned while the transfer still used the buffer";
  bridge.LetTransfers(GatedBridge::kOpen);
  ASSERT_TRUE(Ready(close));
  EXPECT_TRUE(close.get());
  EXPECT_EQ(*buffer, std::vector<uint8_t>(64, 0xA5));
  delete buffer;  // the caller's to free now
  ASSERT_TRUE(bridge.AwaitUnlocks(1));
  // The worker has moved on; the dropped transfer never reaches the bridge.
  const UINT again = Open(FALSE);
  uint8_t other[64] = {};
  ASSERT_TRUE(StartSoon(again, other, 0, 64));
  EXPECT_TRUE(manager.WaitDmaTransferDone(again));
  const auto t = bridge.Transfers();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].buffer, other);
  EXPECT_EQ(*queued, std::vector<uint8_t>(64, 0x00));
  delete queued;
}

// A channel closed while its transfer waits for the engine, and a new channel opened at
// the same index with the other direction: the old request never runs, neither on the
// old record nor as the new channel's.
TEST_F(DmaManagerGated, RequestOfAClosedChannelNeverRunsOnItsSuccessor) {
  bridge.HoldLocks();
  const UINT read = Open(TRUE);
  uint8_t old[64] = {}, fresh[64] = {};
  ASSERT_TRUE(manager.StartDmaTransfer(read, old, 0, 64));
  ASSERT_TRUE(bridge.AwaitLocksAsked(1));      // the worker waits for engine 0
  EXPECT_TRUE(manager.CloseDmaChannel(read));  // nothing on the bus: returns at once
  const UINT next = Open(FALSE);
  ASSERT_EQ(next, read);
  ASSERT_TRUE(manager.StartDmaTransfer(next, fresh, 0x100, 64));
  bridge.LetLocks(GatedBridge::kOpen);
  bridge.LetTransfers(GatedBridge::kOpen);
  EXPECT_TRUE(manager.WaitDmaTransferDone(next));
  const auto t = bridge.Transfers();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].buffer, fresh);
  EXPECT_EQ(t[0].engine, 1u);
  EXPECT_EQ(t[0].toHost, FALSE);
  UINT failed = 9;
  EXPECT_TRUE(manager.GetDmaTransferResult(next, &failed));
  EXPECT_EQ(failed, 0u);
}

// Uninitial lets the transfer on the bus finish, drops the queued one, wakes waiters and
// closes the channels; the manager can be started again.
TEST_F(DmaManagerGated, UninitialFinishesTheCurrentTransferAndDropsTheRest) {
  const UINT read = Open(TRUE);
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(manager.StartDmaTransfer(read, a, 0, 64));
  ASSERT_TRUE(manager.StartDmaTransfer(read, b, 64, 64));
  auto waiter = Waiter(read);
  ASSERT_TRUE(bridge.AwaitTransfers(1));
  auto stop = std::async(std::launch::async, [&] { return manager.Uninitial(); });
  EXPECT_FALSE(Ready(stop, kNotYet));
  bridge.LetTransfers(GatedBridge::kOpen);
  ASSERT_TRUE(Ready(stop));
  EXPECT_TRUE(stop.get());
  ASSERT_TRUE(Ready(waiter));
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(bridge.Transfers().size(), 1u);
  EXPECT_EQ(a[0], 0xA5);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_FALSE(manager.CloseDmaChannel(read));
  // Started again with fresh tables. The transfer is held on the bus: a finished one
  // would have handed its token back.
  bridge.HoldTransfers();
  ASSERT_TRUE(manager.Initial(1));
  const UINT again = Open(TRUE);
  ASSERT_TRUE(manager.StartDmaTransfer(again, b, 0, 64));
  EXPECT_FALSE(manager.StartDmaTransfer(again, b, 0, 64));  // one slot, one token
  bridge.LetTransfers(1);
  EXPECT_TRUE(manager.WaitDmaTransferDone(again));
  EXPECT_EQ(b[0], 0xA5);
}

// ---- On the simulated card -------------------------------------------------------------

namespace {

constexpr UINT kFrameBytes = 829440;

// Card 0 opened as the first process's bring-up leaves it, on a fast SDK clock so that
// the bridge's time-outs of a stalled transfer pass quickly.
struct DmaManagerSim : ::testing::Test {
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", "20", 0);
    nxsim::Reset();
    UINT total = 0;
    ASSERT_TRUE(bridge.GetCardNumber(&total) && total > 0 && bridge.Find(0) && bridge.Open());
    for (UINT engine = 0; engine < 2; ++engine) {
      bridge.CloseDmaChannel(engine);
      ASSERT_TRUE(bridge.OpenDmaChannel(engine) && bridge.EnableDmaInterrupt(engine) &&
                  bridge.RegisterDmaInterrupt(engine));
    }
    ASSERT_TRUE(manager.Initial(2));
    ASSERT_TRUE(manager.OpenDmaChannel(&read, TRUE));
    ASSERT_TRUE(manager.OpenDmaChannel(&write, FALSE));
    nxsim::ClearRequestLog();
  }
  void TearDown() override {
    manager.Uninitial();
    bridge.Close();
  }
  CNx4400ioPciBridge bridge;
  CDmaManager manager{&bridge};
  UINT read = 0, write = 0;
};

}  // namespace

TEST_F(DmaManagerSim, FrameGoesToCardMemoryAndBackInQueueOrder) {
  std::vector<uint8_t> out(kFrameBytes), in(kFrameBytes, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  constexpr UINT kLocal = 0x300000;
  // Queued back to back: the write must land before the read starts.
  ASSERT_TRUE(manager.StartDmaTransfer(write, out.data(), kLocal, kFrameBytes));
  ASSERT_TRUE(manager.StartDmaTransfer(read, in.data(), kLocal, kFrameBytes));
  EXPECT_TRUE(manager.WaitDmaTransferDone(read));
  EXPECT_TRUE(manager.WaitDmaTransferDone(write));
  EXPECT_EQ(in, out);
  std::vector<uint8_t> card(kFrameBytes);
  ASSERT_TRUE(nxsim::ReadSdram(0, kLocal, card.data(), card.size()));
  EXPECT_EQ(card, out);
  const auto blocks = nxsim::RequestLog(PlxReqDmaTransferBlock);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].value[0], 1u);  // host to card on engine 1
  EXPECT_EQ(blocks[1].value[0], 0u);  // then card to host on engine 0
  UINT failed = 9;
  EXPECT_TRUE(manager.GetDmaTransferResult(read, &failed));
  EXPECT_EQ(failed, 0u);
}

// A transfer that stalls (aborted by the bridge after its completion limit) or whose
// done interrupt never comes still wakes its waiter; the failure is counted and the
// next transfer on the engine runs.
TEST_F(DmaManagerSim, FailedTransferStillWakesTheWaiter) {
  struct Fault {
    const char* what;
    void (*inject)();
  };
  const Fault faults[] = {{"stalled", [] { nxsim::StallDma(0, 0, 1); }},
                          {"no done interrupt", [] { nxsim::SuppressDmaDone(0, 0, 1); }}};
  std::vector<uint8_t> pattern(4096, 0x3C);
  ASSERT_TRUE(nxsim::WriteSdram(0, 0x10000, pattern.data(), pattern.size()));
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    f.inject();
    std::vector<uint8_t> buffer(4096, 0);
    ASSERT_TRUE(manager.StartDmaTransfer(read, buffer.data(), 0x10000, 4096));
    auto waiter = std::async(std::launch::async, [&] { return manager.WaitDmaTransferDone(read); });
    ASSERT_TRUE(Ready(waiter, 60s));
    EXPECT_TRUE(waiter.get());
    UINT failed = 0;
    EXPECT_TRUE(manager.GetDmaTransferResult(read, &failed));
    EXPECT_EQ(failed, 1u);
    ASSERT_TRUE(manager.StartDmaTransfer(read, buffer.data(), 0x10000, 4096));
    EXPECT_TRUE(manager.WaitDmaTransferDone(read));
    EXPECT_TRUE(manager.GetDmaTransferResult(read, &failed));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(buffer, pattern);
  }
}

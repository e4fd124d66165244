// DMA channels, block transfers and their done interrupts, interrupt enables and
// notification records.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "sim_test_util.h"

namespace {

using simtest::CardPath;
using simtest::Device;
using simtest::Notification;

// The card's SDRAM size, 32 << 20 = 33554432 bytes; the bounds cases below sit on either side of
// its end.
constexpr uint32_t kSdram = 32u << 20;

class SimDma : public ::testing::Test {
 protected:
  // dev is a member, so it opens card 0 when the fixture is built, before this body runs.
  // Configure and Reset then clear whatever an earlier test left behind, such as the stall and
  // suppress knobs, counts and channel states.
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure(nxsim::DefaultConfig()));
    nxsim::Reset();
    ASSERT_TRUE(dev.ok());
  }
  void OpenChannels() {
    // Both channels must open here; opening a channel that is already open fails, as
    // ChannelLifecycle shows.
    ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
    ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 1), ApiSuccess);
  }
  // Raises local interrupt 2 (forced) and waits for its notification: every interrupt
  // raised before it has then been delivered too.
  void Fence() {
    // Clearing first means a signal left from an earlier fence cannot pass for this one.
    fence.Clear();
    ASSERT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal2, true));
    // Local 2 is raised after everything else, so once its notification arrives, every earlier
    // interrupt has been delivered, and checks with a zero wait can be trusted.
    ASSERT_TRUE(fence.Signalled(20000));
  }
  // Fence relies on this registration; without it Signalled would time out and the assertion would
  // fail.
  void ListenToFence() { ASSERT_EQ(dev.Register(&fence.record, PlxIntLocal2), ApiSuccess); }

  Device dev{CardPath(0)};
  Notification fence;
};

TEST_F(SimDma, ChannelLifecycle) {
  // A channel that is not open answers kStatusDmaUnavailable to status, close and control requests
  // alike.
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaUnavailable);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), nxsim::kStatusDmaUnavailable);
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 3), nxsim::kStatusDmaUnavailable);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), nxsim::kStatusDmaUnavailable);
  // An open, idle channel reports done.
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);

  PlxIoctlParams p{};
  p.value[0] = 0;
  // The property bytes are stored as given, as the DmaChannel reads below show.
  p.u.dmaProperties.bytes[8] = 0x07;
  p.u.dmaProperties.bytes[10] = 0x02;
  ASSERT_TRUE(dev.Send(PlxReqDmaSetProperties, p));
  EXPECT_EQ(p.status, ApiSuccess);
  EXPECT_EQ(nxsim::DmaChannel(0, 0).properties[8], 0x07);
  EXPECT_EQ(nxsim::DmaChannel(0, 0).properties[10], 0x02);

  // Command 9 is refused. Commands 0, 2 and 3 are the pause, resume and abort used later, and an
  // abort with nothing running still succeeds.
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 9), nxsim::kStatusInvalidData);
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 3), ApiSuccess);  // nothing to abort
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaUnavailable);

  uint32_t word = 0;
  for (uint32_t code : {uint32_t(PlxReqDmaChannelOpen), uint32_t(PlxReqDmaStatus), uint32_t(PlxReqDmaControl),
                        uint32_t(PlxReqDmaChannelClose), uint32_t(PlxReqDmaSetProperties)}) {
    SCOPED_TRACE(code);
    // Channel 4 and the all-ones value are both refused by every channel request, and by a block
    // transfer.
    EXPECT_EQ(dev.Status(code, 4), ApiDmaChannelInvalid);
    EXPECT_EQ(dev.Status(code, ~uint64_t(0)), ApiDmaChannelInvalid);
  }
  EXPECT_EQ(dev.Dma(4, &word, 0, 4, true), ApiDmaChannelInvalid);
}

TEST_F(SimDma, BlocksMoveBothWaysAndNeverLeaveTheMemory) {
  OpenChannels();
  // 829440 bytes is 207360 words counting up from 0x10000, so the word at local + 4 is 0x10001.
  std::vector<uint32_t> out(829440 / 4);
  std::iota(out.begin(), out.end(), 0x10000u);
  const uint32_t local = 0x200000;
  ASSERT_EQ(dev.Dma(1, out.data(), local, uint32_t(out.size() * 4), false), ApiSuccess);
  std::vector<uint32_t> in(out.size(), 0);
  ASSERT_EQ(dev.Dma(0, in.data(), local, uint32_t(in.size() * 4), true), ApiSuccess);
  EXPECT_EQ(in, out);
  uint32_t word = 0;
  ASSERT_TRUE(nxsim::ReadSdram(0, local + 4, &word, 4));
  EXPECT_EQ(word, 0x10001u);
  EXPECT_EQ(nxsim::DmaChannel(0, 0).completed, 1u);
  EXPECT_EQ(nxsim::DmaChannel(0, 1).completed, 1u);

  // The last bytes of SDRAM move; one byte more is refused and nothing is copied.
  uint8_t tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes ending exactly at kSdram are accepted.
  ASSERT_EQ(dev.Dma(0, tail, kSdram - 8, 8, false), ApiSuccess);
  uint8_t guard[12];
  std::memset(guard, 0xEE, sizeof guard);
  // The refused cases: kSdram - 8 + 9 runs one byte past the end; kSdram itself starts past it;
  // 0xFFFFFFF0 + 0x20 wraps 32 bits; 0xFFFFFFFF bytes cannot fit; zero bytes is refused; direction
  // 2 is unknown.
  struct Case {
    uint32_t local, bytes;
    uint8_t direction;
    uint32_t status;
  } cases[] = {
      {kSdram - 8, 9, PlxDmaCardToHost, nxsim::kStatusInvalidSize},
      {kSdram - 8, 9, PlxDmaHostToCard, nxsim::kStatusInvalidSize},
      {kSdram, 4, PlxDmaCardToHost, nxsim::kStatusInvalidOffset},
      {0xFFFFFFF0u, 0x20, PlxDmaHostToCard, nxsim::kStatusInvalidOffset},
      {4, 0xFFFFFFFFu, PlxDmaHostToCard, nxsim::kStatusInvalidSize},
      {0, 0, PlxDmaCardToHost, nxsim::kStatusInvalidSize},
      {0, 4, 2, nxsim::kStatusInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.local << " " << c.bytes << " " << int(c.direction));
    PlxIoctlParams p{};
    p.value[0] = 0;
    p.u.dmaParams.hostAddress = reinterpret_cast<uint64_t>(guard);
    p.u.dmaParams.localAddress = c.local;
    p.u.dmaParams.byteCount = c.bytes;
    p.u.dmaParams.direction = c.direction;
    ASSERT_TRUE(dev.Send(PlxReqDmaTransferBlock, p));
    EXPECT_EQ(p.status, c.status);
    // guard was filled with 0xEE, so any changed byte would show a refused card-to-host request
    // still copying.
    for (uint8_t b : guard) ASSERT_EQ(b, 0xEE);
    // A refused request leaves the channel idle, not busy.
    EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);
  }
  uint8_t back[8] = {};
  // The tail bytes are unchanged, so the refused host-to-card requests wrote nothing either.
  ASSERT_TRUE(nxsim::ReadSdram(0, kSdram - 8, back, 8));
  EXPECT_EQ(std::memcmp(back, tail, 8), 0);

  // Host addresses that are not mapped fail instead of crashing.
  EXPECT_EQ(dev.Dma(0, nullptr, 0, 4, true), ApiInvalidAddress);
  // A low address such as 64 is refused in both directions.
  EXPECT_EQ(dev.Dma(0, reinterpret_cast<void*>(64), 0, 4, true), ApiInvalidAddress);
  EXPECT_EQ(dev.Dma(0, reinterpret_cast<void*>(64), 0, 4, false), ApiInvalidAddress);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);
}

TEST_F(SimDma, StalledTransferRunsUntilAbortedAndCopiesNothing) {
  OpenChannels();
  // 0x11 is the pair that lets channel 0's done interrupt through, as
  // DoneInterruptNeedsTheMainAndTheChannelEnable shows.
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x11), ApiSuccess);
  Notification done;
  ASSERT_EQ(dev.Register(&done.record, PlxIntDmaDone(0)), ApiSuccess);
  ListenToFence();

  // This stalls one transfer on card 0, channel 0; it stays in progress until it is aborted.
  nxsim::StallDma(0, 0, 1);
  uint32_t data[4] = {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD};
  ASSERT_EQ(dev.Dma(0, data, 0x40, sizeof data, false), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), ApiDmaInProgress);
  // While stalled, the channel refuses a new transfer, a close and new properties with
  // ApiDmaInProgress.
  EXPECT_EQ(dev.Dma(0, data, 0x40, sizeof data, false), ApiDmaInProgress);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), ApiDmaInProgress);
  EXPECT_EQ(dev.Status(PlxReqDmaSetProperties, 0), ApiDmaInProgress);
  // The recovery's commands: pause, pause, resume, abort.
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 0), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaPaused);
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 0), ApiSuccess);
  // Resuming takes the transfer out of paused, but the stall still holds it in progress.
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 2), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), ApiDmaInProgress);  // still stalled
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 0, 3), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);
  EXPECT_EQ(nxsim::DmaChannel(0, 0).aborted, 1u);
  uint32_t word = 1;
  ASSERT_TRUE(nxsim::ReadSdram(0, 0x40, &word, 4));
  EXPECT_EQ(word, 0u);  // nothing was copied
  // The fence makes sure any done interrupt the abort might have raised would already have
  // arrived.
  Fence();
  EXPECT_FALSE(done.Signalled(0));  // no done interrupt for an aborted transfer
  EXPECT_EQ(nxsim::InterruptCount(0, nxsim::IrqDmaDone(0)), 0u);

  // The knob was for one transfer: the next one completes.
  ASSERT_EQ(dev.Dma(0, data, 0x40, sizeof data, false), ApiSuccess);
  EXPECT_TRUE(done.Signalled(20000));
  ASSERT_TRUE(nxsim::ReadSdram(0, 0x40, &word, 4));
  EXPECT_EQ(word, 0xAAAAAAAAu);

  // The log shows the commands in order.
  std::vector<uint64_t> commands;
  // Each PlxReqDmaControl request is logged with its command in value[1].
  for (const auto& e : nxsim::RequestLog(PlxReqDmaControl)) commands.push_back(e.value[1]);
  EXPECT_EQ(commands, (std::vector<uint64_t>{0, 0, 2, 3}));
}

TEST_F(SimDma, BusyChannelIsClearedByAbortOrByAReset) {
  OpenChannels();
  // Channel 2 was never opened, so it cannot be made busy.
  EXPECT_FALSE(nxsim::MakeDmaBusy(0, 2));  // not open
  ASSERT_TRUE(nxsim::MakeDmaBusy(0, 1));
  uint32_t word = 0;
  EXPECT_EQ(dev.Dma(1, &word, 0, 4, true), ApiDmaInProgress);
  // An abort clears the busy channel, and the next transfer is taken.
  EXPECT_EQ(dev.Status(PlxReqDmaControl, 1, 3), ApiSuccess);
  EXPECT_EQ(dev.Dma(1, &word, 0, 4, true), ApiSuccess);

  // A channel that will not close because it is busy closes after a device reset, which
  // leaves the channels open and the interrupt enables as they were.
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x21), ApiSuccess);
  ASSERT_TRUE(nxsim::MakeDmaBusy(0, 1));
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 1), ApiDmaInProgress);
  // The reset clears the busy state but keeps channel 0 open, which still reports done, and keeps
  // the enables at 0x21.
  EXPECT_EQ(dev.Status(PlxReqDeviceReset), ApiSuccess);
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 1), ApiSuccess);
  EXPECT_EQ(nxsim::InterruptEnables(0), 0x21u);
}

TEST_F(SimDma, DoneInterruptNeedsTheMainAndTheChannelEnable) {
  OpenChannels();
  Notification done;
  ASSERT_EQ(dev.Register(&done.record, PlxIntDmaDone(0)), ApiSuccess);
  ListenToFence();
  uint32_t word = 0;
  const struct {
    uint8_t enable;
    bool delivered;
  } cases[] = {{0x00, false}, {0x01, false}, {0x10, false}, {0x21, false}, {0x11, true}, {0xFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.enable));
    // Disabling every bit first makes the enables exactly c.enable for each case.
    ASSERT_EQ(dev.Interrupts(PlxReqInterruptDisable, 0xFF), ApiSuccess);
    ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, c.enable), ApiSuccess);
    EXPECT_EQ(nxsim::InterruptEnables(0), c.enable);
    done.Clear();
    ASSERT_EQ(dev.Dma(0, &word, 0, 4, true), ApiSuccess);
    // The fence lets a late done interrupt land before Signalled(0) checks without waiting.
    Fence();
    EXPECT_EQ(done.Signalled(0), c.delivered);
  }
  // Disabling the DMA interrupt with the main interrupt (0x11) silences it again.
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptDisable, 0x11), ApiSuccess);
  // 0xFF with 0x11 cleared leaves 0xEE.
  EXPECT_EQ(nxsim::InterruptEnables(0), 0xEEu);
  done.Clear();
  ASSERT_EQ(dev.Dma(0, &word, 0, 4, true), ApiSuccess);
  Fence();
  EXPECT_FALSE(done.Signalled(0));

  // A suppressed done interrupt: the transfer completes, the record hears nothing.
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x11), ApiSuccess);
  // This drops one done interrupt on card 0, channel 0; the second transfer below is heard again.
  nxsim::SuppressDmaDone(0, 0, 1);
  ASSERT_EQ(dev.Dma(0, &word, 0, 4, true), ApiSuccess);
  Fence();
  EXPECT_FALSE(done.Signalled(0));
  ASSERT_EQ(dev.Dma(0, &word, 0, 4, true), ApiSuccess);
  EXPECT_TRUE(done.Signalled(20000));
}

TEST_F(SimDma, LocalInterruptsFollowTheirEnables) {
  Notification local1, any;
  ASSERT_EQ(dev.Register(&local1.record, PlxIntLocal1), ApiSuccess);
  ASSERT_EQ(dev.Register(&any.record, PlxIntPci), ApiSuccess);
  // With no enables set, the raise is refused and returns false.
  EXPECT_FALSE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1));
  // 0x05 is 0x01 together with 0x04, and local 1 needs both; clearing 0x04 below refuses it again.
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x05), ApiSuccess);
  EXPECT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1));
  EXPECT_TRUE(local1.Signalled(20000));
  EXPECT_TRUE(any.Signalled(20000));  // the main PCI interrupt hears every source
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptDisable, 0x04), ApiSuccess);
  EXPECT_FALSE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1));
  EXPECT_EQ(nxsim::InterruptEnables(0), 0x01u);
  // Only the one raise that was accepted is counted; the two refused raises are not.
  EXPECT_EQ(nxsim::InterruptCount(0, nxsim::kIrqLocal1), 1u);
}

TEST_F(SimDma, NotificationRecordsAreCheckedAndReplaced) {
  Notification n;
  PlxIoctlParams p{};
  p.u.interruptMask.select = PlxIntLocal1;
  // A record address of zero gives ApiNullParam, and 64 gives ApiInvalidAddress.
  ASSERT_TRUE(dev.Send(PlxReqNotifyRegister, p));
  EXPECT_EQ(p.status, ApiNullParam);
  p.value[0] = 64;  // not mapped
  ASSERT_TRUE(dev.Send(PlxReqNotifyRegister, p));
  EXPECT_EQ(p.status, ApiInvalidAddress);
  // A mask of zero is refused, and cancelling a record that was never registered fails.
  EXPECT_EQ(dev.Register(&n.record, 0), nxsim::kStatusInvalidData);
  EXPECT_EQ(dev.Cancel(&n.record), ApiFailed);

  // Registering the same record again replaces it: one registration, the new mask.
  ASSERT_EQ(dev.Register(&n.record, PlxIntLocal1), ApiSuccess);
  ASSERT_EQ(dev.Register(&n.record, PlxIntLocal2), ApiSuccess);
  EXPECT_EQ(nxsim::NotificationCount(), 1u);
  // The forced local 2 reaches n, so the replacement took the new mask.
  ASSERT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal2, true));
  EXPECT_TRUE(n.Signalled(20000));
  EXPECT_EQ(dev.Cancel(&n.record), ApiSuccess);
  EXPECT_EQ(dev.Cancel(&n.record), ApiFailed);
  EXPECT_EQ(nxsim::NotificationCount(), 0u);

  // Interrupts raised before a registration do not reach it.
  Notification late;
  // This forced raise comes before the registration. The fence that follows delivers it first, so
  // late stays silent.
  ASSERT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1, true));
  ASSERT_EQ(dev.Register(&late.record, PlxIntLocal1), ApiSuccess);
  ListenToFence();
  Fence();
  EXPECT_FALSE(late.Signalled(0));
}

}  // namespace

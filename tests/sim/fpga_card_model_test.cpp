// The FPGA model on the simulated card: BAR 3, interrupts and DMA through the card core.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FpgaCardModel.h"
#include "SimControl.h"
#include "SimCore.h"

namespace nxsim {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kB0 = 0x10;
constexpr uint32_t kB1 = 0x90;

// One access as the driver makes it: the card catches up when due, then BAR 3.
uint32_t Read(DetachedCard& card, int64_t now, uint32_t offset) {
  CardContext ctx = card.At(now);
  core::CatchUp(ctx, false);
  uint32_t value = 0xDEADBEEF;
  EXPECT_TRUE(core::BarRead32(ctx, 3, offset, &value));
  return value;
}

void Write(DetachedCard& card, int64_t now, uint32_t offset, uint32_t value) {
  CardContext ctx = card.At(now);
  core::CatchUp(ctx, false);
  EXPECT_TRUE(core::BarWrite32(ctx, 3, offset, value));
}

struct IdentityCase {
  uint32_t version;
  uint32_t signalMask;
  uint32_t status;       // 0x14 bit 4
  uint32_t inputStatus;  // 0x16C bit 6
};

class FpgaOnCardIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(FpgaOnCardIdentity, ComesFromTheCardConfiguration) {
  CardConfig config = core::DefaultConfig().cards[0];
  config.cardType = 0x7330;
  config.fpgaVersion = GetParam().version;
  config.signalMask = GetParam().signalMask;
  DetachedCard card(config);
  EXPECT_EQ(Read(card, 0, 0x1C), 0x7330u);
  EXPECT_EQ(Read(card, 0, 0xF0), GetParam().version);
  EXPECT_EQ(Read(card, 0, 0x14) >> 4 & 1, GetParam().status);
  EXPECT_EQ(Read(card, 0, 0x16C) >> 6 & 1, GetParam().inputStatus);
  // Blocks go word by word through the model: field counter, then card type.
  uint32_t words[2] = {};
  CardContext ctx = card.At(45 * kMs);
  ASSERT_TRUE(core::BarReadBlock(ctx, 3, 0x18, words, sizeof words));
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 0x7330u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FpgaOnCardIdentity,
                         testing::Values(IdentityCase{0x050103, 1u << kSdiSignalBit, 1, 0},
                                         IdentityCase{0x050104, 1u << kSdiSignalBit, 0, 1},
                                         IdentityCase{0x050104, ~(1u << kSdiSignalBit), 0, 0}));

TEST(FpgaOnCard, FieldInterruptReachesLocalInterruptOneWhenDue) {
  DetachedCard card;
  card.State().interruptEnables = (1u << kIrqPci) | (1u << kIrqLocal1);
  auto raised = [&] { return card.State().interruptCount[kIrqLocal1].load(); };
  auto due = [&] { return card.State().nextDueNs.load(); };
  Write(card, 0, kB0, 1u << 1);  // field interrupt enable
  EXPECT_EQ(due(), 20 * kMs);
  CardContext waiter = card.At(21 * kMs);  // nobody accesses the card: the waiter catches up
  core::CatchUp(waiter, false);
  EXPECT_EQ(raised(), 1u);
  EXPECT_EQ(due(), 40 * kMs);
  // Unacknowledged, the next field raises it again: one the bridge held back is not lost.
  CardContext later = card.At(41 * kMs);
  core::CatchUp(later, false);
  EXPECT_EQ(raised(), 2u);
  Write(card, 42 * kMs, kB0, 0);  // disabled: the catch-up already due finds nothing more
  CardContext disabled = card.At(61 * kMs);
  core::CatchUp(disabled, false);
  EXPECT_EQ(raised(), 2u);
  EXPECT_EQ(due(), kNever);
}

TEST(FpgaOnCard, DmaIntoTheBufferOnAirIsCounted) {
  DetachedCard card;
  CardContext open = card.At(0);
  ASSERT_EQ(core::DmaOpen(open, 1), uint32_t(ApiSuccess));
  Write(card, 0, 0xBC, 0);  // playback time 0, channel 0
  Write(card, 0, 0x110, 0);
  Write(card, 0, kB1, 1u << 3);  // commit
  Write(card, 0, kB1, 0);
  std::vector<uint8_t> frame(kVideoFrameBytes, 0x10);
  auto dma = [&](uint32_t buffer) {
    PlxDmaParams params{};
    params.hostAddress = reinterpret_cast<uintptr_t>(frame.data());
    params.localAddress = RingLayoutOf(kVideoPlayback0).base + buffer * kVideoFrameBytes;
    params.byteCount = kVideoFrameBytes;
    params.direction = PlxDmaHostToCard;
    CardContext ctx = card.At(41 * kMs);  // buffer 0 went on air at 40 ms
    EXPECT_EQ(core::DmaStart(ctx, 1, params), uint32_t(ApiSuccess));
    return FpgaStateOf(ctx).violations.dmaIntoOnAir;
  };
  EXPECT_EQ(dma(1), 0u);
  EXPECT_EQ(dma(0), 1u);
}

}  // namespace
}  // namespace nxsim

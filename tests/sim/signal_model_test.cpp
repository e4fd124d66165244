// The signal model's lock delay: a decoder whose input or the video standard changed
// reports no lock for the delay, then what its input carries. The model asks the chips
// for each decoder's input and has them hold its lock low through the FPGA's bus seam.
#include <gtest/gtest.h>

#include "ChipBus.h"
#include "ChipsModel.h"
#include "FpgaCardModel.h"
#include "SignalModel.h"
#include "SimControl.h"

namespace nxsim {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kDelayMs = 100;

void SetInput(CardContext& ctx, uint8_t address7, uint8_t select) {
  RegisterChipState* chip = ChipBus(Chips(ctx), 0).ChipAt(address7);
  ASSERT_NE(chip, nullptr);
  chip->regs[0x00] = select;
}

bool Locked(CardContext& ctx, uint32_t group) { return DecoderOutputOf(Chips(ctx), group).locked; }

struct LockCase {
  const char* name;
  uint32_t cardType;
  void (*change)(CardContext&);  // at 1 ms
  bool settling[2];              // group 0 and 1 unlocked for the delay
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// Inputs that carry a signal on each card type: composite on every decoder.
void SelectComposite(CardContext& ctx) {
  if (ctx.Config().cardType == 0x7320) {
    SetInput(ctx, chipaddr::kAdv7180A, 0x01);
    SetInput(ctx, chipaddr::kAdv7180B, 0x01);
  } else {
    SetInput(ctx, chipaddr::kTvp5147, 0x0C);
  }
}

const LockCase kCases[] = {
    {"NothingChanges", 0x7300, [](CardContext&) {}, {false, false}},
    {"InputChanges", 0x7300, [](CardContext& ctx) { SetInput(ctx, chipaddr::kTvp5147, 0x55); }, {true, false}},
    {"StandardChanges",
     0x7300,
     [](CardContext& ctx) {
       FpgaState& f = FpgaStateOf(ctx);
       f.regs[f.config.controlOffsets[0] / 4] ^= 1u << 12;
     },
     {true, false}},
    {"SecondDecodersInputChanges",
     0x7320,
     [](CardContext& ctx) { SetInput(ctx, chipaddr::kAdv7180B, 0x06); },
     {false, true}},
    {"StandardChangesForBothDecoders",
     0x7320,
     [](CardContext& ctx) {
       FpgaState& f = FpgaStateOf(ctx);
       f.regs[f.config.controlOffsets[0] / 4] ^= 1u << 12;
     },
     {true, true}},
};

class LockDelay : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockDelay, ADecoderWhoseInputOrStandardChangedLocksOnlyAfterTheDelay) {
  const LockCase& c = GetParam();
  CardConfig config = DefaultConfig().cards[0];
  config.cardType = c.cardType;
  DetachedCard card(config);
  CardModel* signals = RegisteredModel(ModelSlot::Spare);
  ASSERT_NE(signals, nullptr);
  const uint32_t groups = c.cardType == 0x7320 ? 2 : 1;
  {
    CardContext ctx = card.At(0);
    SelectComposite(ctx);
    SignalStateOf(ctx).lockDelayMs = kDelayMs;
    signals->CatchUp(ctx);  // where the decoders are now, they are locked already
    for (uint32_t g = 0; g < groups; ++g) EXPECT_TRUE(Locked(ctx, g)) << "group " << g;
  }
  {
    CardContext ctx = card.At(1 * kMs);
    c.change(ctx);
    signals->CatchUp(ctx);
  }
  for (int64_t at : {1 * kMs, kDelayMs * kMs}) {
    CardContext ctx = card.At(at);
    signals->CatchUp(ctx);
    for (uint32_t g = 0; g < groups; ++g) EXPECT_EQ(Locked(ctx, g), !c.settling[g]) << "group " << g << " at " << at;
  }
  CardContext after = card.At((1 + kDelayMs) * kMs);
  signals->CatchUp(after);
  for (uint32_t g = 0; g < groups; ++g) EXPECT_TRUE(Locked(after, g)) << "group " << g;
}

INSTANTIATE_TEST_SUITE_P(Changes, LockDelay, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// Turning the delay off lets a held lock go at once.
TEST(LockDelayKnob, OffReleasesADecoderStillSettling) {
  ASSERT_TRUE(Configure(DefaultConfig()));
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) { SelectComposite(ctx); }));
  ASSERT_TRUE(SetLockDelay(0, 0xFFFFFFFFu));  // longer than any test runs
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) {
    SetInput(ctx, chipaddr::kTvp5147, 0x55);
    RegisteredModel(ModelSlot::Spare)->CatchUp(ctx);
    EXPECT_FALSE(Locked(ctx, 0));
  }));
  ASSERT_TRUE(SetLockDelay(0, 0));
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) { EXPECT_TRUE(Locked(ctx, 0)); }));
}

}  // namespace
}  // namespace nxsim

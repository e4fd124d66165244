// The way models join the card: state in the card's slot, access hooks, catch-up from
// the shared time base (also when nobody accesses the card), interrupts, repair after a
// client died in the middle of a model's change. A small test model stands in for the
// FPGA, EEPROM and flash models that build on these hooks.
#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>

#include <nxplatform/clock.h>

#include "SimCore.h"
#include "sim_test_util.h"

namespace {

using simtest::CardPath;
using simtest::Device;
using simtest::Notification;

struct TickerState {
  uint32_t enabled;
  uint32_t useri;
  int64_t periodNs;
  int64_t nextNs;
  uint64_t ticks;
  uint32_t lastPlxOffset, lastPlxAfter;
  uint32_t dmaSeen;
  uint32_t repaired;
};

// Ticks at a period set through BAR 3 (0x804, microseconds), raising local interrupt 1
// at each tick; reads its tick count at BAR 3 0x800; drives USERI; claims four words of
// BAR 2 at 0x4000.
class Ticker final : public nxsim::CardModel {
 public:
  static constexpr nxsim::ModelSlot kSlot = nxsim::ModelSlot::Test;
  static TickerState& S(nxsim::CardContext& c) { return c.Slot<TickerState>(kSlot); }

  const char* Name() const override { return "ticker"; }
  void PowerOn(nxsim::CardContext& c) override {
    powerOns++;
    S(c).nextNs = 0;
  }
  int64_t CatchUp(nxsim::CardContext& c) override {
    TickerState& s = S(c);
    if (!s.enabled || s.periodNs <= 0) return nxsim::kNever;
    while (c.NowNs() >= s.nextNs) {
      ++s.ticks;
      c.RaiseInterrupt(nxsim::kIrqLocal1);
      s.nextNs += s.periodNs;
    }
    return s.nextNs;
  }
  bool Read32(nxsim::CardContext& c, nxsim::Space space, uint32_t offset, uint32_t* value) override {
    TickerState& s = S(c);
    if (!s.enabled) return false;
    if (space == nxsim::Space::Bar3 && offset == 0x800) {
      *value = uint32_t(s.ticks);
      return true;
    }
    if (space == nxsim::Space::Bar2 && offset >= 0x4000 && offset < 0x4010) {
      *value = 0xB2B2B2B2u;
      return true;
    }
    return false;
  }
  bool Write32(nxsim::CardContext& c, nxsim::Space space, uint32_t offset, uint32_t value) override {
    TickerState& s = S(c);
    if (!s.enabled || space != nxsim::Space::Bar3 || offset != 0x804) return false;
    s.periodNs = int64_t(value) * 1000;
    s.nextNs = c.NowNs() + s.periodNs;
    c.ScheduleAt(s.nextNs);
    return true;
  }
  bool ClaimsBlock(nxsim::CardContext& c, nxsim::Space space, uint64_t offset, uint64_t bytes) override {
    return S(c).enabled && space == nxsim::Space::Bar2 && offset < 0x4010 && offset + bytes > 0x4000;
  }
  void PlxRegisterRead(nxsim::CardContext& c, uint32_t offset, uint32_t* value) override {
    if (S(c).enabled && offset == PlxRegControl && S(c).useri) *value |= 1u << PlxUserInputBit;
  }
  void PlxRegisterWritten(nxsim::CardContext& c, uint32_t offset, uint32_t, uint32_t after) override {
    S(c).lastPlxOffset = offset;
    S(c).lastPlxAfter = after;
  }
  void DmaTransfer(nxsim::CardContext& c, uint32_t, uint32_t, uint32_t, bool) override { S(c).dmaSeen++; }
  void Repair(nxsim::CardContext& c, uint32_t what) override { S(c).repaired = what; }

  int powerOns = 0;
};

Ticker g_ticker;
nxsim::CardModelRegistration g_registration(Ticker::kSlot, &g_ticker);

class SimModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure(nxsim::DefaultConfig()));
    nxsim::Reset();
    ASSERT_TRUE(nxsim::WithCard(0, [](nxsim::CardContext& c) { Ticker::S(c).enabled = 1; }));
  }
  TickerState State() {
    TickerState s{};
    nxsim::WithCard(0, [&](nxsim::CardContext& c) { s = Ticker::S(c); });
    return s;
  }

  // Card 0 ticking every periodNs of the SDK's clock, its ticks raised to `tick` by the
  // waiter thread.
  struct Ticking {
    Device dev{CardPath(0)};
    Notification tick;
    nxplat::IoWindow* regs = nullptr;
  };
  static void StartTicking(Ticking& t, int64_t periodNs) {
    ASSERT_EQ(t.dev.Interrupts(PlxReqInterruptEnable, 0x05), ApiSuccess);
    ASSERT_EQ(t.dev.Register(&t.tick.record, PlxIntLocal1), ApiSuccess);  // the waiter runs
    t.regs = t.dev.Map(3);
    ASSERT_NE(t.regs, nullptr);
    ASSERT_TRUE(t.regs->Write32(0x804, uint32_t(periodNs / 1000)));
  }
  // Lets ns of the SDK's clock pass (the clock itself is waited for, not the card).
  static void LetTheClockRun(int64_t ns) {
    const int64_t until = nxplat::NowNs() + ns;
    while (nxplat::NowNs() < until) nxplat::SleepMs(1);
  }
};

TEST_F(SimModel, AccessHooksClaimWhatTheModelServes) {
  EXPECT_EQ(nxsim::RegisteredModel(Ticker::kSlot), &g_ticker);
  Device dev(CardPath(0));
  nxplat::IoWindow* regs = dev.Map(3);
  nxplat::IoWindow* sdram = dev.Map(2);
  ASSERT_TRUE(regs && sdram);

  uint32_t v = 0;
  ASSERT_TRUE(regs->Read32(0x800, &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(regs->Read32(0x1C, &v));  // unclaimed words reach the register file
  EXPECT_EQ(v, 0x7300u);

  // USERI driven by the model; writes observed.
  nxsim::WithCard(0, [](nxsim::CardContext& c) { Ticker::S(c).useri = 1; });
  EXPECT_EQ(dev.Request(PlxReqPlxRegRead, PlxRegControl).value[1], (1u << 16) | (1u << 17));
  ASSERT_EQ(dev.Status(PlxReqPlxRegWrite, PlxRegLocalBusRegion0, 0), ApiSuccess);
  EXPECT_EQ(State().lastPlxOffset, PlxRegLocalBusRegion0);
  EXPECT_EQ(State().lastPlxAfter, 0u);

  // A block that crosses the claimed words goes word by word; the rest is the store.
  std::vector<uint8_t> pattern(64, 0x11);
  ASSERT_TRUE(nxsim::WriteSdram(0, 0x3FF0, pattern.data(), pattern.size()));
  uint8_t block[40] = {};
  ASSERT_TRUE(sdram->ReadBlock(0x3FF2, block, sizeof block));
  EXPECT_EQ(block[0], 0x11);
  EXPECT_EQ(block[13], 0x11);
  EXPECT_EQ(block[14], 0xB2);  // 0x4000
  EXPECT_EQ(block[29], 0xB2);  // 0x400F
  EXPECT_EQ(block[30], 0x11);

  // DMA goes to SDRAM directly; the model hears of it.
  ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
  ASSERT_EQ(dev.Dma(0, block, 0x4000, 4, true), ApiSuccess);
  EXPECT_EQ(block[0], 0x11);
  EXPECT_EQ(State().dmaSeen, 1u);
}

TEST_F(SimModel, TimedEventsCatchUpWhileNobodyAccessesTheCard) {
  Ticking t;
  ASSERT_NO_FATAL_FAILURE(StartTicking(t, 2'000'000));  // a tick every 2 ms of the SDK's clock
  auto& [dev, tick, regs] = t;
  // Only the waiter thread drives the card now.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tick.Signalled(20000));
    tick.Clear();
  }
  uint32_t ticks = 0;
  ASSERT_TRUE(regs->Read32(0x800, &ticks));
  EXPECT_GE(ticks, 3u);
}

// A test holds the card's time: however long the hold lasts, no tick falls due, neither
// at an access nor in the waiter; on the release the ticks that fell due meanwhile run.
TEST_F(SimModel, HeldTimeStandsStillUntilReleased) {
  constexpr int64_t kPeriodNs = 2'000'000;
  Ticking t;
  ASSERT_NO_FATAL_FAILURE(StartTicking(t, kPeriodNs));
  auto& [dev, tick, regs] = t;
  ASSERT_TRUE(nxsim::HoldCardTime(0));
  const TickerState held = State();
  tick.Clear();
  LetTheClockRun(10 * kPeriodNs);  // ten periods
  uint32_t ticks = 0;
  ASSERT_TRUE(regs->Read32(0x800, &ticks));
  EXPECT_EQ(ticks, held.ticks);
  EXPECT_FALSE(tick.Signalled(0));
  ASSERT_TRUE(nxsim::ReleaseCardTime(0));
  EXPECT_GE(State().ticks, held.ticks + 10);
  EXPECT_TRUE(tick.Signalled(0));
}

// A held card's time run on for a stretch: exactly the ticks of that stretch run, the
// waiter raising them with nobody accessing the card, and the time stands still at its
// end however long the test takes; a run given before the last one ended goes on from
// that end.
TEST_F(SimModel, HeldTimeRunOnStandsStillAtTheStretchsEnd) {
  constexpr int64_t kPeriodNs = 2'000'000;
  Ticking t;
  ASSERT_NO_FATAL_FAILURE(StartTicking(t, kPeriodNs));
  auto& [dev, tick, regs] = t;
  EXPECT_FALSE(nxsim::RunCardTime(0, kPeriodNs)) << "only a held time runs on by a stretch";
  ASSERT_TRUE(nxsim::HoldCardTime(0));
  const TickerState held = State();
  tick.Clear();
  EXPECT_FALSE(nxsim::RunCardTime(0, -1)) << "a run backwards";
  EXPECT_FALSE(nxsim::RunCardTime(0, std::numeric_limits<int64_t>::max())) << "a run past the clock's range";
  ASSERT_TRUE(nxsim::RunCardTime(0, 3 * kPeriodNs));
  ASSERT_TRUE(nxsim::RunCardTime(0, 2 * kPeriodNs));
  EXPECT_TRUE(tick.Signalled(20000));
  while (!nxsim::CardTimeStill(0)) nxplat::SleepMs(1);
  EXPECT_EQ(State().ticks, held.ticks + 5);
  tick.Clear();
  LetTheClockRun(10 * kPeriodNs);  // ten periods at the end
  uint32_t ticks = 0;
  ASSERT_TRUE(regs->Read32(0x800, &ticks));
  EXPECT_EQ(ticks, held.ticks + 5);
  EXPECT_FALSE(tick.Signalled(0));
  EXPECT_TRUE(nxsim::CardTimeStill(0));
  ASSERT_TRUE(nxsim::ReleaseCardTime(0));
  EXPECT_FALSE(nxsim::CardTimeStill(0));
  EXPECT_GE(State().ticks, held.ticks + 15);
}

TEST_F(SimModel, ADetachedCardStepsWithAnyTime) {
  // Interrupt counts only grow (waiters compare against them), also across a reset.
  const uint64_t sharedBefore = nxsim::InterruptCount(0, nxsim::kIrqLocal1);
  nxsim::DetachedCard card(nxsim::DefaultConfig().cards[0], 1000);
  EXPECT_EQ(card.State().bar3[0x1C / 4], 0x7300u);
  EXPECT_EQ(card.State().plx[PlxRegControl / 4], 1u << 16);
  nxsim::CardContext c0 = card.At(1000);
  TickerState& s = Ticker::S(c0);
  s.enabled = 1;
  card.State().interruptEnables = 0x05;
  ASSERT_TRUE(g_ticker.Write32(c0, nxsim::Space::Bar3, 0x804, 10));  // 10 us
  nxsim::CardContext c1 = card.At(1000 + 35000);
  EXPECT_EQ(g_ticker.CatchUp(c1), 1000 + 40000);
  EXPECT_EQ(s.ticks, 3u);
  EXPECT_EQ(card.State().interruptCount[nxsim::kIrqLocal1].load(), 3u);
  EXPECT_EQ(nxsim::InterruptCount(0, nxsim::kIrqLocal1), sharedBefore);  // the shared card is untouched
}

// A thread that dies holding the card's lock in the middle of a model's change.
void* DieInsideAChange(void*) {
  nxsim::CardState* s = nxsim::core::Card(0);
  pthread_mutex_lock(&s->lock.mutex);
  nxsim::CardContext c(s, nxplat::NowNs());
  c.BeginChange(Ticker::kSlot, 42);
  return nullptr;  // the thread ends with the lock held
}

TEST_F(SimModel, ADeadOwnersChangeIsRepairedByTheModel) {
  const uint32_t before = nxsim::LockRepairs(0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, DieInsideAChange, nullptr), 0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  EXPECT_EQ(State().repaired, 42u);
  EXPECT_EQ(nxsim::LockRepairs(0), before + 1);
}

TEST_F(SimModel, ResetPowersModelsOnAgain) {
  const int before = g_ticker.powerOns;
  const uint32_t count = nxsim::PowerOnCount(0);
  nxsim::Reset();
  EXPECT_EQ(g_ticker.powerOns, before + 1);
  EXPECT_EQ(nxsim::PowerOnCount(0), count + 1);
  EXPECT_EQ(State().enabled, 0u);  // the slot starts zero-filled
}

}  // namespace

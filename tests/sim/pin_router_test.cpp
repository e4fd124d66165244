/*
 * Tests the pin router, which decides whether host writes to the window reach the configuration
 * pins or stay plain memory. It runs against a flash model over a vector of cells and two
 * recorders that log JTAG drives and FPGA reset and load times. Router() wraps the fixture's
 * shared state anew on each call, so results carry over only through routerState, flashState, the
 * cells and the recorders. Ownership changes by feeding bridge register values through
 * BridgeRegistersChanged, and pin changes go as a whole word through WindowWrite.
 */
#include "PinRouter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nxsim;

namespace {

constexpr uint32_t kReg18Default = 0x00000043;  // READY# input enable (bit 6) set
constexpr uint32_t kReg6CDefault = 0x00010000;  // USERO high

class RecordingJtag : public JtagPins {
 public:
  void Drive(uint32_t tck, uint32_t tms, uint32_t tdi, int64_t) override {
    // Packs each drive as three bits, tck in bit 2, tms in bit 1 and tdi in bit 0, so 0b111 means
    // all three high; the time argument is dropped.
    drives.push_back(tck << 2 | tms << 1 | tdi);
  }
  uint32_t Tdo() override { return tdo; }
  std::vector<uint32_t> drives;
  uint32_t tdo = 0;
};

class RecordingFpga : public FpgaLoadHooks {
 public:
  void FpgaReset(int64_t now) override { resets.push_back(now); }
  void FpgaLoaded(int64_t now) override { loads.push_back(now); }
  std::vector<int64_t> resets, loads;
};

class PinRouterTest : public ::testing::Test {
 protected:
  // Every cell starts at 0xFF before the flash state is initialised for the EPCS1 size.
  PinRouterTest() : cells(EpcsDeviceBytes(kEpcs1), 0xFF) {
    EpcsFlashInit(flashState, kEpcs1);
    PinRouterInit(routerState);
  }

  PinRouter Router() { return PinRouter(routerState, flash, &jtag, &fpga); }
  // Zero in both registers clears the ready enable and USERO, which HostOwnsPins takes as
  // ownership; false restores the power-on defaults, giving the pins back.
  void Own(bool owns) { Router().BridgeRegistersChanged(owns ? 0 : kReg18Default, owns ? 0 : kReg6CDefault, now); }
  // One pin change as the host programmer makes it: the whole word, as a word index.
  bool Pin(uint32_t mask, uint32_t level) {
    // word keeps the programmer's last full pin word, so each call changes one pin and resends the
    // rest unchanged; the window offset is the word times four.
    word = level ? (word | mask) : (word & ~mask);
    return Router().WindowWrite(uint64_t(word) * 4, now);
  }
  // Drives nCS low, then shifts the command byte 0xAB and three zero bytes out MSB first, setting
  // ASDI while DCLK is low and raising DCLK after. It then collects eight bits from UserInput, one
  // after each rising edge.
  uint8_t SiliconId() {
    Pin(kPinNcs, 0);
    for (uint8_t byte : {0xAB, 0, 0, 0})
      for (int i = 7; i >= 0; --i) {
        Pin(kPinDclk, 0);
        Pin(kPinAsdi, (byte >> i) & 1);
        Pin(kPinDclk, 1);
      }
    uint8_t id = 0;
    for (int i = 0; i < 8; ++i) {
      Pin(kPinDclk, 0);
      Pin(kPinDclk, 1);
      Pin(0x300, 1);
      id = static_cast<uint8_t>(id << 1 | Router().UserInput());
    }
    Pin(kPinNcs, 1);
    return id;
  }

  EpcsFlashState flashState{};
  std::vector<uint8_t> cells;
  // Must stay declared after flashState and cells, since members initialise in declaration order
  // and the flash refers to both.
  EpcsFlash flash{flashState, cells.data(), cells.size()};
  PinRouterState routerState{};
  RecordingJtag jtag;
  RecordingFpga fpga;
  uint32_t word = kPinWordIdle;
  int64_t now = 1'000'000'000;
};

TEST(PinWord, DecodesEveryPin) {
  struct Case {
    uint32_t bit;
    // A pointer to member lets one loop check each field of the decoded levels.
    uint32_t PinLevels::*pin;
  };
  const Case cases[] = {
      {kPinNce, &PinLevels::nCe}, {kPinNConfig, &PinLevels::nConfig}, {kPinAsdi, &PinLevels::asdi},
      {kPinNcs, &PinLevels::nCs}, {kPinDclk, &PinLevels::dclk},       {kPinSelectTdo, &PinLevels::selectTdo},
      {kPinTck, &PinLevels::tck}, {kPinTdi, &PinLevels::tdi},         {kPinTms, &PinLevels::tms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePinWord(c.bit).*c.pin, 1u) << std::hex << c.bit;
    // ~c.bit sets every other bit, so this checks that the pin depends on its own bit alone.
    EXPECT_EQ(DecodePinWord(~c.bit).*c.pin, 0u) << std::hex << c.bit;
    // No other pin follows this bit.
    for (const Case& other : cases) {
      if (other.bit != c.bit) {
        EXPECT_EQ(DecodePinWord(c.bit).*other.pin, 0u) << std::hex << c.bit;
      }
    }
  }
  const PinLevels idle = DecodePinWord(kPinWordIdle);
  EXPECT_EQ(idle.nCe, 1u);
  EXPECT_EQ(idle.nConfig, 1u);
  EXPECT_EQ(idle.nCs, 1u);
  EXPECT_EQ(idle.dclk, 0u);
}

TEST(PinWord, OwnershipNeedsReadyEnableClearAndUseroLow) {
  struct Case {
    uint32_t reg18, reg6C;
    bool owns;
  };
  for (const Case& c : {Case{0x00, 0x00000, true}, Case{0x40, 0x00000, false}, Case{0x00, 0x10000, false},
                        Case{0x40, 0x10000, false}, Case{0xFFFFFFBF, 0xFFFEFFFF, true}}) {
    EXPECT_EQ(HostOwnsPins(c.reg18, c.reg6C), c.owns) << std::hex << c.reg18 << " " << c.reg6C;
  }
}

TEST_F(PinRouterTest, WritesAreMemoryUntilTheHostOwnsThePins) {
  EXPECT_FALSE(Pin(kPinNcs, 0)) << "power-on: BAR 2 is frame memory";
  EXPECT_EQ(flashState.frames, 0u);
  // Only one of the two conditions holds here, which is not enough.
  Router().BridgeRegistersChanged(0, kReg6CDefault, now);  // READY# off, USERO still high
  EXPECT_FALSE(Pin(kPinNcs, 0));
  Own(true);
  EXPECT_TRUE(Pin(kPinNcs, 0));
  EXPECT_EQ(flashState.frames, 1u);
  // pinWrites counts only writes that reached the pins, so the refused write after release leaves
  // it at 1.
  EXPECT_EQ(routerState.pinWrites, 1u);
  Own(false);
  EXPECT_EQ(flashState.nCs, 1u) << "released pins deselect the flash";
  EXPECT_FALSE(Pin(kPinNcs, 0));
  EXPECT_EQ(routerState.pinWrites, 1u);
}

TEST_F(PinRouterTest, FlashAnswersThroughUseri) {
  Own(true);
  EXPECT_EQ(SiliconId(), 0x10);
  EXPECT_EQ(flashState.ignoredCommands, 0u);
}

TEST_F(PinRouterTest, UseriShowsTdoWhenSelected) {
  Own(true);
  Pin(kPinSelectTdo, 1);
  jtag.tdo = 0;
  EXPECT_EQ(Router().UserInput(), 0u);
  jtag.tdo = 1;
  EXPECT_EQ(Router().UserInput(), 1u);
  Pin(kPinTck, 1);
  Pin(kPinTms, 1);
  Pin(kPinTdi, 1);
  ASSERT_FALSE(jtag.drives.empty());
  EXPECT_EQ(jtag.drives.back(), 0b111u);
  Pin(kPinSelectTdo, 0);
  jtag.tdo = 0;
  EXPECT_EQ(Router().UserInput(), 1u) << "DATA, idle high";

  const size_t drives = jtag.drives.size();
  Own(false);
  EXPECT_EQ(Router().UserInput(), 0u) << "undriven while the board holds the pins";
  Pin(kPinTck, 0);
  EXPECT_EQ(jtag.drives.size(), drives) << "released pins do not reach the chain";
}

TEST_F(PinRouterTest, NconfigPulseReloadsTheFpga) {
  Own(true);
  Pin(kPinNConfig, 0);
  EXPECT_EQ(routerState.nConfigPulses, 1u);
  ASSERT_EQ(fpga.resets.size(), 1u);
  EXPECT_FALSE(Router().FpgaConfigured(now));
  Pin(kPinNConfig, 1);
  EXPECT_FALSE(Router().FpgaConfigured(now + kFpgaLoadTimeNs * 10))
      << "nCE is high in the programmer's word: no load yet";
  Own(false);  // the board enables the FPGA again
  // Time never advances in this fixture, so the load counts from now; it completes exactly at
  // kFpgaLoadTimeNs and not one nanosecond earlier, and the load hook receives that time.
  const int64_t started = now;
  EXPECT_FALSE(Router().FpgaConfigured(started + kFpgaLoadTimeNs - 1));
  EXPECT_TRUE(fpga.loads.empty());
  EXPECT_TRUE(Router().FpgaConfigured(started + kFpgaLoadTimeNs));
  ASSERT_EQ(fpga.loads.size(), 1u);
  EXPECT_EQ(fpga.loads[0], started + kFpgaLoadTimeNs);
  EXPECT_EQ(routerState.fpgaLoads, 1u);
  EXPECT_EQ(routerState.nConfigPulses, 1u);
}

TEST_F(PinRouterTest, TakingThePinsStartsFromTheIdleWord) {
  Own(true);
  Pin(kPinNConfig, 0);  // a session that ends with nCONFIG low
  Own(false);
  ASSERT_EQ(routerState.nConfigPulses, 1u);
  EXPECT_FALSE(Pin(kPinNcs, 0)) << "not owned: memory";
  Own(true);
  // Retaking the pins restarts from the idle word rather than the nCONFIG-low word of the previous
  // session.
  EXPECT_EQ(routerState.latchedWord, kPinWordIdle);
  EXPECT_EQ(routerState.nConfigPulses, 1u) << "no second pulse from the old levels";
  EXPECT_EQ(flashState.nCs, 1u);
}

TEST_F(PinRouterTest, ReleasingThePinsEndsAHeldReset) {
  // A programmer that fails after pulling nCONFIG low gives the pins back; the board's
  // pull-up ends the reset and the FPGA loads.
  Own(true);
  Pin(kPinNce, 0);
  Pin(kPinNConfig, 0);
  Own(false);
  EXPECT_EQ(routerState.fpgaPhase, uint32_t(kFpgaLoading));
  EXPECT_TRUE(Router().FpgaConfigured(now + kFpgaLoadTimeNs));
  EXPECT_EQ(fpga.resets.size(), 1u);
  EXPECT_EQ(fpga.loads.size(), 1u);
}

TEST_F(PinRouterTest, LoadWithNceLowStartsOnNconfigHigh) {
  Own(true);
  Pin(kPinNce, 0);
  Pin(kPinNConfig, 0);
  Pin(kPinNConfig, 1);
  EXPECT_EQ(routerState.fpgaPhase, uint32_t(kFpgaLoading));
  // Writing loadTimeNs directly makes the second load finish at once, so FpgaConfigured succeeds
  // at the same now.
  routerState.loadTimeNs = 0;  // a later load takes no time
  Pin(kPinNConfig, 0);
  Pin(kPinNConfig, 1);
  EXPECT_TRUE(Router().FpgaConfigured(now));
  EXPECT_EQ(routerState.nConfigPulses, 2u);
  EXPECT_EQ(fpga.loads.size(), 1u) << "the first load was cut short by the second reset";
}

}  // namespace

// The CPLD's JTAG chain model: TAP controllers stepped by pin edges, IDCODE and BYPASS
// through a chain, the ISP array's erase, program and read, its fault knobs, and the
// chain behind the card's pin router.
#include "JtagModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PinRouter.h"
#include "SimControl.h"
#include "sim_test_util.h"

using namespace nxsim;

namespace {

// Drives the chain's pins the way a host does: TMS and TDI set, TDO read while TCK is
// low, then a rising and a falling edge.
class JtagHost {
 public:
  explicit JtagHost(JtagChainState& s) : chain(s) {}

  uint32_t Clock(uint32_t tms, uint32_t tdi = 0) {
    chain.Drive(0, tms, tdi, now);
    const uint32_t tdo = chain.Tdo();
    chain.Drive(1, tms, tdi, now);
    chain.Drive(0, tms, tdi, now);
    return tdo;
  }
  void Reset() {
    for (int i = 0; i < 5; ++i) Clock(1);
    Clock(0);  // IDLE
  }
  // From IDLE through a whole scan back to IDLE; the bits that came out, bit 0 first.
  uint64_t Scan(bool data, uint64_t bits, int n) {
    Clock(1);
    if (!data) Clock(1);
    Clock(0);  // CAPTURE
    Clock(0);  // SHIFT
    uint64_t out = 0;
    for (int i = 0; i < n; ++i) out |= uint64_t(Clock(i + 1 == n, (bits >> i) & 1)) << i;
    Clock(1);  // UPDATE
    Clock(0);  // IDLE
    return out;
  }

  JtagChain chain;
  int64_t now = 1'000'000'000;
};

JtagChainState Chain(std::initializer_list<uint32_t> irLengths) {
  JtagChainState s;
  JtagChainInit(s);
  uint32_t id = 0x100;
  for (uint32_t ir : irLengths) EXPECT_TRUE(JtagChainAddDevice(s, ir, (id++ << 12) | 0xDD, 0x2, false));
  return s;
}

TEST(JtagChainModel, FollowsTheStandardControllerAndSelectsIdcodeAtReset) {
  static constexpr uint32_t kStandard[16][2] = {{1, 0},   {1, 2},   {3, 9},   {4, 5},  {4, 5},   {6, 8},
                                                {6, 7},   {4, 8},   {1, 2},   {10, 0}, {11, 12}, {11, 12},
                                                {13, 15}, {13, 14}, {11, 15}, {1, 2}};
  for (uint32_t s = 0; s < 16; ++s)
    for (uint32_t tms : {0u, 1u}) EXPECT_EQ(JtagNextState(s, tms), kStandard[s][tms]) << s << " " << tms;

  JtagChainState s;
  JtagChainInitCard(s);
  JtagHost host(s);
  host.Reset();
  EXPECT_EQ(s.devices[0].tap, uint32_t(kTapIdle));
  EXPECT_EQ(host.Scan(false, 0x3FF, 10) & 0x3, 0x1u) << "IR capture: ...01";
  host.Reset();
  EXPECT_EQ(host.Scan(false, kJtagCpldIdcodeOpcode, 10) & 0x3, 0x1u);
  EXPECT_EQ(host.Scan(true, 0, 32), kJtagCpldIdcode);
  EXPECT_EQ(s.devices[0].resets, 1u) << "power-on starts in it; the second walk enters it";
}

TEST(JtagChainModel, BypassDelaysOneBitPerDeviceAndIdcodeComesFromTheTdoEnd) {
  JtagChainState s = Chain({4, 8, 5});
  JtagHost host(s);
  host.Reset();
  // After reset every device has IDCODE selected: 96 bits, the last device's first.
  uint64_t out = host.Scan(true, 0, 64);
  EXPECT_EQ(out & 0xFFFFFFFF, s.devices[2].idcode);
  EXPECT_EQ(out >> 32, s.devices[1].idcode);
  // All three in BYPASS (17 instruction bits of ones): a pattern comes out 3 bits late.
  host.Scan(false, (1u << 17) - 1, 17);
  out = host.Scan(true, 0b1011001, 10);
  EXPECT_EQ(out, uint64_t(0b1011001) << 3);
}

TEST(JtagChainModel, EraseNeedsItsTimeInIdleAndProgramOnlyClearsBits) {
  JtagChainState s;
  JtagChainInitCard(s);
  JtagHost host(s);
  JtagDeviceState& d = s.devices[0];
  auto instruction = [&](uint32_t op) { host.Scan(false, op, kJtagIspIrLength); };
  auto program = [&](uint32_t address, uint32_t value) {
    instruction(kJtagIspAddress);
    host.Scan(true, address, kJtagIspAddressBits);
    instruction(kJtagIspProgram);
    host.Scan(true, value, 32);
  };
  auto read = [&](uint32_t address) {
    instruction(kJtagIspAddress);
    host.Scan(true, address, kJtagIspAddressBits);
    instruction(kJtagIspRead);
    return static_cast<uint32_t>(host.Scan(true, 0, 32));
  };
  host.Reset();

  program(3, 0x12345678);
  EXPECT_EQ(d.wordsProgrammed, 0u);
  EXPECT_GE(d.ispRefused, 1u) << "outside ISP mode";

  instruction(kJtagIspEnable);
  program(3, 0x12345678);
  program(3, 0xFFFF0000);  // no erase between: bits only go to 0
  EXPECT_EQ(read(3), 0x12340000u);
  EXPECT_EQ(d.address, 4u) << "a read moves on to the next cell";

  instruction(kJtagIspErase);  // ends in IDLE: the erase runs
  ASSERT_EQ(d.erasing, 1u);
  host.now += s.eraseTimeNs - 1;
  instruction(kJtagIspAddress);  // leaves IDLE too early
  EXPECT_EQ(d.erasesCutShort, 1u);
  EXPECT_EQ(read(3), 0x12340000u) << "a cut-short erase changes nothing";

  instruction(kJtagIspErase);
  host.now += s.eraseTimeNs;
  host.Clock(0);  // time passes in IDLE
  EXPECT_EQ(d.erases, 1u);
  EXPECT_EQ(read(3), 0xFFFFFFFFu);

  // Fault: a cell whose bits stay 1.
  d.stuckWord = 5;
  d.stuckBits = 0x80000001;
  program(5, 0);
  EXPECT_EQ(read(5), 0x80000001u);

  instruction(kJtagIspDisable);
  EXPECT_EQ(d.ispEnabled, 0u);
  host.Reset();
  EXPECT_EQ(d.ir, kJtagCpldIdcodeOpcode);
}

TEST(JtagChainModel, TdoFaults) {
  JtagChainState s;
  JtagChainInitCard(s);
  JtagHost host(s);
  host.Reset();
  host.Scan(false, kJtagCpldIdcodeOpcode, 10);
  s.tdoFault = kTdoStuckLow;
  EXPECT_EQ(host.Scan(true, 0, 32), 0u);
  s.tdoFault = kTdoStuckHigh;
  EXPECT_EQ(host.Scan(true, 0, 32), 0xFFFFFFFFu);
  JtagChainState empty;
  JtagChainInit(empty);
  EXPECT_EQ(JtagChain(empty).Tdo(), 1u) << "no device: the pull-up";
}

// The chain on the simulated card, behind the pin router.
class JtagOnCard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Configure(DefaultConfig())); }
  static uint32_t Plx(uint32_t offset) { return simtest::PlxRegister(0, offset); }
  static void TakePins(bool take) { ASSERT_TRUE(simtest::TakeConfigPins(0, take)); }
  uint32_t Clock(uint32_t tms, uint32_t tdi = 0) {
    word = (word & ~(kPinTck | kPinTms | kPinTdi)) | (tms ? kPinTms : 0) | (tdi ? kPinTdi : 0);
    EXPECT_TRUE(WriteBar(0, 2, word * 4, 0));
    const uint32_t tdo = (Plx(kPlxControlRegister) & kPlxUserInputBit) ? 1 : 0;
    EXPECT_TRUE(WriteBar(0, 2, (word | kPinTck) * 4, 0));
    EXPECT_TRUE(WriteBar(0, 2, word * 4, 0));
    return tdo;
  }
  uint32_t word = 0x13AC;  // the CPLD programmer's word: TDO selected
};

TEST_F(JtagOnCard, PinWordsReachTheChainOnlyWhileTheHostOwnsThePins) {
  JtagChainState s;
  for (int i = 0; i < 3; ++i) Clock(1);
  ASSERT_TRUE(ReadJtagState(0, &s));
  EXPECT_EQ(s.risingEdges, 0u) << "the writes went to frame memory";

  TakePins(true);
  for (int i = 0; i < 5; ++i) Clock(1);
  for (uint32_t tms : {0, 1, 1, 0, 0}) Clock(tms);  // IDLE, then IR shift
  uint32_t ir = 0;
  for (int i = 0; i < 10; ++i) ir |= Clock(i == 9, (kJtagCpldIdcodeOpcode >> i) & 1) << i;
  EXPECT_EQ(ir & 3, 1u);
  for (uint32_t tms : {1, 1, 0, 0}) Clock(tms);  // UPDATE, DRSELECT, CAPTURE, SHIFT
  uint32_t id = 0;
  for (int i = 0; i < 32; ++i) id |= Clock(i == 31) << i;
  EXPECT_EQ(id, kJtagCpldIdcode);
  ASSERT_TRUE(ReadJtagState(0, &s));
  EXPECT_EQ(s.risingEdges, 5u + 5 + 10 + 4 + 32);

  TakePins(false);
  EXPECT_EQ(Plx(kPlxControlRegister) & kPlxUserInputBit, 0u);
}

TEST_F(JtagOnCard, SetUpReplacesTheChainAndRefusesWhatIsNoChain) {
  JtagSetup setup;
  setup.devices = {JtagDeviceSetup{4, 0x11, 1, false}, JtagDeviceSetup{}, JtagDeviceSetup{6, 0x33, 2, false}};
  setup.eraseTimeNs = 7;
  ASSERT_TRUE(SetUpJtagChain(0, setup));
  JtagChainState s;
  ASSERT_TRUE(ReadJtagState(0, &s));
  EXPECT_EQ(s.deviceCount, 3u);
  EXPECT_EQ(s.devices[2].irLength, 6u);
  EXPECT_EQ(s.eraseTimeNs, 7);

  setup.devices.assign(kJtagMaxDevices + 1, JtagDeviceSetup{});
  EXPECT_FALSE(SetUpJtagChain(0, setup));
  setup.devices = {JtagDeviceSetup{1, 0x11, 1, false}};
  EXPECT_FALSE(SetUpJtagChain(0, setup));
  ASSERT_TRUE(ReadJtagState(0, &s));
  EXPECT_EQ(s.deviceCount, 3u) << "a refused setup changes nothing";

  Reset();  // a power-on fits the CPLD alone again
  ASSERT_TRUE(ReadJtagState(0, &s));
  EXPECT_EQ(s.deviceCount, 1u);
  EXPECT_EQ(s.devices[0].idcode, kJtagCpldIdcode);
}

}  // namespace

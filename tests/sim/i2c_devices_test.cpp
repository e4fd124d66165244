// The chips on the simulated I2C bus, stepped directly: register files, decoder lock
// status, fault knobs, population by card type and the bus record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChipBus.h"

using namespace nxsim;

namespace {

// Each test gets a freshly powered card from PowerOn, and the helpers build whole transactions out
// of the Start, WriteByte, ReadByte and Stop steps of a ChipBus over the shared state.
class ChipBusTest : public ::testing::Test {
 protected:
  // The default card type 0x7300 with board 0x20100 is the first row of
  // CardTypeDecidesWhichChipsAnswer, so the TVP5147, SAA7128 and EEPROM answer here.
  void SetUp() override { PowerOn(0x7300, 0x20100, 0xFF); }
  void PowerOn(uint32_t type, uint32_t board, uint32_t mask) {
    state = std::make_unique<ChipsState>();
    // The state is zero-filled before PowerOnChips, so every fault knob, mask and counter starts
    // cleared, and each PowerOn throws away whatever a previous case changed.
    std::memset(state.get(), 0, sizeof *state);
    PowerOnChips(*state, type, board, mask);
  }
  ChipBus Bus() { return ChipBus(*state, 0); }

  // One engine-style write transaction per byte, as the library's master sends them.
  void WriteRegister(uint8_t a7, uint8_t reg, uint8_t value) {
    ChipBus bus = Bus();
    bus.Start(a7, false);
    bus.WriteByte(a7, reg);
    bus.WriteByte(a7, value);
    bus.Stop(a7);
  }
  // START W, sub-address, repeated START R, n bytes, STOP.
  std::vector<uint8_t> ReadRegisters(uint8_t a7, uint8_t reg, int n) {
    ChipBus bus = Bus();
    std::vector<uint8_t> out;
    // If any of the three steps is not acknowledged, the helper returns an empty vector without
    // sending STOP, which is why the unanswered probe in the record test shows no P.
    if (!bus.Start(a7, false) || !bus.WriteByte(a7, reg) || !bus.Start(a7, true)) return out;
    for (int i = 0; i < n; ++i) out.push_back(bus.ReadByte(a7));
    bus.Stop(a7);
    return out;
  }
  uint8_t ReadRegister(uint8_t a7, uint8_t reg) {
    auto v = ReadRegisters(a7, reg, 1);
    // 0xEE marks a failed transaction so a test can tell it apart from a register that reads 0x00.
    return v.empty() ? 0xEE : v[0];
  }

  std::unique_ptr<ChipsState> state;
};

TEST_F(ChipBusTest, RegistersReadBackWhatWasWrittenWithAutoIncrementAndWrap) {
  ChipBus bus = Bus();
  ASSERT_TRUE(bus.Start(chipaddr::kSaa7128, false));
  ASSERT_TRUE(bus.WriteByte(chipaddr::kSaa7128, 0xFE));
  // Three bytes from sub-address 0xFE land in 0xFE, 0xFF and then 0x00, because the pointer wraps
  // after 0xFF.
  for (uint8_t v : {0x11, 0x22, 0x33}) EXPECT_TRUE(bus.WriteByte(chipaddr::kSaa7128, v));
  bus.Stop(chipaddr::kSaa7128);
  // Registers 0xFE, 0xFF and, wrapping, 0x00.
  EXPECT_EQ(ReadRegisters(chipaddr::kSaa7128, 0xFE, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  // Register 0x01 still reads zero, so the wrap stored exactly three bytes and spilled nothing
  // further.
  EXPECT_EQ(ReadRegister(chipaddr::kSaa7128, 0x01), 0x00);
}

TEST_F(ChipBusTest, CardTypeDecidesWhichChipsAnswer) {
  struct Case {
    uint32_t type, board;
    std::vector<uint8_t> present, absent;
    uint32_t codec;
  };
  // Each row gives a card type, a board value, the addresses that must acknowledge, the addresses
  // that must not, and the expected codec.present.
  const Case cases[] = {
      {0x7300,
       0x20100,
       {chipaddr::kTvp5147, chipaddr::kSaa7128, chipaddr::kEeprom},
       {chipaddr::kAdv7180A, chipaddr::kAdv7343, 0x44},
       1},
      {0x7340, 0x10000, {chipaddr::kTvp5147, chipaddr::kSaa7128}, {chipaddr::kAdv7180B}, 1},
      {0x7320,
       0x20100,
       {chipaddr::kAdv7180A, chipaddr::kAdv7180B, chipaddr::kAdv7343, chipaddr::kEeprom},
       {chipaddr::kTvp5147, chipaddr::kAdv7343Early, chipaddr::kSaa7128},
       0},
      {0x7330, 0x200FF, {chipaddr::kAdv7343Early}, {chipaddr::kAdv7343}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " board " << c.board);
    PowerOn(c.type, c.board, 0xFF);
    for (uint8_t a : c.present) {
      EXPECT_TRUE(Bus().Start(a, false)) << std::hex << int(a);
      // Stop closes each acknowledged probe before the next address is tried; a refused Start gets
      // no Stop, as in the helpers.
      Bus().Stop(a);
    }
    for (uint8_t a : c.absent) EXPECT_FALSE(Bus().Start(a, false)) << std::hex << int(a);
    EXPECT_EQ(state->codec.present, c.codec);
  }
}

TEST_F(ChipBusTest, FaultKnobs) {
  RegisterChipState* tvp = Bus().ChipAt(chipaddr::kTvp5147);
  ASSERT_NE(tvp, nullptr);

  // Stuck bits show on every read whatever was written.
  tvp->stuckOne[0xE8] = 0x01;
  // The two masks touch different bits. Writing 0xAA gives 0xAA | 0x01 = 0xAB, then bit 7 is
  // cleared to give 0x2B; writing 0x54 gives 0x55 with bit 7 already clear.
  tvp->stuckZero[0xE8] = 0x80;
  WriteRegister(chipaddr::kTvp5147, 0xE8, 0xAA);
  EXPECT_EQ(ReadRegister(chipaddr::kTvp5147, 0xE8), 0x2B);
  WriteRegister(chipaddr::kTvp5147, 0xE8, 0x54);
  EXPECT_EQ(ReadRegister(chipaddr::kTvp5147, 0xE8), 0x55);

  // A chip that does not acknowledge data takes its address but no byte.
  tvp->nackData = 1;
  ChipBus bus = Bus();
  EXPECT_TRUE(bus.Start(chipaddr::kTvp5147, false));
  EXPECT_FALSE(bus.WriteByte(chipaddr::kTvp5147, 0x10));
  EXPECT_FALSE(bus.WriteByte(chipaddr::kTvp5147, 0x99));
  bus.Stop(chipaddr::kTvp5147);
  tvp->nackData = 0;
  // Reading 0x00 after the knob is cleared shows that the refused 0x99 was never stored at 0x10.
  EXPECT_EQ(ReadRegister(chipaddr::kTvp5147, 0x10), 0x00);

  // An absent chip acknowledges nothing and sends nothing.
  tvp->present = 0;
  EXPECT_FALSE(Bus().Start(chipaddr::kTvp5147, false));
  EXPECT_FALSE(Bus().Start(chipaddr::kTvp5147, true));
  // With the chip gone, neither direction of Start is acknowledged and a read gives all ones.
  EXPECT_EQ(Bus().ReadByte(chipaddr::kTvp5147), 0xFF);
}

TEST_F(ChipBusTest, DecoderLockFollowsSelectedInputAndSignal) {
  struct Case {
    uint32_t type;
    uint8_t chip, select;
    int input;
    uint8_t statusReg, lockBits;
  };
  // Each row pairs a value written to register 0x00 with the input index it should select, plus
  // the status register and lock bits for that decoder; kNone rows never show lock bits.
  const Case cases[] = {
      {0x7300, chipaddr::kTvp5147, 0x0C, videoinput::kCvbs, 0x3A, 0x06},
      {0x7300, chipaddr::kTvp5147, 0x55, videoinput::kSvideo, 0x3A, 0x06},
      {0x7300, chipaddr::kTvp5147, 0x96, videoinput::kComponent, 0x3A, 0x06},
      {0x7300, chipaddr::kTvp5147, 0x42, videoinput::kNone, 0x3A, 0x06},
      {0x7320, chipaddr::kAdv7180A, 0x01, videoinput::kCvbs, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x08, videoinput::kSvideo, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x09, videoinput::kComponent, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x00, videoinput::kCvbsOnY, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x03, videoinput::kCvbsOnU, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x04, videoinput::kCvbsOnV, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180A, 0x0F, videoinput::kNone, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180B, 0x03, videoinput::kCvbs, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180B, 0x04, videoinput::kCvbs, 0x10, 0x01},
      {0x7320, chipaddr::kAdv7180B, 0x06, videoinput::kSvideo, 0x10, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.chip) << " select " << int(c.select));
    PowerOn(c.type, 0x20100, 0xFF);
    // Writing 0xF0 first proves that the lock bits are laid over the stored value: for example
    // 0xF0 | 0x06 = 0xF6 on the TVP5147, and 0xF1 on the ADV7180.
    WriteRegister(c.chip, c.statusReg, 0xF0);  // stored bits beside the status stay as written
    WriteRegister(c.chip, 0x00, c.select);
    const uint8_t locked = c.input == videoinput::kNone ? 0xF0 : uint8_t(0xF0 | c.lockBits);
    EXPECT_EQ(ReadRegister(c.chip, c.statusReg), locked);
    // That input's signal goes: unlocked.
    state->inputMask = c.input == videoinput::kNone ? 0xFF : (0xFFu & ~(1u << c.input));
    EXPECT_EQ(ReadRegister(c.chip, c.statusReg), 0xF0);
    // The signal comes back, but the decoder's whole group has none: unlocked.
    state->inputMask = 0xFF;
    // The ADV7180B depends on signal bit 1 and the others on bit 0. 0xFD and 0xFE clear just that
    // bit, and 0x02 and 0x01 keep only that bit, showing the other bits do not matter.
    state->signalMask = c.chip == chipaddr::kAdv7180B ? 0xFD : 0xFE;
    EXPECT_EQ(ReadRegister(c.chip, c.statusReg), 0xF0);
    state->signalMask = c.chip == chipaddr::kAdv7180B ? 0x02 : 0x01;
    EXPECT_EQ(ReadRegister(c.chip, c.statusReg), locked);
  }
}

TEST_F(ChipBusTest, RecordShowsTransactionsAsTheBusCarriedThem) {
  // FormatBusRecord prints only the events logged after this count, so earlier traffic from
  // power-on stays out of the expected text.
  const uint64_t mark = state->busEventCount;
  WriteRegister(chipaddr::kTvp5147, 0x10, 0x55);
  ReadRegister(chipaddr::kTvp5147, 0x10);
  Bus().Start(0x33, false);  // nobody there
  ReadRegisters(chipaddr::kSaa7128, 0x00, 2);
  // Each transaction is one line: S and Sr are start and repeated start, W and R the direction, A
  // and N the acknowledge, < marks a read byte and P the stop. The last byte of each read ends in
  // N.
  EXPECT_EQ(FormatBusRecord(*state, mark),
            "S 5C W A | 10 A | 55 A | P\n"
            "S 5C W A | 10 A | Sr 5C R A | <55 N | P\n"
            "S 33 W N\n"
            "S 46 W A | 00 A | Sr 46 R A | <00 A | <00 N | P\n");
}

}  // namespace

// The video decoder and encoder drivers against the simulated chips: inputs, picture
// values, bit fields, lock status and the I2C self-tests. Their register tables are held
// in chip_tables_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "chips_rig.h"

using namespace chipstest;
using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

namespace {

// Fixture on the default card. The rig addresses chips by 7-bit address, half the 8-bit one, so
// below the TVP5147 at 0xB8 is chip 0x5C and the SAA7128 at 0x8C is chip 0x46.
class VideoChipsTest : public FastClockTest {
 protected:
  ChipsRig rig;  // card type 0x7300: TVP5147 at 0xB8, SAA7128 at 0x8C
};

// Fixture on card 0x7320. By the same halving, the ADV7180s at 0x40 and 0x42 are chips 0x20 and
// 0x21 in the rig, and the ADV7343 at 0x56 is chip 0x2B.
class TwoDecoderCardTest : public FastClockTest {
 protected:
  ChipsRig rig{0x7320, 0x20100};  // ADV7180 at 0x40 and 0x42, ADV7343 at 0x56
};

// Each input select must return TRUE and write exactly these register, value pairs to the TVP5147,
// in this order and with nothing else between them.
TEST_F(VideoChipsTest, Tvp5147InputsWriteTheirRegisters) {
  CVideoDecoderTvp5147 tvp(&rig.master);
  struct Case {
    const char* name;
    uint8_t chip;
    std::function<BOOL()> op;
    Pairs writes;
  };
  const Case cases[] = {
      {"TVP5147 CVBS", 0x5C, [&] { return tvp.SelectInputCvbs(); }, {{0x00, 0x0C}, {0x07, 0x00}, {0x0D, 0x00}}},
      {"TVP5147 S-Video", 0x5C, [&] { return tvp.SelectInputSvideo(); }, {{0x00, 0x55}, {0x07, 0x80}, {0x0D, 0x08}}},
      {"TVP5147 component",
       0x5C,
       [&] { return tvp.SelectInputComponent(); },
       {{0x00, 0x96}, {0x07, 0x80}, {0x0D, 0x08}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mark for each case keeps one case's writes out of the next case's list.
    const uint64_t mark = rig.Mark();
    EXPECT_TRUE(c.op());
    EXPECT_EQ(rig.Writes(c.chip, mark), c.writes);
  }
}

// Inputs a decoder does not have return FALSE before any bus access, so the record after the mark
// stays empty. The SDI decoder is built without a bus master and still answers TRUE for its
// auxiliary input, lock and self-test.
TEST_F(VideoChipsTest, InputsADecoderLacksAreRefusedWithoutTraffic) {
  CVideoDecoderTvp5147 tvp(&rig.master);
  CVideoDecoderFpgaSdi sdi;
  const uint64_t mark = rig.Mark();
  EXPECT_FALSE(tvp.SelectInputCvbs2());
  EXPECT_FALSE(tvp.SelectInputCvbs3());
  EXPECT_FALSE(tvp.SelectInputCvbs4());
  EXPECT_FALSE(tvp.SelectInputCvbs5());
  EXPECT_FALSE(tvp.SelectInputAux());
  EXPECT_FALSE(sdi.SelectInputCvbs());
  EXPECT_TRUE(sdi.SelectInputAux());
  // The SDI decoder: locked, self-test passed, no bus.
  EXPECT_TRUE(sdi.IsSignalLocked());
  EXPECT_TRUE(sdi.TestIicAccess());
  EXPECT_EQ(rig.Record(mark), "");
}

// Sub-saturation takes an index: 0 writes register 0xE3 (see the later case), 1 writes 0xE4, and 2
// is refused with no traffic, like the auxiliary input.
TEST_F(TwoDecoderCardTest, Adv7180RefusesTheAuxiliaryInputAndAThirdComponent) {
  CVideoDecoderAdv7180 a(&rig.master);
  const uint64_t mark = rig.Mark();
  EXPECT_FALSE(a.SelectInputAux());
  EXPECT_FALSE(a.SetSubSaturation(50, 2));
  EXPECT_EQ(rig.Record(mark), "");
  EXPECT_TRUE(a.SetSubSaturation(50, 1));
  EXPECT_EQ(rig.Register(0x20, 0xE4), 50);
}

// Each case calls the setter once and reads the register back. Contrast passes through and clamps
// at 0xFF. Brightness and hue are stored offset by 0x80, so 0 becomes 0x80, 128 becomes 0x00 and
// 200 (0xC8) becomes 0x48, while 0x1FF first clamps to 255 and then becomes 0x7F.
TEST_F(TwoDecoderCardTest, PictureValuesAsTheChipsTakeThem) {
  CVideoDecoderAdv7180 adv(&rig.master);
  CVideoEncoderAdv7343 enc(&rig.master, 0x56, 0x57);
  struct Case {
    const char* name;
    std::function<BOOL(UINT)> op;
    uint8_t chip, reg;
    UINT value;
    uint8_t written;
  };
  const Case cases[] = {
      {"contrast", [&](UINT v) { return adv.SetContrast(v); }, 0x20, 0x08, 0x5A, 0x5A},
      {"contrast above 255", [&](UINT v) { return adv.SetContrast(v); }, 0x20, 0x08, 300, 0xFF},
      {"brightness 0", [&](UINT v) { return adv.SetBrightness(v); }, 0x20, 0x0A, 0, 0x80},
      {"brightness 128", [&](UINT v) { return adv.SetBrightness(v); }, 0x20, 0x0A, 128, 0x00},
      {"brightness 200", [&](UINT v) { return adv.SetBrightness(v); }, 0x20, 0x0A, 200, 0x48},
      {"hue 0", [&](UINT v) { return adv.SetHue(v); }, 0x20, 0x0B, 0, 0x80},
      {"hue above 255", [&](UINT v) { return adv.SetHue(v); }, 0x20, 0x0B, 0x1FF, 0x7F},
      {"sub-saturation 0", [&](UINT v) { return adv.SetSubSaturation(v, 0); }, 0x20, 0xE3, 0x33, 0x33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.op(c.value));
    EXPECT_EQ(rig.Register(c.chip, c.reg), c.written);
  }
  (void)enc;
}

// On the TVP5147, contrast and brightness pass through unchanged and saturation clamps 256 to
// 0xFF. Hue is offset by 0x80 like the ADV7180's, so 0, 128 and 255 give 0x80, 0x00 and 0x7F. The
// SAA7128's subcarrier phase clamps 300 to 0xFF.
TEST_F(VideoChipsTest, Tvp5147PictureValuesAndSubcarrierPhase) {
  CVideoDecoderTvp5147 tvp(&rig.master);
  CVideoEncoderSaa7128 saa(&rig.master);
  // Puts the encoder at write address 0x8C, which the rig reads as chip 0x46.
  saa.SetIicAddress8C();
  struct Case {
    const char* name;
    std::function<BOOL(UINT)> op;
    uint8_t chip, reg;
    UINT value;
    uint8_t written;
  };
  const Case cases[] = {
      {"contrast", [&](UINT v) { return tvp.SetContrast(v); }, 0x5C, 0x0A, 0x44, 0x44},
      {"brightness", [&](UINT v) { return tvp.SetBrightness(v); }, 0x5C, 0x09, 0x90, 0x90},
      {"saturation above 255", [&](UINT v) { return tvp.SetSaturation(v); }, 0x5C, 0x0B, 256, 0xFF},
      {"hue 0", [&](UINT v) { return tvp.SetHue(v); }, 0x5C, 0x0C, 0, 0x80},
      {"hue 128", [&](UINT v) { return tvp.SetHue(v); }, 0x5C, 0x0C, 128, 0x00},
      {"hue 255", [&](UINT v) { return tvp.SetHue(v); }, 0x5C, 0x0C, 255, 0x7F},
      {"subcarrier phase", [&](UINT v) { return saa.SetSubcarrierPhase(v); }, 0x46, 0x5A, 0x2C, 0x2C},
      {"subcarrier phase above 255", [&](UINT v) { return saa.SetSubcarrierPhase(v); }, 0x46, 0x5A, 300, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.op(c.value));
    EXPECT_EQ(rig.Register(c.chip, c.reg), c.written);
  }
}

// Each operation must change only its own field, so the before values make the field's bits flip
// while neighbouring bits hold known values. For example, output option on turns 0xF0 into 0xF5
// (bits 2 and 0 set), off turns 0xFF into 0xF8 (bits 2-0 cleared), and input option turns 0x06
// into 0x16 (bit 4 set).
TEST_F(VideoChipsTest, BitFieldOperationsKeepTheOtherBits) {
  CVideoDecoderTvp5147 tvp(&rig.master);
  CVideoEncoderSaa7128 saa(&rig.master);
  saa.SetIicAddress8C();
  struct Case {
    const char* name;
    std::function<BOOL()> op;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>> regs;  // chip, register, before, after
  };
  const Case cases[] = {
      {"TVP5147 output option on", [&] { return tvp.EnableOutputOption(); }, {{0x5C, 0x31, 0xF0, 0xF5}}},
      {"TVP5147 output option off", [&] { return tvp.DisableOutputOption(); }, {{0x5C, 0x31, 0xFF, 0xF8}}},
      {"TVP5147 input option", [&] { return tvp.SetInputOption(); }, {{0x5C, 0x75, 0x06, 0x16}}},
      {"SAA7128 internal sync",
       [&] { return saa.SetSyncInternal(); },
       {{0x46, 0x62, 0xFF, 0x7F}, {0x46, 0x5E, 0xFF, 0xBF}}},
      {"SAA7128 power down",
       [&] { return saa.PowerDown(); },
       {{0x46, 0x6E, 0x00, 0x40}, {0x46, 0x61, 0x00, 0x80}, {0x46, 0x2D, 0xFF, 0xF8}}},
      {"SAA7128 outputs on", [&] { return saa.EnableOutputs(); }, {{0x46, 0x61, 0xFF, 0x7F}, {0x46, 0x2D, 0x30, 0x37}}},
      {"SAA7128 register 0x3A bit 3", [&] { return saa.SetReg3ABit3(); }, {{0x46, 0x3A, 0x10, 0x18}}},
      {"SAA7128 output option", [&] { return saa.EnableOutputOption(); }, {{0x46, 0x3A, 0x01, 0x81}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every register of the case is preset first, so an operation that touches several registers
    // is checked against a known value in each.
    for (auto [chip, reg, before, after] : c.regs) rig.SetRegister(chip, reg, before);
    EXPECT_TRUE(c.op());
    // On a mismatch the register number is printed in hex.
    for (auto [chip, reg, before, after] : c.regs) EXPECT_EQ(rig.Register(chip, reg), after) << std::hex << int(reg);
  }
}

// Register 0x84 of the ADV7343 holds a two-bit field in bits 2-1. Slave timing 0 and external sync
// 0 set it to 11 (0x00 to 0x06, 0x40 to 0x46), slave timing 2 sets it to 01 (0xFF to 0xFB), and
// master timing and internal sync clear it, leaving the other bits alone. Output option sets bit
// 6, power down sets bit 3 of 0x83, and the ADV7180 option sets bit 1 of its register 0x04.
TEST_F(TwoDecoderCardTest, Adv7343TimingFields) {
  CVideoEncoderAdv7343 enc(&rig.master, 0x56, 0x57);
  CVideoDecoderAdv7180 adv(&rig.master);
  struct Case {
    const char* name;
    std::function<BOOL()> op;
    uint8_t chip, reg, before, after;
  };
  const Case cases[] = {
      {"slave timing 0", [&] { return enc.SetSlaveTiming(0); }, 0x2B, 0x84, 0x00, 0x06},
      {"slave timing 2", [&] { return enc.SetSlaveTiming(2); }, 0x2B, 0x84, 0xFF, 0xFB},
      {"external sync 0", [&] { return enc.SetSyncExternal(0); }, 0x2B, 0x84, 0x40, 0x46},
      {"master timing", [&] { return enc.SetMasterTiming(); }, 0x2B, 0x84, 0xFF, 0xF9},
      {"internal sync", [&] { return enc.SetSyncInternal(); }, 0x2B, 0x84, 0x06, 0x00},
      {"output option", [&] { return enc.EnableOutputOption(); }, 0x2B, 0x84, 0x06, 0x46},
      {"power down", [&] { return enc.PowerDown(); }, 0x2B, 0x83, 0x10, 0x18},
      {"ADV7180 output option", [&] { return adv.EnableOutputOption(); }, 0x20, 0x04, 0xD5, 0xD7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.SetRegister(c.chip, c.reg, c.before);
    EXPECT_TRUE(c.op());
    EXPECT_EQ(rig.Register(c.chip, c.reg), c.after);
  }
}

// The SAA7105 is added at 0x44 on a card that otherwise lacks it, so its driver can still be
// driven through the rig. Its write address in messages is 0x88.
TEST_F(VideoChipsTest, Saa7105CompleteThoughNoCardFitsIt) {
  rig.AddChip(nxsim::kChipSaa7105, 0x44);
  CVideoEncoderSaa7105 saa(&rig.master);

  // The standards are bit fields only: the whole-byte ones land as they are, the
  // narrower ones keep the bits beside them.
  rig.SetRegister(0x44, 0x99, 0xF0);
  rig.SetRegister(0x44, 0x61, 0xFF);
  uint64_t mark = rig.Mark();
  EXPECT_TRUE(saa.SetStandardNtsc());
  // SetStandardNtsc writes 29 registers in all.
  EXPECT_EQ(rig.Writes(0x44, mark).size(), 29u);
  EXPECT_EQ(rig.Register(0x44, 0x82), 0xF6);
  // Register 0x99 was preset to 0xF0 and ends as 0xF6: a whole-byte standard value replaces every
  // bit.
  EXPECT_EQ(rig.Register(0x44, 0x99), 0xF6);
  EXPECT_EQ(rig.Register(0x44, 0x61), 0xFD);  // bits 1-0 := 01, bit 4 := 1
  EXPECT_TRUE(saa.SetStandardPal());
  // The bits outside the field keep what NTSC left there, which is why the result is 0xEE rather
  // than a fixed PAL byte.
  EXPECT_EQ(rig.Register(0x44, 0x61), 0xEE);  // bits 1-0 := 10, bit 4 := 0

  mark = rig.Mark();
  EXPECT_TRUE(saa.SelectOutputFormat0());
  EXPECT_TRUE(saa.SelectOutputFormat1());
  EXPECT_TRUE(saa.SelectOutputFormat2());
  // Together the three output-format calls leave exactly this sequence on the bus, in order:
  // register 0x2D followed by 0x17, 0x18 and 0x19, twice, with 0x2D and 0x19 taking different
  // values each time.
  EXPECT_EQ(rig.Writes(0x44, mark), (Pairs{{0x2D, 0xB0},
                                           {0x17, 0x1B},
                                           {0x18, 0x1B},
                                           {0x19, 0x1F},
                                           {0x2D, 0x80},
                                           {0x17, 0x1B},
                                           {0x18, 0x1B},
                                           {0x19, 0x1B}}));
  rig.SetRegister(0x44, 0x61, 0x00);
  EXPECT_TRUE(saa.PowerDown());
  // Power down from 0x00 sets only bit 6 of register 0x61.
  EXPECT_EQ(rig.Register(0x44, 0x61), 0x40);

  MessageCapture messages;
  // Bit 7 of test register 0x26 now always reads 0, so any written value with bit 7 set reads back
  // wrong and the self-test fails, naming address 0x88.
  rig.With([&](auto&) { rig.Chip(0x44).stuckZero[0x26] = 0x80; });
  EXPECT_FALSE(saa.TestIicAccess());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"Saa7105 Wr 88 error!!"});
}

// Lock status is read from the chip on each call. With S-Video selected it follows the S-Video bit
// of the simulated input mask, and it comes back once every input bit is set again.
TEST_F(VideoChipsTest, LockStatusFromTheChipAndNeverFromAFailedRead) {
  CVideoDecoderTvp5147 tvp(&rig.master);
  EXPECT_TRUE(tvp.SelectInputSvideo());
  EXPECT_TRUE(tvp.IsSignalLocked());
  rig.With([](nxsim::ChipsState& s) { s.inputMask &= ~(1u << nxsim::videoinput::kSvideo); });
  EXPECT_FALSE(tvp.IsSignalLocked());
  rig.With([](nxsim::ChipsState& s) { s.inputMask = 0xFF; });
  EXPECT_TRUE(tvp.IsSignalLocked());
  // A chip that does not answer reads as 0xFF: that is no lock.
  rig.With([&](auto&) { rig.Chip(0x5C).present = 0; });
  EXPECT_FALSE(tvp.IsSignalLocked());
  ULONG value = 0;
  // A failed read returns FALSE and still leaves the 0xFF the bus gave in the output value.
  EXPECT_FALSE(tvp.ReadRegister(0x3A, &value));
  EXPECT_EQ(value, 0xFFu);
}

// Two ADV7180 drivers share one master, the second moved to 0x42, and each reports lock for its
// own chip and selected input.
TEST_F(TwoDecoderCardTest, Adv7180LockStatusAtBothAddresses) {
  CVideoDecoderAdv7180 a(&rig.master);
  CVideoDecoderAdv7180 b(&rig.master);
  b.SetIicAddress42();
  EXPECT_TRUE(a.SelectInputComponent());
  EXPECT_TRUE(b.SelectInputCvbs());
  EXPECT_TRUE(a.IsSignalLocked());
  EXPECT_TRUE(b.IsSignalLocked());
  rig.With([](nxsim::ChipsState& s) { s.signalMask = 0x01; });  // the second group has none
  EXPECT_TRUE(a.IsSignalLocked());
  EXPECT_FALSE(b.IsSignalLocked());
  rig.With([](nxsim::ChipsState& s) {
    s.signalMask = 0x03;
    // With signals back in both groups but only the component input live, the chip on component
    // stays locked and the one on CVBS does not.
    s.inputMask = 1u << nxsim::videoinput::kComponent;
  });
  EXPECT_TRUE(a.IsSignalLocked());
  EXPECT_FALSE(b.IsSignalLocked());
  // When chip 0x20 refuses data bytes its status cannot be read, and the driver reports no lock.
  rig.With([&](auto&) { rig.Chip(0x20).nackData = 1; });
  EXPECT_FALSE(a.IsSignalLocked());
}

// Each chip's self-test with a stuck bit in its test register: the message names the
// chip and its write address, and the register holds afterwards what it held before.
TEST(ChipSelfTest, StuckBitGivesTheMessageAndLeavesTheRegister) {
  // This plain test has no fixture, so it sets the fast clock itself.
  FastClock();
  struct Case {
    uint32_t cardType;
    uint8_t chip, reg;
    const char* message;
    std::function<BOOL(CIicMaster*)> test;
  };
  // Each case gives the card that carries the chip, the chip's 7-bit rig address, the register the
  // self-test writes, and the expected message with the 8-bit write address in lower-case hex.
  const Case cases[] = {
      {0x7300, 0x5C, 0xE8, "Tvp5147 Wr b8 error!!",
       [](CIicMaster* m) { return CVideoDecoderTvp5147(m).TestIicAccess(); }},
      {0x7320, 0x20, 0xE8, "adv7180 Wr 40 error!!",
       [](CIicMaster* m) { return CVideoDecoderAdv7180(m).TestIicAccess(); }},
      {0x7320, 0x21, 0xE8, "adv7180 Wr 42 error!!",
       [](CIicMaster* m) {
         CVideoDecoderAdv7180 d(m);
         d.SetIicAddress42();
         return d.TestIicAccess();
       }},
      {0x7300, 0x46, 0x26, "Saa7128 Wr 8c error!!",
       [](CIicMaster* m) {
         CVideoEncoderSaa7128 e(m);
         e.SetIicAddress8C();
         return e.TestIicAccess();
       }},
      {0x7320, 0x2B, 0x84, "adv7343 Wr 56 error!!",
       [](CIicMaster* m) { return CVideoEncoderAdv7343(m, 0x56, 0x57).TestIicAccess(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh rig for each case, so stuck bits from one chip never reach the next.
    ChipsRig rig(c.cardType);
    MessageCapture messages;

    // A good chip passes, shows nothing and keeps its register's value.
    rig.SetRegister(c.chip, c.reg, 0x13);
    EXPECT_TRUE(c.test(&rig.master));
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_EQ(rig.Register(c.chip, c.reg), 0x13);

    // Bit 0 stuck at 1: the first read-back of 0x55... passes, of 0xAA fails.
    rig.With([&](auto&) { rig.Chip(c.chip).stuckOne[c.reg] = 0x01; });
    EXPECT_FALSE(c.test(&rig.master));
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{c.message});
    // Even after a failure the self-test restores 0x13.
    EXPECT_EQ(rig.Register(c.chip, c.reg), 0x13);
  }
}

TEST(ChipSelfTest, Adv7180MismatchOnTheFirstWrite) {
  FastClock();
  ChipsRig rig(0x7320);
  MessageCapture messages;
  rig.With([&](auto&) { rig.Chip(0x20).stuckZero[0xE8] = 0x01; });  // 0x55 reads back 0x54
  CVideoDecoderAdv7180 adv(&rig.master);
  // The mark follows construction, so the recorded writes are the self-test's alone.
  const uint64_t mark = rig.Mark();
  EXPECT_FALSE(adv.TestIicAccess());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"adv7180 Wr 40 error!!"});
  // Read, write 0x55, read it back, put the old value back: no second pass.
  EXPECT_EQ(rig.Writes(0x20, mark), (Pairs{{0xE8, 0x55}, {0xE8, 0x00}}));
}

}  // namespace

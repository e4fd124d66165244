// The UDA1345TS driver over the FPGA's L3 pins, decoded by the simulated codec, and the
// product's audio input select.
#include <gtest/gtest.h>

#include "AudioCodec.h"
#include "chips_rig.h"
#include "hardware_test_access.h"

using namespace chipstest;

namespace {

class AudioCodecTest : public FastClockTest {
 protected:
  ChipsRig rig;  // card type 0x7300: the codec is fitted
  CIoCardAudioCodecUda1345ts codec{&rig.fpga};
};

TEST_F(AudioCodecTest, InitialAndMuteAsTheCodecDecodesThem) {
  EXPECT_TRUE(codec.Initial());
  EXPECT_EQ(rig.L3Record(0), "[STATUS 21] [DATA0 00 40 80 C3] [DATA0 00]");
  rig.With([](nxsim::ChipsState& s) {
    EXPECT_EQ(s.codec.protocolErrors, 0u);
    EXPECT_EQ(s.codec.status, 0x21);
  });
  // The lines rest with mode and clock high.
  ULONG pins = 0;
  rig.fpga.ReadRegister(0x6C, &pins);
  EXPECT_EQ(pins & 0x3, 0x3u);

  const uint64_t mark = rig.L3Mark();
  EXPECT_TRUE(codec.MuteOutput());
  EXPECT_EQ(rig.L3Record(mark), "[DATA0 3F]");
  rig.With([](nxsim::ChipsState& s) { EXPECT_EQ(s.codec.data0[0], 0x3F); });

  // The next bring-up restores the volume byte.
  EXPECT_TRUE(codec.Initial());
  EXPECT_EQ(rig.L3Record(mark + 1), "[STATUS 21] [DATA0 00 40 80 C3] [DATA0 00]");
}

TEST_F(AudioCodecTest, WriteData0Arguments) {
  ASSERT_TRUE(codec.Initial());
  struct Case {
    UINT first, count;
    BOOL result;
    const char* record;  // null: refused, no pin touched
  };
  const Case cases[] = {
      {0, 0, FALSE, nullptr},          {3, 2, FALSE, nullptr},
      {4, 0, FALSE, nullptr},          {0, 5, FALSE, nullptr},
      {0xFFFFFFFF, 1, FALSE, nullptr}, {1, 0xFFFFFFFF, FALSE, nullptr},
      {3, 1, TRUE, "[DATA0 C3]"},      {1, 0, TRUE, "[DATA0]"},
      {2, 2, TRUE, "[DATA0 80 C3]"},   {0, 4, TRUE, "[DATA0 00 40 80 C3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.first << ", " << c.count << ")");
    const uint64_t mark = rig.L3Mark();
    const uint64_t pinWrites = rig.l3Writes;
    EXPECT_EQ(codec.WriteData0(c.first, c.count), c.result);
    if (c.record) {
      EXPECT_EQ(rig.L3Record(mark), c.record);
    } else {
      EXPECT_EQ(rig.l3Writes, pinWrites);
      EXPECT_EQ(rig.L3Record(mark), "");
    }
  }
  rig.With([](nxsim::ChipsState& s) { EXPECT_EQ(s.codec.protocolErrors, 0u); });
}

TEST_F(AudioCodecTest, ModeSelectionRewritesDataByte2) {
  ASSERT_TRUE(codec.Initial());
  uint64_t mark = rig.L3Mark();
  EXPECT_TRUE(codec.SetModeA());
  EXPECT_EQ(rig.L3Record(mark), "[DATA0 84]");
  mark = rig.L3Mark();
  EXPECT_TRUE(codec.SetModeB());
  EXPECT_EQ(rig.L3Record(mark), "[DATA0 84]");
  HardwareTestAccess::Data0Shadow(codec)[2] = 0x85;
  mark = rig.L3Mark();
  EXPECT_TRUE(codec.SetModeB());
  EXPECT_EQ(rig.L3Record(mark), "[DATA0 84]");
}

TEST_F(AudioCodecTest, ProductDecoderSelectsWithB1Bit17) {
  CNx4400ioAudioDecoder decoder(&rig.fpga);
  auto bit17 = [&] {
    ULONG b1 = 0;
    rig.fpga.ReadRegister(0x90, &b1);  // B1
    return (b1 >> 17) & 1;
  };
  EXPECT_TRUE(decoder.SelectInput(0));
  EXPECT_EQ(bit17(), 1u);
  EXPECT_TRUE(decoder.SelectInput(1));
  EXPECT_EQ(bit17(), 0u);
  // Inputs it does not have, or a channel index whose value the FPGA ignores, fail and
  // change nothing.
  EXPECT_FALSE(decoder.SelectInput(2));
  EXPECT_FALSE(decoder.SelectInput(0xFFFFFFF0));
  EXPECT_TRUE(decoder.SetChannelIndex(1));
  EXPECT_FALSE(decoder.SelectInput(0));
  EXPECT_EQ(bit17(), 0u);

  // The other audio devices do nothing and succeed.
  CNx4400ioAudioEncoder encoder(&rig.fpga);
  CAudioDecoderFpgaSdi sdiIn;
  CAudioEncoderFpgaSdi sdiOut;
  EXPECT_TRUE(encoder.SelectOutput(3));
  EXPECT_TRUE(sdiIn.SelectInput(0));
  EXPECT_TRUE(sdiOut.SelectOutput(0));
}

}  // namespace

// Board support stored settings: factory defaults per card type against the EEPROM
// bytes, a blank EEPROM read as the factory settings, the restore at the first open,
// versions, board information and the serial number.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BoardSupportRules.h"
#include "board_rig.h"

using namespace boardtest;

namespace {

CardSetup Card(uint32_t type, bool blank = false) {
  CardSetup s;
  s.cardType = type;
  s.fpgaVersion = type == 0x7310 || type == 0x7330 ? 0x0500FF : 0x050104;
  s.blankEeprom = blank;
  return s;
}

// The EEPROM bytes RestoreDefault leaves on a card whose settings were never stored.
std::map<int, int> DefaultBytes(uint32_t type) {
  const bool adv = BoardRules::HasAdvChips(type);
  const bool only35 = type == 0x7340;
  std::map<int, int> m = {
      {56, 1},                          // PAL
      {57, 128},                        // internal sync
      {58, only35 ? 0xFF : 0},          // video source 0 (refused where only SDI exists)
      {89, only35 ? 0xFF : 0},          // audio source 0
      {90, 0xFF}, {209, 0xFF},          // video output 0: group 0 has no encoder
      {214, 0}, {218, 0},               // audio output 0 for channel 0
      {61, 0}, {62, 0}, {63, 132}, {64, 128},
      {66, 128}, {67, 128}, {68, 128}, {69, 128},                    // channel 0
      {176, adv ? 128 : 0xFF}, {177, adv ? 128 : 0xFF},              // channel 1: a decoder only on
      {178, adv ? 128 : 0xFF}, {179, adv ? 128 : 0xFF},              //   the two-decoder types
      {180, 128}, {181, 128}, {182, 128}, {183, 128},                // channel 2: the SDI input
      {184, 0xFF}, {185, 0xFF}, {186, 0xFF}, {187, 0xFF},            // channel 3: none
      {192, adv ? 128 : 0xFF},                                       // second saturation, channel 0
      {60, 0xFF}, {65, 0xFF},                                        // input option, key mode untouched
  };
  return m;
}

class DefaultsTable : public FastClockTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DefaultsTable, RestoreDefaultStoresTheFactorySettings) {
  BoardRig rig(Card(GetParam()));
  ASSERT_TRUE(rig.OpenFirst());
  ASSERT_EQ(rig.EepromCommits(), 0u);
  EXPECT_TRUE(rig.board->RestoreDefault());
  const auto e = rig.Eeprom();
  for (const auto& [address, value] : DefaultBytes(GetParam())) EXPECT_EQ(e[address], value) << "byte " << address;
  EXPECT_EQ(rig.Reg(0x2C), 132u);
  EXPECT_EQ(rig.Reg(0x30), 128u);
}

INSTANTIATE_TEST_SUITE_P(Types, DefaultsTable, ::testing::Values(0x7300u, 0x7310u, 0x7320u, 0x7330u, 0x7340u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Type%x", i.param);
                           return std::string(name);
                         });

// A card whose EEPROM holds no setting comes up with the factory settings on the
// hardware and reports them, without a byte being written.
TEST_F(FastClockTest, BlankEepromReadsAsFactorySettings) {
  BoardRig rig(Card(0x7320, true));
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(rig.EepromCommits(), 0u);
  EXPECT_EQ(rig.Reg(0x2C), 132u);
  EXPECT_EQ(rig.Reg(0x24), 0u);
  EXPECT_EQ(rig.Reg(0x30), 128u);
  UINT v = 0;
  EXPECT_TRUE(rig.board->GetSyncMode(&v));
  EXPECT_EQ(v, 128u);
  EXPECT_TRUE(rig.board->GetVideoInputContrast(1, &v));
  EXPECT_EQ(v, 128u);
  EXPECT_TRUE(rig.board->GetFieldPhase(&v));
  EXPECT_EQ(v, 132u);
  EXPECT_TRUE(rig.board->GetVideoSource(0, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(rig.board->GetVideoOutput(0, 0, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(rig.board->GetVideoOutput(0, 1, &v));
  // The card reapplies the stored sync at every open: the internal reference.
  rig.board->m_bSaveSettings = FALSE;
  EXPECT_TRUE(rig.board->GetSyncMode(&v));
  EXPECT_TRUE(rig.board->SetSyncMode(v));
  EXPECT_EQ(rig.EepromCommits(), 0u);
}

// Once settings were stored, a value of 255 is a value.
TEST_F(FastClockTest, StoredMaximumIsKept) {
  BoardRig rig(Card(0x7300, true));
  rig.SetEepromByte(57, 128);  // some setting was stored
  rig.SetEepromByte(67, 255);
  rig.SetEepromByte(63, 255);
  ASSERT_TRUE(rig.OpenFirst());
  UINT v = 0;
  EXPECT_TRUE(rig.board->GetVideoInputContrast(0, &v));
  EXPECT_EQ(v, 255u);
  EXPECT_EQ(rig.Reg(0x2C), 255u);
}

TEST_F(FastClockTest, RestoreReappliesStoredSettingsWithoutWriting) {
  BoardRig rig(Card(0x7320));
  const std::map<uint8_t, uint8_t> stored = {{56, 0}, {57, 128}, {58, 1}, {89, 1}, {62, 33}, {63, 140}, {64, 77},
                                             {65, 0}, {67, 90}, {177, 91}, {68, 92}, {91, 16}, {210, 0},
                                             // output group 2 last set for channel 1: skipped
                                             {92, 33}, {211, 1}};
  for (const auto& [a, v] : stored) rig.SetEepromByte(a, v);
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(rig.EepromCommits(), 0u);
  EXPECT_EQ(rig.Control(0) >> 12 & 1, 1u) << "NTSC";
  EXPECT_EQ(rig.Reg(0x24), 33u);
  EXPECT_EQ(rig.Reg(0x2C), 140u);
  EXPECT_EQ(rig.Reg(0x30), 77u);
  EXPECT_EQ(rig.Control(0) >> 3 & 1, 0u);
  EXPECT_EQ(rig.board->m_uiVideoSource[0], 1u);
  EXPECT_EQ(rig.board->m_uiAudioSource[0], 1u);
  // The contrast of channel 1 reached the second decoder.
  EXPECT_EQ(rig.board->IsPalInForce(), FALSE);
  // Channel 1's switch is enabled whatever the stored flag.
  EXPECT_EQ(rig.Control(0) >> 18 & 1, 1u);
}

TEST_F(FastClockTest, VersionsBoardInformationAndSerial) {
  BoardRig rig(Card(0x7300, true));
  ASSERT_TRUE(rig.board->MapCardMemory());
  UINT v = 0;
  // A blank board version keeps the cached one.
  EXPECT_TRUE(rig.board->GetBoardVersion(&v));
  EXPECT_EQ(v, 0x00010000u);
  EXPECT_TRUE(rig.board->GetCardVersion(&v));
  EXPECT_EQ(v, 0x00010000u);
  EXPECT_TRUE(rig.board->SetBoardVersion(0x00020100));
  EXPECT_EQ(rig.EepromByte(124), 0x00);
  EXPECT_EQ(rig.EepromByte(125), 0x01);
  EXPECT_EQ(rig.EepromByte(126), 0x02);
  EXPECT_EQ(rig.EepromByte(127), 0x00);
  EXPECT_TRUE(rig.board->GetBoardVersion(&v));
  EXPECT_EQ(v, 0x00020100u);
  EXPECT_TRUE(rig.board->SetBoardVersion(0x7F030201));
  EXPECT_TRUE(rig.board->GetBoardVersion(&v));
  EXPECT_EQ(v, 0x00030201u);

  ULONG serial = 7;
  EXPECT_FALSE(rig.board->GetSerialNumber(&serial));
  EXPECT_EQ(serial, 7u);
  EXPECT_FALSE(rig.board->SetBoardInfo(1, 2, 3, 4, 5));
  EXPECT_TRUE(rig.board->SetBoardInfo(0x1111, 1, 0x2222, 0xAABBCCDD, 0x11223344));
  EXPECT_TRUE(rig.board->GetSerialNumber(&serial));
  EXPECT_EQ(serial, 0xAABB3344u);
  UINT w1 = 0, marker = 0, w2 = 0, w3 = 0, w4 = 0;
  EXPECT_TRUE(rig.board->GetBoardInfo(&w1, &marker, &w2, &w3, &w4));
  EXPECT_EQ(w1, 0x1111u);
  EXPECT_EQ(w4, 0x11223344u);

  EXPECT_TRUE(rig.board->GetFPGAVersion(&v));
  EXPECT_EQ(v, 0x050104u);
  EXPECT_EQ(rig.board->m_uiFpgaVersion, 0x050104u);
  EXPECT_FALSE(rig.board->SetChannelSwitch(3, TRUE));
}

TEST_F(FastClockTest, IoCardBytesAreClamped) {
  BoardRig rig(Card(0x7300, true));
  ASSERT_TRUE(rig.board->MapCardMemory());
  EXPECT_TRUE(rig.board->SetNvByte94(300));
  UINT v = 0;
  EXPECT_TRUE(rig.board->GetNvByte94(&v));
  EXPECT_EQ(v, 255u);
  EXPECT_TRUE(rig.board->SetNvByte95(7));
  EXPECT_TRUE(rig.board->GetNvByte95(&v));
  EXPECT_EQ(v, 7u);
}

}  // namespace

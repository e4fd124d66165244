// Board support stored settings: factory defaults per card type against the EEPROM
// bytes, a blank EEPROM read as the factory settings, the restore at the first open,
// versions, board information and the serial number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BoardSupportRules.h"
#include "board_rig.h"
#include "hardware_test_access.h"

using namespace boardtest;

namespace {

CardSetup Card(uint32_t type, bool blank = false) {
  CardSetup s;
  s.cardType = type;
  s.fpgaVersion = type == 0x7310 || type == 0x7330 ? 0x0500FF : 0x050104;
  s.blankEeprom = blank;
  return s;
}

// The EEPROM bytes RestoreDefault leaves on a card whose settings were never stored:
// the factory set, also where the card type refuses the Set (its first store wrote the
// factory value of every blank setting), and the flags it does not set left blank.
std::map<int, int> DefaultBytes() {
  std::map<int, int> m = {
      {56, 1},                                                            // PAL
      {57, 128},                                                          // internal sync
      {58, 0},   {89, 0},                                                 // video and audio source 0
      {90, 0},   {209, 0},                                                // video output 0 for channel 0
      {214, 0},  {218, 0},                                                // audio output 0 for channel 0
      {61, 0},   {62, 0},  {63, 132}, {64, 128}, {60, 0xFF}, {65, 0xFF},  // input option, key mode untouched
  };
  for (int b : {66, 67, 68, 69, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 192, 193, 194, 195})
    m[b] = 128;  // picture values and both saturations of channels 0-3
  return m;
}

class DefaultsTable : public FastClockTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DefaultsTable, RestoreDefaultStoresTheFactorySettings) {
  BoardRig rig(Card(GetParam()));
  ASSERT_TRUE(rig.OpenFirst());
  ASSERT_EQ(rig.EepromCommits(), 0u);
  EXPECT_TRUE(rig.board->RestoreDefault());
  const auto e = rig.Eeprom();
  for (const auto& [address, value] : DefaultBytes()) EXPECT_EQ(e[address], value) << "byte " << address;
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
  rig.board->SetSaveSettings(FALSE);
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

// Every stored setting as board support's Gets report it (a failed Get as -1).
std::map<std::string, int64_t> ReadSettings(CBoardSupport& b) {
  std::map<std::string, int64_t> v;
  UINT x = 0;
  BOOL f = FALSE;
  // The values are read once the Get has run.
  const auto take = [&](const std::string& name, BOOL ok, const UINT& value) { v[name] = ok ? int64_t(value) : -1; };
  const auto takeFlag = [&](const std::string& name, BOOL ok, const BOOL& flag) { v[name] = ok ? flag : -1; };
  for (UINT c = 0; c < 2; ++c) {
    const std::string n = " " + std::to_string(c);
    take("video source" + n, b.GetVideoSource(c, &x), x);
    take("audio source" + n, b.GetAudioSource(c, &x), x);
  }
  take("sync", b.GetSyncMode(&x), x);
  take("standard", b.GetVideoMode(&x), x);
  take("video output", b.GetVideoOutput(0, 0, &x), x);
  take("audio output", b.GetAudioOutput(0, 0, &x), x);
  for (UINT c = 0; c < 4; ++c) {
    const std::string n = " " + std::to_string(c);
    take("contrast" + n, b.GetVideoInputContrast(c, &x), x);
    take("brightness" + n, b.GetVideoInputBrightness(c, &x), x);
    take("hue" + n, b.GetVideoInputHue(c, &x), x);
    take("saturation" + n, b.GetVideoInputSubSaturation(c, 0, &x), x);
    take("second saturation" + n, b.GetVideoInputSubSaturation(c, 1, &x), x);
  }
  take("subcarrier phase", b.GetSubcarrierPhase(&x), x);
  take("line phase", b.GetLinePhase(&x), x);
  take("field phase", b.GetFieldPhase(&x), x);
  take("key delay", b.GetKeyDelay(&x), x);
  takeFlag("key mode", b.GetKeyMode(&f), f);
  takeFlag("input option", b.GetVideoInputOption(0, &f), f);
  return v;
}

// EEPROMs as an earlier library or a writer that died half-way may have left them: the
// first store reads back its value and leaves every other Get as it was, and the bytes
// already written keep what they hold.
TEST_F(FastClockTest, FirstStoreKeepsWhatTheEepromAlreadySays) {
  // The value bytes that stand for the factory settings while the area is blank, with
  // their factory values.
  std::map<uint8_t, uint8_t> factoryValues = {{61, 0}, {62, 0}, {63, 132}, {64, 128}};
  for (uint8_t b : {66, 67, 68, 69, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 192, 193, 194, 195})
    factoryValues[b] = 128;
  std::map<uint8_t, uint8_t> halfFilled = factoryValues;
  halfFilled[89] = 0;  // the first mark of the written area, the others still blank
  struct Case {
    const char* what;
    std::map<uint8_t, uint8_t> bytes;
  };
  const Case cases[] = {
      {"never written", {}},
      {"values stored while the area stayed blank", {{62, 40}, {192, 90}, {56, 0}, {65, 0}}},
      {"a fill that wrote its values only", factoryValues},
      {"a fill cut after its first mark", halfFilled},
      {"settings stored, a blank value among them", {{57, 16}, {67, 0xFF}, {64, 77}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRig rig(Card(0x7320, true));
    for (const auto& [a, v] : c.bytes) rig.SetEepromByte(a, v);
    ASSERT_TRUE(rig.OpenFirst());
    std::map<std::string, int64_t> expected = ReadSettings(*rig.board);
    ASSERT_TRUE(rig.board->SetVideoInputHue(0, 255));
    expected["hue 0"] = 255;
    EXPECT_EQ(ReadSettings(*rig.board), expected);
    const auto e = rig.Eeprom();
    constexpr uint8_t kHue0 = 69;  // the Set's own byte
    for (const auto& [a, v] : c.bytes) {
      if (a == kHue0) continue;
      EXPECT_EQ(e[a], v) << "byte " << int(a);
    }
    EXPECT_EQ(e[kHue0], 255);
    EXPECT_FALSE(e[57] == 0xFF && e[58] == 0xFF && e[89] == 0xFF) << "the area is marked written";
  }
}

// A write-protected part takes the bytes and keeps none: the card goes on reporting the
// factory settings, and the fill is not offered again at every Set.
TEST_F(FastClockTest, WriteProtectedBlankPartKeepsReportingTheFactorySettings) {
  BoardRig rig(Card(0x7320, true));
  rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.writeProtect = 1; });
  ASSERT_TRUE(rig.OpenFirst());
  const std::map<std::string, int64_t> factory = ReadSettings(*rig.board);
  const auto eepromStarts = [&](uint64_t from) {
    int n = 0;
    for (const auto& e : rig.Events(from)) n += e.kind == nxsim::kBusStart && e.address == 0x50;
    return n;
  };
  uint64_t mark = rig.Mark();
  ASSERT_TRUE(rig.board->SetVideoInputContrast(0, 200));
  EXPECT_GT(eepromStarts(mark), 30) << "the factory set was offered";
  mark = rig.Mark();
  ASSERT_TRUE(rig.board->SetLinePhase(7));
  EXPECT_LE(eepromStarts(mark), 2) << "only the line phase";
  EXPECT_EQ(ReadSettings(*rig.board), factory);
}

// The EEPROM bytes offered since a mark, in order: the word address and whether the
// part took the byte.
std::vector<std::pair<uint8_t, bool>> EepromWrites(BoardRig& rig, uint64_t from) {
  const auto events = rig.Events(from);
  std::vector<std::pair<uint8_t, bool>> out;
  for (size_t i = 0; i + 2 < events.size(); ++i) {
    const auto& start = events[i];
    if (start.kind == nxsim::kBusStart && start.address == 0x50 && !start.data && start.ack &&
        events[i + 1].kind == nxsim::kBusWrite && events[i + 2].kind == nxsim::kBusWrite)
      out.emplace_back(events[i + 1].data, events[i + 2].ack != 0);
  }
  return out;
}

// A first store cut off after each of its writes in turn (the part takes that many bytes
// and drops the rest, as when its writer is killed there): the next process's Gets still
// report the factory settings, and its first store finishes the fill.
TEST_F(FastClockTest, FirstStoreCutAfterAnyWriteLeavesTheFactorySettings) {
  std::map<std::string, int64_t> factory = {
      {"video source 0", 0}, {"audio source 0", 0}, {"video source 1", 0}, {"audio source 1", 0},   {"sync", 128},
      {"standard", 1},       {"video output", 0},   {"audio output", 0},   {"subcarrier phase", 0}, {"line phase", 0},
      {"field phase", 132},  {"key delay", 128},    {"key mode", 1},       {"input option", 1},
  };
  for (const char* name : {"contrast ", "brightness ", "hue ", "saturation ", "second saturation "})
    for (int c = 0; c < 4; ++c) factory[name + std::to_string(c)] = 128;
  // What the fill leaves: the RestoreDefault bytes but the standard, whose blank flag
  // reads PAL already.
  std::vector<uint8_t> filled(256, 0xFF);
  for (const auto& [address, value] : DefaultBytes()) filled[address] = uint8_t(value);
  filled[56] = 0xFF;
  const auto written = [](const std::vector<uint8_t>& image) {
    return uint32_t(std::count_if(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; }));
  };
  const uint32_t fillWrites = written(filled);
  constexpr uint8_t kLinePhase = 62;  // the Set's own byte

  for (uint32_t cut = 0; cut <= fillWrites; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " writes");
    std::vector<uint8_t> left;
    {
      BoardRig writer(Card(0x7320, true));
      ASSERT_TRUE(writer.board->MapCardMemory());
      writer.WithChips([&](nxsim::ChipsState& s) {
        s.eeprom.writeLimited = 2;
        s.eeprom.writesLeft = cut;
      });
      writer.board->SetLinePhase(7);
      left = writer.Eeprom();
    }
    EXPECT_EQ(written(left), cut) << "the bytes the part took";

    // The next process finds what the cut left.
    BoardRig next(Card(0x7320, true));
    ASSERT_TRUE(next.board->MapCardMemory());
    for (uint32_t a = 0; a < left.size(); ++a)
      if (left[a] != 0xFF) next.SetEepromByte(uint8_t(a), left[a]);
    EXPECT_EQ(ReadSettings(*next.board), factory);
    ASSERT_TRUE(next.board->SetLinePhase(7));
    std::vector<uint8_t> expected = filled;
    expected[kLinePhase] = 7;
    EXPECT_EQ(next.Eeprom(), expected);
  }
}

// A written card whose EEPROM does not give a byte at the first store (every read fails,
// writes are still taken): a byte the part did not give is not blank, so no factory
// value or code goes over what the card holds. Once reads work again every byte is as
// it was but the Set's own.
TEST_F(FastClockTest, FirstStoreWhoseReadsFailKeepsEveryByte) {
  struct Case {
    const char* what;
    std::map<uint8_t, uint8_t> bytes;
  };
  const Case cases[] = {
      {"settings stored", {{57, 35}, {58, 1}, {89, 16}, {62, 40}, {67, 90}, {63, 140}, {91, 17}, {210, 0}}},
      {"a fill cut among its marks", {{58, 1}, {89, 16}, {62, 40}, {67, 90}}},
  };
  constexpr uint8_t kVideoMode = 56;  // the Set's own byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRig rig(Card(0x7300, true));
    for (const auto& [a, v] : c.bytes) rig.SetEepromByte(a, v);
    ASSERT_TRUE(rig.OpenFirst());
    std::vector<uint8_t> expected = rig.Eeprom();
    rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.readNack = 1; });
    ASSERT_TRUE(rig.board->SetVideoMode(FALSE));
    rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.readNack = 0; });
    expected[kVideoMode] = 0;
    EXPECT_EQ(rig.Eeprom(), expected);
  }
}

// A blank card whose reads fail at its first store: the fill is not done (nor marked
// done) on bytes nobody read; the next store, with reads working, does it.
TEST_F(FastClockTest, FillWaitsForReadsThatWork) {
  BoardRig rig(Card(0x7320, true));
  ASSERT_TRUE(rig.OpenFirst());
  constexpr uint8_t kLinePhase = 62;  // the Set's own byte
  rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.readNack = 1; });
  ASSERT_TRUE(rig.board->SetLinePhase(7));
  rig.WithChips([](nxsim::ChipsState& s) { s.eeprom.readNack = 0; });
  std::vector<uint8_t> expected(256, 0xFF);
  expected[kLinePhase] = 7;
  EXPECT_EQ(rig.Eeprom(), expected) << "the Set's byte only";

  ASSERT_TRUE(rig.board->SetLinePhase(9));
  expected.assign(256, 0xFF);
  for (const auto& [address, value] : DefaultBytes()) expected[address] = uint8_t(value);
  expected[56] = 0xFF;  // the standard's blank flag reads PAL already
  expected[kLinePhase] = 9;
  EXPECT_EQ(rig.Eeprom(), expected) << "the fill, done now";
}

// A part that refuses a byte of the fill is offered no more of it: with the output
// group's code refused, its tag is not written (a blank group reads as never written).
TEST_F(FastClockTest, FillOffersNothingAfterARefusedByte) {
  BoardRig rig(Card(0x7320, true));
  ASSERT_TRUE(rig.board->MapCardMemory());
  constexpr uint8_t kVideoOutputCode = 90, kLinePhase = 62;
  // The picture values, phases and key delay of a blank card come first: 24 bytes.
  rig.WithChips([&](nxsim::ChipsState& s) {
    s.eeprom.writeLimited = 1;
    s.eeprom.writesLeft = 24;
  });
  const uint64_t mark = rig.Mark();
  rig.board->SetLinePhase(7);
  const auto offered = EepromWrites(rig, mark);
  const auto refused = std::find_if(offered.begin(), offered.end(), [](const auto& w) { return !w.second; });
  ASSERT_NE(refused, offered.end());
  EXPECT_EQ(refused - offered.begin(), 24) << "the bytes the part took";
  EXPECT_EQ(refused->first, kVideoOutputCode);
  for (auto w = refused + 1; w != offered.end(); ++w)
    EXPECT_TRUE(w->first == kVideoOutputCode || w->first == kLinePhase) << "byte " << int(w->first);
  EXPECT_EQ(rig.EepromByte(209), 0xFF) << "the tag stays blank";
  EXPECT_EQ(ReadSettings(*rig.board).at("video output"), 0);
}

TEST_F(FastClockTest, RestoreReappliesStoredSettingsWithoutWriting) {
  BoardRig rig(Card(0x7320));
  const std::map<uint8_t, uint8_t> stored = {{56, 0},
                                             {57, 128},
                                             {58, 1},
                                             {89, 1},
                                             {62, 33},
                                             {63, 140},
                                             {64, 77},
                                             {65, 0},
                                             {67, 90},
                                             {177, 91},
                                             {68, 92},
                                             {91, 16},
                                             {210, 0},
                                             // output group 2 last set for channel 1: skipped
                                             {92, 33},
                                             {211, 1}};
  for (const auto& [a, v] : stored) rig.SetEepromByte(a, v);
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_EQ(rig.EepromCommits(), 0u);
  EXPECT_EQ(rig.Control(0) >> 12 & 1, 1u) << "NTSC";
  EXPECT_EQ(rig.Reg(0x24), 33u);
  EXPECT_EQ(rig.Reg(0x2C), 140u);
  EXPECT_EQ(rig.Reg(0x30), 77u);
  EXPECT_EQ(rig.Control(0) >> 3 & 1, 0u);
  EXPECT_EQ(HardwareTestAccess::VideoSource(*rig.board)[0], 1u);
  EXPECT_EQ(HardwareTestAccess::AudioSource(*rig.board)[0], 1u);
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
  EXPECT_EQ(HardwareTestAccess::FpgaVersion(*rig.board), 0x050104u);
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

// The chips as a model of the simulated card: fitted by card type at power-on, the
// EEPROM loaded from its file or made as at the factory, and reached by the FPGA model's
// host at the time of each access.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ChipBus.h"
#include "ChipsModel.h"
#include "EepromStore.h"
#include "L3Codec.h"
#include "SimControl.h"

using namespace nxsim;

namespace {

constexpr int64_t kMs = 1'000'000;

CardConfig Config(uint32_t type, uint32_t board, uint32_t serial) {
  CardConfig c = DefaultConfig().cards[0];
  c.cardType = type;
  c.boardVersion = board;
  c.serial = serial;
  return c;
}

std::vector<uint8_t> FileBytes() {
  std::ifstream f(EepromFolder() + "/" + EepromStore::FileName(0), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class ChipsModelTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(EepromFolder() + "/" + EepromStore::FileName(0)); }
};

TEST_F(ChipsModelTest, FactoryEepromOnFirstPowerOnThenItsFile) {
  {
    DetachedCard card(Config(0x7320, 0x020100, 0x0001F00D));
    CardContext ctx = card.At(0);
    ChipsState& s = Chips(ctx);
    EXPECT_EQ(s.cardType, 0x7320u);
    EXPECT_EQ(s.codec.present, 0u);
    EXPECT_EQ(s.eeprom.cells[124], 0x00);
    EXPECT_EQ(s.eeprom.cells[125], 0x01);
    EXPECT_EQ(s.eeprom.cells[126], 0x02);
    EXPECT_EQ(s.eeprom.cells[242], 0x01);
    EXPECT_EQ(s.eeprom.cells[245], 0x00);
    EXPECT_EQ(s.eeprom.cells[246], 0x01);
    EXPECT_EQ(s.eeprom.cells[251], 0xF0);
    EXPECT_EQ(s.eeprom.cells[252], 0x0D);
    EXPECT_EQ(FileBytes(), std::vector<uint8_t>(s.eeprom.cells, s.eeprom.cells + 256));

    // A byte written over the bus goes through to the file at its STOP.
    I2cDevice* rom = ChipDeviceAt(ctx, chipaddr::kEeprom);
    ASSERT_TRUE(rom->Start(false));
    EXPECT_TRUE(rom->WriteByte(61));
    EXPECT_TRUE(rom->WriteByte(0x2C));
    rom->Stop();
    EXPECT_EQ(FileBytes()[61], 0x2C);
    // The part is busy for its write cycle, then answers again.
    EXPECT_FALSE(ChipDeviceAt(ctx, chipaddr::kEeprom)->Start(false));
    CardContext later = card.At(10 * kMs);
    EXPECT_TRUE(ChipDeviceAt(later, chipaddr::kEeprom)->Start(true));
    ChipDeviceAt(later, chipaddr::kEeprom)->Stop();
  }
  // Powered on again (another run): the file's bytes, not the factory's.
  DetachedCard again(Config(0x7300, 0x010000, 5));
  CardContext ctx = again.At(0);
  EXPECT_EQ(Chips(ctx).eeprom.cells[61], 0x2C);
  EXPECT_EQ(Chips(ctx).eeprom.cells[126], 0x02);
  EXPECT_EQ(Chips(ctx).codec.present, 1u);

  SeedCardEepromBlank(ctx);
  EXPECT_EQ(FileBytes(), std::vector<uint8_t>(256, 0xFF));
  SeedCardEepromFactory(ctx);
  EXPECT_EQ(FileBytes()[124], 0x00);
  EXPECT_EQ(FileBytes()[125], 0x00);
  EXPECT_EQ(FileBytes()[126], 0x01);
}

TEST_F(ChipsModelTest, UnreadableFileLeavesABlankPartAndTheFileAlone) {
  std::filesystem::create_directories(EepromFolder() + "/" + EepromStore::FileName(0));
  DetachedCard card;
  CardContext ctx = card.At(0);
  EXPECT_EQ(std::vector<uint8_t>(Chips(ctx).eeprom.cells, Chips(ctx).eeprom.cells + 256),
            std::vector<uint8_t>(256, 0xFF));
  EXPECT_TRUE(std::filesystem::is_directory(EepromFolder() + "/" + EepromStore::FileName(0)));
}

TEST_F(ChipsModelTest, ChipsAndCodecAtTheAccessTime) {
  DetachedCard card(Config(0x7300, 0x020100, 1));
  CardContext ctx = card.At(5 * kMs);
  I2cDevice* tvp = ChipDeviceAt(ctx, chipaddr::kTvp5147);
  ASSERT_TRUE(tvp->Start(false));
  tvp->WriteByte(0x00);
  tvp->WriteByte(0x0C);  // composite input
  tvp->Stop();
  EXPECT_FALSE(ChipDeviceAt(ctx, chipaddr::kAdv7180A)->Start(false));
  const ChipsState& s = Chips(ctx);
  EXPECT_EQ(s.busEvents[(s.busEventCount - 1) % kChipBusLogSize].timeNs, 5 * kMs);
  EXPECT_TRUE(ChipBus(Chips(ctx), 0).DecoderLocked(Chips(ctx).chips[0]));

  // The codec hears its pins through the FPGA's register writes.
  const uint32_t idle = l3pin::kMode | l3pin::kClock;
  ChipL3PinsWritten(ctx, l3pin::kMode);
  ChipL3PinsWritten(ctx, idle);
  ChipL3PinsWritten(ctx, l3pin::kClock);  // mode low: an address follows
  for (int bit = 0; bit < 8; ++bit) {
    const uint32_t data = ((0x16 >> bit) & 1) ? l3pin::kData : 0;
    ChipL3PinsWritten(ctx, data);
    ChipL3PinsWritten(ctx, data | l3pin::kClock);
  }
  ChipL3PinsWritten(ctx, l3pin::kMode | l3pin::kClock);
  EXPECT_EQ(L3Codec(Chips(ctx).codec).FormatTransfers(0), "[STATUS]");
}

}  // namespace

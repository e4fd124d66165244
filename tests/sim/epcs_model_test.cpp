// The flash and the pin router inside the simulated card: the bridge's registers hand
// the pins over, BAR 2 writes become pin words, USERI answers, nCONFIG reloads the
// FPGA and the cells outlive a power-on.
#include "EpcsModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <nxplatform/kernel_objects.h>

#include "EpcsFlashStore.h"
#include "SimControl.h"
#include "sim_test_util.h"

using namespace nxsim;

namespace {

// Each test starts from the default configuration with an EPCS1 fitted on card 0. word holds the
// pin levels last written, so each Pin call changes one pin and sends the whole word again.
class EpcsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Configure(DefaultConfig()));
    EpcsSetup setup;
    setup.densityMbit = kEpcs1;
    ASSERT_TRUE(SetUpEpcsFlash(0, setup));
  }
  static uint32_t Plx(uint32_t offset) { return simtest::PlxRegister(0, offset); }
  static void TakePins(bool take) { ASSERT_TRUE(simtest::TakeConfigPins(0, take)); }
  void Pin(uint32_t mask, uint32_t level) {
    word = level ? (word | mask) : (word & ~mask);
    // The pins travel in the offset of a BAR 2 write, word times 4; the written value is 0 and is
    // not used for them.
    ASSERT_TRUE(WriteBar(0, 2, word * 4, 0));
  }
  // Bits go out most significant first, ASDI is set while DCLK is low and each bit is taken on
  // DCLK's rise.
  void Send(uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
      Pin(kPinDclk, 0);
      Pin(kPinAsdi, (byte >> i) & 1);
      Pin(kPinDclk, 1);
    }
  }
  uint8_t Receive() {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      Pin(kPinDclk, 0);
      Pin(kPinDclk, 1);
      // After each rising edge the flash's output bit is read as the USERI bit of the bridge's
      // control register.
      v = static_cast<uint8_t>(v << 1 | ((Plx(kPlxControlRegister) & kPlxUserInputBit) ? 1 : 0));
    }
    return v;
  }
  void Frame(std::initializer_list<uint8_t> bytes) {
    Pin(kPinNcs, 0);
    for (uint8_t b : bytes) Send(b);
    Pin(kPinNcs, 1);
  }
  // The pins are taken first, so this works from the power-on state; 0xAB and three dummy bytes
  // come before the one ID byte.
  uint8_t SiliconId() {
    TakePins(true);
    Pin(kPinNcs, 0);
    for (uint8_t b : {0xAB, 0, 0, 0}) Send(b);
    const uint8_t id = Receive();
    Pin(kPinNcs, 1);
    return id;
  }
  // Every call reads a new snapshot, so the counters show what has happened up to that call.
  std::unique_ptr<EpcsSlotState> State() {
    auto s = std::make_unique<EpcsSlotState>();
    EXPECT_TRUE(ReadEpcsState(0, s.get()));
    return s;
  }

  uint32_t word = kPinWordIdle;
};

TEST_F(EpcsModelTest, Bar2IsPinWordsOnlyWhileTheHostOwnsThePins) {
  // The idle word with nCS low: the same BAR 2 write is either a memory write or the start of a
  // flash frame, depending on who owns the pins.
  const uint32_t offset = (kPinWordIdle & ~kPinNcs) * 4;
  const uint32_t marker = 0xA5A5A5A5;
  ASSERT_TRUE(WriteSdram(0, offset, &marker, 4));

  ASSERT_TRUE(WriteBar(0, 2, offset, 0x11));  // power-on: frame memory
  uint32_t got = 0;
  ASSERT_TRUE(ReadSdram(0, offset, &got, 4));
  EXPECT_EQ(got, 0x11u);
  EXPECT_EQ(State()->flash.frames, 0u);

  ASSERT_TRUE(WriteSdram(0, offset, &marker, 4));
  TakePins(true);
  // With the pins taken, the value 0x22 is dropped and the nCS-low word counts as one frame and
  // one pin write.
  ASSERT_TRUE(WriteBar(0, 2, offset, 0x22));
  ASSERT_TRUE(ReadSdram(0, offset, &got, 4));
  EXPECT_EQ(got, marker) << "a pin word does not touch memory";
  EXPECT_EQ(State()->flash.frames, 1u);
  EXPECT_EQ(State()->router.pinWrites, 1u);

  TakePins(false);
  ASSERT_TRUE(WriteBar(0, 2, offset, 0x33));
  ASSERT_TRUE(ReadSdram(0, offset, &got, 4));
  EXPECT_EQ(got, 0x33u) << "given back: memory again";
}

TEST_F(EpcsModelTest, FlashAnswersOnUseri) {
  EXPECT_EQ(SiliconId(), 0x10);

  // A page programmed through the pins is in the cells and in the card's flash file.
  Frame({0x06});
  // Page program (0x02) at address 0x000100 with data 0x5A, 0xC3, after the write enable (0x06) in
  // the frame above.
  Frame({0x02, 0x00, 0x01, 0x00, 0x5A, 0xC3});
  Pin(kPinNcs, 0);
  Send(0x05);
  // The busy time runs on the real clock, so status bytes are read in one frame until WIP (bit 0)
  // clears or 20 seconds pass.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool busy = true;
  // busy is set inside the condition, so after the loop it shows whether the poll ended on ready
  // or on the time limit.
  while ((busy = (Receive() & 1) != 0) && std::chrono::steady_clock::now() < limit) {
  }
  Pin(kPinNcs, 1);
  EXPECT_FALSE(busy) << "done after the page program time";
  uint8_t cells[2] = {};
  ASSERT_TRUE(ReadEpcsCells(0, 0x100, cells, 2));
  EXPECT_EQ(cells[0], 0x5A);
  EXPECT_EQ(cells[1], 0xC3);
  EXPECT_EQ(State()->storeFailures, 0u);

  // A power-on loads the cells from the file again.
  TakePins(false);
  Reset();
  EpcsSetup setup;
  setup.densityMbit = kEpcs1;
  // After Reset the part is fitted again, and its cells come from the file under the namespace
  // root, not from memory.
  ASSERT_TRUE(SetUpEpcsFlash(0, setup));
  cells[0] = cells[1] = 0;
  ASSERT_TRUE(ReadEpcsCells(0, 0x100, cells, 2));
  EXPECT_EQ(cells[0], 0x5A);
  EXPECT_EQ(cells[1], 0xC3);
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(nxplat::NamespaceRoot()) / EpcsFlashStore::FileName(0, kEpcs1)));
}

TEST_F(EpcsModelTest, NconfigReloadsTheFpga) {
  uint32_t value = 0;
  // 0x1234 in register 0x40 lets the test see that the reload brings the register back to its
  // power-on 0.
  ASSERT_TRUE(WriteBar(0, 3, 0x40, 0x1234));
  TakePins(true);
  // With nCONFIG low the FPGA is held in reset: BAR 3 reads return all ones and writes are lost.
  Pin(kPinNConfig, 0);
  EXPECT_EQ(State()->router.nConfigPulses, 1u);
  ASSERT_TRUE(ReadBar(0, 3, kFpgaRegCardType, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu) << "held in reset";
  ASSERT_TRUE(WriteBar(0, 3, 0x40, 0x5678));  // lost
  Pin(kPinNConfig, 1);
  ASSERT_TRUE(ReadBar(0, 3, kFpgaRegCardType, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu) << "nCE high in the host's word: no load yet";

  TakePins(false);  // the board enables the FPGA: the load runs
  // The load takes time of its own, so the card type is polled every 5 ms for up to 20 seconds.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_TRUE(ReadBar(0, 3, kFpgaRegCardType, &value));
    if (value != 0xFFFFFFFFu) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < limit);
  EXPECT_EQ(value, DefaultConfig().cards[0].cardType);
  ASSERT_TRUE(ReadBar(0, 3, 0x40, &value));
  EXPECT_EQ(value, 0u) << "power-on values after the load";
  EXPECT_EQ(State()->router.fpgaLoads, 1u);
}

TEST_F(EpcsModelTest, NoPartFittedAnswersAllOnes) {
  EpcsSetup setup;
  setup.densityMbit = kEpcsAbsent;
  ASSERT_TRUE(SetUpEpcsFlash(0, setup));
  EXPECT_EQ(SiliconId(), 0xFF);
  uint8_t cell = 0;
  // With no part fitted there are no cells to read.
  EXPECT_FALSE(ReadEpcsCells(0, 0, &cell, 1));
}

// NX4K_SIM flash= fits each card's part at every power-on; a test's own fit lasts until
// the next one.
TEST_F(EpcsModelTest, EachCardFitsItsConfiguredPart) {
  // The configuration string fits a different part on each of four cards, card 2 with none.
  ASSERT_TRUE(Configure("cards=4;flash=EPCS4,EPCS1,none,EPCS16"));
  const uint32_t fitted[] = {kEpcs4, kEpcs1, kEpcsAbsent, kEpcs16};
  auto expectFitted = [&] {
    for (uint32_t card = 0; card < 4; ++card) {
      auto state = std::make_unique<EpcsSlotState>();
      ASSERT_TRUE(ReadEpcsState(card, state.get()));
      EXPECT_EQ(state->flash.densityMbit, fitted[card]) << "card " << card;
    }
  };
  expectFitted();
  EXPECT_EQ(SiliconId(), EpcsSiliconId(kEpcs4));
  TakePins(false);
  uint8_t cell = 0;
  EXPECT_FALSE(ReadEpcsCells(2, 0, &cell, 1)) << "no part on card 2";

  EpcsSetup setup;
  setup.densityMbit = kEpcs16;
  // This EPCS16 on card 0 lasts only until Reset, which fits the configured EPCS4 again, as the
  // second expectFitted checks.
  ASSERT_TRUE(SetUpEpcsFlash(0, setup));
  Reset();
  expectFitted();
}

}  // namespace

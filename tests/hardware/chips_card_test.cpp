// The chip drivers and the settings store on the simulated card, as the card builds
// them: the card's globals and bridge, the product FPGA on the mapped BAR 3 window and
// the product I2C master. What the chips saw comes from the simulator's record. Two
// processes write settings at once (this program again, running ChipsCardChild.Writer).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioCodec.h"
#include "ChipBus.h"
#include "ChipsModel.h"
#include "EepromStore.h"
#include "Fpga.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "L3Codec.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "VideoDecoder.h"
#include "card_objects.h"
#include "child_process.h"
#include "chips_rig.h"
#include "nxplatform/kernel_objects.h"
#include "nxplatform/system.h"

namespace {

constexpr const char* kChildRole = "NX4K_CHIPS_TEST_CHILD";
constexpr const char* kGoEvent = "ChipsCardTestGo";
constexpr const char* kReadyEvent = "ChipsCardTestReady";  // + the writer's role
constexpr UINT kWriterRounds = 6;

uint64_t BusMark() {
  uint64_t mark = 0;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { mark = nxsim::Chips(ctx).busEventCount; });
  return mark;
}

std::string BusRecord(uint64_t from) {
  std::string text;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { text = nxsim::FormatBusRecord(nxsim::Chips(ctx), from); });
  return text;
}

std::vector<uint8_t> EepromImage() {
  std::vector<uint8_t> image;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    const auto& cells = nxsim::Chips(ctx).eeprom.cells;
    image.assign(cells, cells + nxsim::kEepromBytes);
  });
  return image;
}

class SimCardChips : public chipstest::FastClockTest {
 protected:
  void SetUp() override {
    std::filesystem::remove(nxsim::EepromFolder() + "/" + nxsim::EepromStore::FileName(0));
    ASSERT_TRUE(nxsim::Configure("type=0x7300;signal=0x06;serial=0x12345678"));
    ASSERT_TRUE(card.Open());
  }
  CardObjects card;
};

TEST_F(SimCardChips, TransactionsAsTheChipsSawThem) {
  const uint64_t mark = BusMark();
  const uint8_t data[3] = {0x01, 0x02, 0x03};
  EXPECT_TRUE(card.master->Write(0xB8, 0x10, data, 3));
  uint8_t in = 0;
  EXPECT_TRUE(card.master->Read(0xB8, 0x11, &in, 1));
  EXPECT_EQ(in, 0x02);
  EXPECT_TRUE(card.master->Write(0xB8, 0x10, data, 0));
  EXPECT_EQ(BusRecord(mark),
            "S 5C W A | 10 A | 01 A | P\n"
            "S 5C W A | 11 A | 02 A | P\n"
            "S 5C W A | 12 A | 03 A | P\n"
            "S 5C W A | 11 A | Sr 5C R A | <02 N | P\n");
}

TEST_F(SimCardChips, DecoderLockFollowsTheCardsSignals) {
  CVideoDecoderTvp5147 tvp(card.master.get());
  ASSERT_TRUE(tvp.Initial());  // ends on the composite input; signal=0x06: group 0 has none
  EXPECT_FALSE(tvp.IsSignalLocked());
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) {
    nxsim::Chips(ctx).signalMask |= 1u;
    nxsim::Chips(ctx).inputMask &= ~(1u << nxsim::videoinput::kSvideo);
  });
  EXPECT_TRUE(tvp.IsSignalLocked());
  ASSERT_TRUE(tvp.SelectInputSvideo());
  EXPECT_FALSE(tvp.IsSignalLocked());
}

TEST_F(SimCardChips, CodecInitialAndMuteOverTheL3Pins) {
  CIoCardAudioCodecUda1345ts codec(card.fpga.get());
  EXPECT_TRUE(codec.Initial());
  EXPECT_TRUE(codec.MuteOutput());
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) {
    const nxsim::L3CodecState& l3 = nxsim::Chips(ctx).codec;
    EXPECT_EQ(nxsim::L3Codec(nxsim::Chips(ctx).codec).FormatTransfers(0),
              "[STATUS 21] [DATA0 00 40 80 C3] [DATA0 00] [DATA0 3F]");
    EXPECT_EQ(l3.protocolErrors, 0u);
  });
}

TEST_F(SimCardChips, SettingsSurviveAPowerCycleAndTheSerialComesFromTheFactory) {
  UINT w1 = 0, marker = 0, w2 = 0, w3 = 0, w4 = 0;
  ASSERT_TRUE(card.nvram->ReadBoardInfo(&w1, &marker, &w2, &w3, &w4));
  EXPECT_EQ((w3 & 0xFFFF0000u) | (w4 & 0xFFFFu), 0x12345678u);
  EXPECT_TRUE(card.nvram->WriteSyncMode(35));
  EXPECT_TRUE(card.nvram->WriteHue(3, 77));

  nxsim::Reset();  // the card powers on again: the EEPROM comes back from its file
  UINT sync = 0, hue = 0;
  EXPECT_TRUE(card.nvram->ReadSyncMode(&sync));
  EXPECT_TRUE(card.nvram->ReadHue(3, &hue));
  EXPECT_EQ(sync, 35u);
  EXPECT_EQ(hue, 77u);
}

// The EEPROM's file cannot be written (a folder stands in its place): the part does not
// acknowledge the byte, the store reports the write failed and the value read back is
// the one the card keeps.
TEST_F(SimCardChips, WriteTheEepromFileCannotTakeFails) {
  ASSERT_TRUE(card.nvram->WriteSyncMode(35));
  const std::filesystem::path file = std::filesystem::path(nxsim::EepromFolder()) / nxsim::EepromStore::FileName(0);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(card.nvram->WriteSyncMode(36));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the part refuses writes"), std::string::npos) << err;
  UINT sync = 0;
  EXPECT_TRUE(card.nvram->ReadSyncMode(&sync));
  EXPECT_EQ(sync, 35u);
  std::filesystem::remove(file);
  EXPECT_TRUE(card.nvram->WriteSyncMode(37)) << "writable again";
}

// This test program again in a writer's role; it reports by its exit status.
nxtest::ChildProcess Writer(const std::string& role) {
  return nxtest::ChildProcess::ThisProgram("ChipsCardChild.Writer", {std::string(kChildRole) + "=" + role}, 0);
}

// Two processes write different settings at the same time while the part takes 15 ms
// for each write cycle: every value of both ends up stored, and the output code that
// both write sits beside the tag of the process that wrote it.
TEST_F(SimCardChips, TwoProcessesWritingAtOnceLoseNothing) {
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.writeCycleNs = 15'000'000; });
  nxplat::UniqueHandle go(nxplat::CreateNamedEvent(kGoEvent, /*manualReset=*/true, /*initialState=*/false));
  nxplat::UniqueHandle ready0(nxplat::CreateNamedEvent(std::string(kReadyEvent) + "0", false, false));
  nxplat::UniqueHandle ready1(nxplat::CreateNamedEvent(std::string(kReadyEvent) + "1", false, false));
  ASSERT_TRUE(go && ready0 && ready1);
  nxtest::ChildProcess a = Writer("0"), b = Writer("1");
  // Both open the card, say so and then start together: however long a start takes on a
  // busy machine, unless the child ends first.
  const auto ready = [](nxplat::Handle hReady, const nxtest::ChildProcess& child) {
    while (nxplat::WaitOn(hReady, 1000) != nxplat::WaitResult::Signalled)
      if (child.Ended()) return nxplat::WaitOn(hReady, 0) == nxplat::WaitResult::Signalled;
    return true;
  };
  ASSERT_TRUE(ready(ready0.get(), a));
  ASSERT_TRUE(ready(ready1.get(), b));
  ASSERT_TRUE(nxplat::SignalEvent(go.get()));
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  const std::vector<uint8_t> image = EepromImage();
  EXPECT_EQ(image[62], 10 + kWriterRounds - 1);   // line phase, writer 0
  EXPECT_EQ(image[63], 40 + kWriterRounds - 1);   // field phase, writer 1
  EXPECT_EQ(image[176], 20 + kWriterRounds - 1);  // brightness of channel 1, writer 0
  EXPECT_EQ(image[181], 60 + kWriterRounds - 1);  // contrast of channel 2, writer 1
  const uint8_t tag = image[210], code = image[91];
  ASSERT_LE(tag, 1);
  EXPECT_EQ(code, tag * 0x40 + kWriterRounds - 1);
}

TEST(ChipsCardChild, Writer) {
  const char* role = std::getenv(kChildRole);
  if (!role) GTEST_SKIP() << "runs as a child of TwoProcessesWritingAtOnceLoseNothing";
  const UINT me = UINT(std::atoi(role));
  CardObjects card;
  if (!card.Open()) std::_Exit(2);
  nxplat::UniqueHandle go(nxplat::OpenNamedEvent(kGoEvent));
  nxplat::UniqueHandle ready(nxplat::OpenNamedEvent(std::string(kReadyEvent) + role));
  if (!go || !ready || !nxplat::SignalEvent(ready.get())) std::_Exit(3);
  // The other writer may take long to start; the test ends this one should it fail.
  if (nxplat::WaitOn(go.get(), nxplat::kInfinite) != nxplat::WaitResult::Signalled) std::_Exit(3);
  CNonvolatileRam& nv = *card.nvram;
  for (UINT i = 0; i < kWriterRounds; ++i) {
    const bool ok =
        me == 0 ? nv.WriteLinePhase(10 + i) && nv.WriteBrightness(1, 20 + i) && nv.WriteVideoOutput(0, 1, i)
                : nv.WriteFieldPhase(40 + i) && nv.WriteContrast(2, 60 + i) && nv.WriteVideoOutput(1, 1, 0x40 + i);
    if (!ok) std::_Exit(4);
  }
  std::_Exit(0);
}

}  // namespace

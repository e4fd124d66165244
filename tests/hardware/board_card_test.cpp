// Board support on the simulated card, built as the card object builds it: the real
// bridge, FPGA, I2C master and EEPROM store over the card core, with the FPGA, the chips
// and the card's surroundings (reference phase, lock delay, memory faults) as models.
// What only the whole card shows: field interrupts, DMA, the machine's PCI
// configuration space, a reference the phase adjustment converges on, a decoder that
// takes its time to lock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AlteraFpgaAsConfig.h"
#include "BoardSupport.h"
#include "CardHardware.h"
#include "ChipsModel.h"
#include "EpcsModel.h"
#include "FpgaCardModel.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"
#include "PciConfigService.h"
#include "SignalModel.h"
#include "SimControl.h"
#include "file_text.h"
#include "nxplatform/clock.h"
#include "nxplatform/message_sink.h"
#include "nxplatform/pci_config.h"

namespace {

std::string LogText() { return nxtest::FileText(g_LogFile.GetLogFilePath()); }

// One card's objects in this process, as the card object builds them.
struct CardObjects {
  explicit CardObjects(UINT card)
      : hardware(card), bridge(*hardware.GetPciBridge()), board(hardware.GetBoardSupport()) {}
  // The first open in the system.
  bool Open() {
    UINT v = 0;
    return board->InitialPciBridge(TRUE) && board->MapCardMemory() && board->GetHostBridgeType(&v) &&
           board->GetCardVersion(&v) && board->GetBoardVersion(&v) && board->GetFPGAVersion(&v) &&
           board->GetDriverVersion(&v) && board->CardDeviceInitial() &&
           (board->SetSaveSettings(FALSE), board->RestoreSettings()) && (board->SetSaveSettings(TRUE), true);
  }
  void Close() {
    board->CardDeviceUninitial();
    board->ClosePciBridge(TRUE);
  }

  CCardHardware hardware;
  CNx4400ioPciBridge& bridge;
  CNx4400ioBoardSupport* board;
};

class SimCard : public ::testing::Test {
 protected:
  SimCard() { setenv("NX4K_CLOCK_SPEED", "20", 0); }
  void Configure(const std::string& text) {
    ASSERT_TRUE(nxsim::Configure(text));
    if (const char* root = std::getenv("NX4K_NAMESPACE")) {
      g_LogFile.SetProgramPath(std::string(root) + "/prog/board_card_tests");
      g_LogFile.InitLogFileName();
    }
  }
  uint32_t Bar3(uint32_t card, uint32_t offset) {
    uint32_t v = 0;
    EXPECT_TRUE(nxsim::ReadBar(card, 3, offset, &v));
    return v;
  }
};

// ---- configuration flash ------------------------------------------------------------------------

// Every open of a card object starts with the FPGA reloading its configuration; it
// goes through board support to the card's flash programmer.
TEST_F(SimCard, ReconfigureReachesTheFlashProgrammer) {
  Configure("cards=1");
  CardObjects card(0);
  nxsim::EpcsSlotState before{}, after{};
  ASSERT_TRUE(nxsim::ReadEpcsState(0, &before));
  EXPECT_TRUE(card.board->ReconfigureFpga());
  ASSERT_TRUE(nxsim::ReadEpcsState(0, &after));
  EXPECT_EQ(after.router.nConfigPulses, before.router.nConfigPulses + 1);
  UINT operation = 9, percent = 9;
  EXPECT_TRUE(card.board->GetFpgaFlashProgress(&operation, &percent));
  EXPECT_EQ(operation, 0u);
  EXPECT_FALSE(card.board->ProgramFpgaFlashFromFile(nullptr));
  ASSERT_TRUE(card.Open());
  card.Close();
}

// ---- field interrupt ---------------------------------------------------------------------------

TEST_F(SimCard, WaitForFieldInterruptFollowsTheFields) {
  Configure("cards=1");
  CardObjects card(0);
  ASSERT_TRUE(card.Open());
  const size_t registrations = nxsim::NotificationCount();
  // On: each wait ends at a field (TRUE), not at the one-second give-up (FALSE), and the
  // fields move on between the waits.
  UINT before = 0, after = 0;
  ASSERT_TRUE(card.board->GetFieldNumber(&before));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(card.board->WaitForFieldInterrupt()) << i;
  ASSERT_TRUE(card.board->GetFieldNumber(&after));
  EXPECT_GE(after - before, 2u) << "the waits followed fields";
  EXPECT_EQ(nxsim::NotificationCount(), registrations + 1) << "one registration for every wait";
  // Off: the wait gives up after about a second.
  ASSERT_TRUE(card.board->DisableFieldInterrupt());
  nxplat::SleepMs(60);
  card.board->WaitForFieldInterrupt();  // a field raised before the switch
  const uint64_t start = nxplat::NowMs();
  EXPECT_FALSE(card.board->WaitForFieldInterrupt());
  const uint64_t waited = nxplat::NowMs() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(nxsim::NotificationCount(), registrations + 1);
  card.Close();
}

// ---- PCI Express fix-up ---------------------------------------------------------------------------

TEST_F(SimCard, FixUpTouchesOnlyThisCardsBridge) {
  Configure("cards=2");
  // Two functions of the same bridge chip that belong to no card, one already set.
  ASSERT_TRUE(nxsim::AddBridgeFunction({0x40, 0, 0, 0x10B5, 0x8111, 0x41, 0x41, 0x2810}));
  ASSERT_TRUE(nxsim::AddBridgeFunction({0x42, 0, 0, 0x10B5, 0x8111, 0x43, 0x43, 0x5000}));
  nxsim::ResetPciConfigWriteCount();
  CardObjects card(1);
  ASSERT_TRUE(card.Open());
  // Card 1 sits on bus 4 behind the bridge function on bus 3.
  EXPECT_EQ(nxsim::PciConfigRead32(3, 0, 0, 0x68) & 0xFFFF, 0x5000u);
  EXPECT_NE(nxsim::PciConfigRead32(1, 0, 0, 0x68) & 0xFFFF, 0x5000u) << "card 0's bridge";
  EXPECT_EQ(nxsim::PciConfigRead32(0x40, 0, 0, 0x68) & 0xFFFF, 0x2810u);
  EXPECT_EQ(nxsim::PciConfigWriteCount(), 1u);
  // A second bring-up finds the value in place and writes nothing.
  ASSERT_TRUE(card.board->CardDeviceInitial());
  EXPECT_EQ(nxsim::PciConfigWriteCount(), 1u);
  card.Close();
}

// ---- card memory ----------------------------------------------------------------------------------

TEST_F(SimCard, SdramStuckBitIsReportedExactly) {
  Configure("cards=1");
  CardObjects card(0);
  ASSERT_TRUE(card.Open());
  std::vector<std::string> messages;
  nxplat::SetMessageHandler(
      [](const char* text, const char*, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); },
      &messages);
  EXPECT_TRUE(card.board->TestSdram());
  EXPECT_TRUE(messages.empty());
  ASSERT_TRUE(nxsim::AddSdramFault(0, {0x5F0004, 0x00000100, 0}));
  EXPECT_FALSE(card.board->TestSdram());
  EXPECT_EQ(messages, std::vector<std::string>{"addr:0x005f0004 error! 0x0503c101 shall be 0x0503c001"});
  nxplat::SetMessageHandler(nullptr, nullptr);
  // The engine is free again: streaming's DMA is not kept waiting.
  EXPECT_TRUE(card.bridge.LockDma(0));
  card.bridge.UnlockDma(0);
  card.Close();
}

// ---- reference phase ------------------------------------------------------------------------------

TEST_F(SimCard, PhaseAdjustConvergesOnTheReference) {
  // Type 0x7320: a decoder for the genlock input; composite signals only.
  Configure("type=0x7320;signal=0x03");
  CardObjects card(0);
  ASSERT_TRUE(card.Open());
  ASSERT_TRUE(card.board->SetVideoSource(0, 0));
  ASSERT_TRUE(card.board->SetSyncMode(16));
  ASSERT_TRUE(card.board->SetFieldPhase(100));
  ASSERT_TRUE(nxsim::SetPhaseReference(0, 117));
  EXPECT_TRUE(card.board->PhaseAdjust());
  EXPECT_EQ(Bar3(0, 0x2C), 117u);
  EXPECT_NE(LogText().find("PhaseAdjust:调整前 uiRef2Lock=17 uiLock2Ref=239  uiFieldPhase=100 "), std::string::npos);
  EXPECT_NE(LogText().find("PhaseAdjust:调整后 uiRef2Lock=0 uiLock2Ref=0  uiFieldPhase=117 "), std::string::npos);
  // From the other side.
  ASSERT_TRUE(nxsim::SetPhaseReference(0, 90));
  EXPECT_TRUE(card.board->PhaseAdjust());
  EXPECT_EQ(Bar3(0, 0x2C), 90u);
  UINT stored = 0;
  EXPECT_TRUE(card.board->GetFieldPhase(&stored));
  EXPECT_EQ(stored, 90u);
  ASSERT_TRUE(nxsim::ClearPhaseReference(0));
  card.Close();
}

// ---- lock delay --------------------------------------------------------------------------------------

TEST_F(SimCard, SyncWaitReturnsOnceTheDecoderLocks) {
  Configure("cards=1;signal=0x03");
  CardObjects card(0);
  ASSERT_TRUE(card.Open());
  ASSERT_TRUE(nxsim::SetLockDelay(0, 300));
  const uint64_t switched = nxplat::NowMs();
  ASSERT_TRUE(card.board->SetVideoSource(0, 1));  // the decoder now settles on S-Video
  BOOL locked = TRUE;
  nxplat::SleepMs(30);
  ASSERT_TRUE(card.board->GetVideoInputStatus(0, &locked));
  // On the fast clock a loaded machine may take the whole settling time to get here.
  if (nxplat::NowMs() - switched < 250) {
    EXPECT_EQ(locked, FALSE) << "still settling";
  }
  uint64_t mark = 0;
  ASSERT_TRUE(nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { mark = nxsim::Chips(ctx).busEventCount; }));
  EXPECT_TRUE(card.board->SetSyncMode(0));
  const uint64_t elapsed = nxplat::NowMs() - switched;
  UINT mode = 128;
  EXPECT_TRUE(card.board->GetSyncMode(&mode));
  EXPECT_EQ(mode, 0u);
  // Locked no sooner than the settling time after the switch, then the 500 ms pause of
  // group 0; the polls stopped short of the 500 a missing lock takes.
  EXPECT_GE(elapsed, 300u + 500u);
  int statusReads = 0;
  ASSERT_TRUE(nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    const nxsim::ChipsState& chips = nxsim::Chips(ctx);
    for (uint64_t i = mark; i < chips.busEventCount; ++i) {
      const nxsim::ChipBusEvent& e = chips.busEvents[i % nxsim::kChipBusLogSize];
      if (e.kind == nxsim::kBusStart && e.address == nxsim::chipaddr::kTvp5147 && e.data == 1) ++statusReads;
    }
  }));
  EXPECT_GE(statusReads, 1);
  EXPECT_LT(statusReads, 500);
  EXPECT_EQ(LogText().find("Nx4400 SetSyncMode uimode=0 unlocked! "), std::string::npos);
  ASSERT_TRUE(nxsim::SetLockDelay(0, 0));
  card.Close();
}

}  // namespace

// A card's hardware assembled by CCardHardware on the simulated card (the real driver
// backend through the platform's device I/O): the graph it wires, a bring-up and
// shutdown driven through it, and builds that fail half way without leaving a named
// object or an open device behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AlteraFpgaAsConfig.h"
#include "AlteraJtagConfig.h"
#include "BoardSupport.h"
#include "CardHardware.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "hardware_test_access.h"
#include "plx_test_support.h"

namespace {

// The card's named mutexes and DMA-engine mutexes still present in the namespace.
std::vector<std::string> CardMutexFiles() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(nxplat::NamespaceRoot())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) continue;  // a test's blocker, not an object
    if (name.rfind("mutex-CorvaneNx4400io", 0) == 0 || name.rfind("mutex-CorvanePciBridge", 0) == 0)
      out.push_back(name);
  }
  return out;
}

struct CardHardwareTest : ::testing::Test {
  void SetUp() override { FastClock(); }
  LogCapture log;
};

TEST_F(CardHardwareTest, BuildsCardZeroAndDrivesItsBringUpAndShutdown) {
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  {
    CCardHardware card(0);
    ASSERT_EQ(card.IsBuilt(), TRUE);
    EXPECT_EQ(card.GetCardNumber(), 0u);
    CNx4400ioBoardSupport* board = card.GetBoardSupport();
    ASSERT_NE(board, nullptr);
    // One graph: board support, the FPGA and the I2C master reach the card's own objects.
    EXPECT_EQ(HardwareTestAccess::PciBridge(*board), card.GetPciBridge());
    EXPECT_EQ(board->GetPciBridge(), card.GetPciBridge());
    EXPECT_EQ(HardwareTestAccess::Fpga(*board), card.GetFpga());
    EXPECT_EQ(board->GetFpga(), card.GetFpga());
    EXPECT_EQ(HardwareTestAccess::IicMaster(*board), card.GetIicMaster());
    EXPECT_EQ(HardwareTestAccess::GlobalVars(*board), card.GetGlobalVars());
    EXPECT_EQ(HardwareTestAccess::NvRam(*board), card.GetNvRam());
    EXPECT_EQ(HardwareTestAccess::FpgaConfig(*board), card.GetFpgaConfig());
    ASSERT_NE(card.GetCpldConfig(), nullptr);
    EXPECT_EQ(HardwareTestAccess::CpldConfig(*board), card.GetCpldConfig());
    EXPECT_EQ(HardwareTestAccess::DmaManager(*board), nullptr);
    EXPECT_EQ(HardwareTestAccess::PciBridge(*card.GetFpga()), card.GetPciBridge());
    EXPECT_EQ(HardwareTestAccess::FpgaLock(*card.GetFpga()), card.GetGlobalVars()->GetFpgaMutex());
    EXPECT_EQ(board->GetCardName(), "CorvaneNx4400io");
    EXPECT_EQ(board->IsOffline(), FALSE);
    EXPECT_EQ(CardMutexFiles().size(), 4u) << "the four hardware mutexes";

    ASSERT_EQ(board->InitialPciBridge(TRUE), TRUE);
    EXPECT_EQ(nxsim::OpenDeviceCount(), 1u);
    ASSERT_EQ(board->CardDeviceInitial(), TRUE);
    UINT type = 0;
    EXPECT_EQ(board->GetCardTypeNumber(&type), TRUE);
    EXPECT_EQ(type, 0x7300u);
    EXPECT_NE(HardwareTestAccess::VideoDecoder(*board)[0], nullptr) << "the bring-up built the chips";
    EXPECT_EQ(board->CardDeviceUninitial(), TRUE);
    EXPECT_EQ(board->ClosePciBridge(TRUE), TRUE);
    EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
  }
  EXPECT_TRUE(CardMutexFiles().empty());
  EXPECT_EQ(nxsim::NotificationCount(), 0u);
}

// Offline, the whole graph answers without a card; the DMA manager is made for the card's
// bridge and handed to board support.
TEST_F(CardHardwareTest, OfflineFlagAndDmaManagerReachBoardSupport) {
  ASSERT_TRUE(nxsim::Configure("cards=0"));
  CCardHardware::Options options;
  options.bOffline = TRUE;
  CPciBridge* bridgeSeen = nullptr;
  options.makeDmaManager = [&](CPciBridge* bridge) {
    bridgeSeen = bridge;
    return reinterpret_cast<CDmaManager*>(0x1000);  // never used here
  };
  CCardHardware card(3, std::move(options));
  ASSERT_EQ(card.IsBuilt(), TRUE);
  CNx4400ioBoardSupport* board = card.GetBoardSupport();
  EXPECT_EQ(HardwareTestAccess::DmaManager(*board), card.GetDmaManager());
  EXPECT_EQ(card.GetDmaManager(), reinterpret_cast<CDmaManager*>(0x1000));
  EXPECT_EQ(bridgeSeen, card.GetPciBridge()) << "the manager is made for the card's own bridge";
  EXPECT_EQ(card.GetPciBridge()->IsOffline(), TRUE);
  EXPECT_EQ(card.GetFpga()->IsOffline(), TRUE);
  EXPECT_EQ(card.GetNvRam()->IsOffline(), TRUE);
  EXPECT_EQ(board->InitialPciBridge(TRUE), TRUE);
  EXPECT_EQ(board->ClosePciBridge(TRUE), TRUE);
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
}

// No card: the graph builds, the bridge cannot open, and the teardown leaves no device
// open and no named object behind.
TEST_F(CardHardwareTest, NoCardFailsTheBridgeAndLeavesNothingBehind) {
  ASSERT_TRUE(nxsim::Configure("cards=0"));
  {
    CCardHardware card(0);
    ASSERT_EQ(card.IsBuilt(), TRUE);
    EXPECT_EQ(card.GetBoardSupport()->InitialPciBridge(TRUE), FALSE);
    EXPECT_TRUE(log.Contains("CBoardSupport::InitialPciBridge err:CardNumber+1:1,CardNumber:0"));
  }
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
  EXPECT_EQ(nxsim::NotificationCount(), 0u);
  EXPECT_TRUE(CardMutexFiles().empty());
}

// A hardware mutex that cannot be made stops the build at once: nothing of it stays,
// and once the obstacle is gone the card builds again.
TEST_F(CardHardwareTest, BuildThatStopsHalfWayLeavesNothingBehind) {
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  MutexBlocker blocked("CorvaneNx4400ioIicMasterMutex1_0");
  {
    CCardHardware::Options options;
    options.pPciBridge = std::make_unique<CNx4400ioPciBridge>();
    CCardHardware card(0, std::move(options));
    EXPECT_EQ(card.IsBuilt(), FALSE);
    EXPECT_TRUE(log.Contains("CCardHardware card 0: hardware mutexes not created"));
    EXPECT_EQ(card.GetGlobalVars(), nullptr);
    EXPECT_EQ(card.GetPciBridge(), nullptr) << "the bridge handed in is gone too";
    EXPECT_EQ(card.GetFpga(), nullptr);
    EXPECT_EQ(card.GetIicMaster(), nullptr);
    EXPECT_EQ(card.GetNvRam(), nullptr);
    EXPECT_EQ(card.GetFpgaConfig(), nullptr);
    EXPECT_EQ(card.GetBoardSupport(), nullptr);
    EXPECT_TRUE(CardMutexFiles().empty()) << "the three mutexes made are closed again";
  }
  blocked.Remove();
  CCardHardware card(0);
  ASSERT_EQ(card.IsBuilt(), TRUE);
  EXPECT_EQ(card.GetBoardSupport()->InitialPciBridge(TRUE), TRUE);
  EXPECT_EQ(card.GetBoardSupport()->ClosePciBridge(TRUE), TRUE);
}

}  // namespace

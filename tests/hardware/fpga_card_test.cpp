// The FPGA object on the simulated card, as the card builds it: the card's globals and
// bridge, every access first through the bridge's BAR-space requests and then through
// the mapped BAR 3 window.
#include <gtest/gtest.h>

#include "Fpga.h"
#include "GlobalVars.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "hardware_test_access.h"
#include "nxplatform/clock.h"

namespace {

struct SimCardFpga : ::testing::Test {
  void SetUp() override {
    nxsim::Reset();
    globals.SetCardName("CorvaneNx4400io");
    ASSERT_EQ(globals.CreateMutexes(), TRUE);
    UINT total = 0;
    ASSERT_TRUE(bridge.GetCardNumber(&total) && total > 0 && bridge.Find(0) && bridge.Open());
    fpga = std::make_unique<CNx4400ioFpga>(&bridge, &globals);
  }
  void TearDown() override {
    if (fpga && fpga->GetRegisterWindow()) {
      nxplat::IoWindow* window = fpga->GetRegisterWindow();
      fpga->SetRegisterWindow(nullptr);  // cleared before the window goes
      bridge.UnmapBar(&window);
    }
    fpga.reset();
    bridge.Close();
    globals.ReleaseMutexes();
  }
  void MapBar3() {
    nxplat::IoWindow* window = nullptr;
    ASSERT_TRUE(bridge.MapBar(3, &window));
    fpga->SetRegisterWindow(window);
  }

  CGlobalVars globals{0};
  CNx4400ioPciBridge bridge;
  std::unique_ptr<CNx4400ioFpga> fpga;
};

TEST_F(SimCardFpga, TakesTheCardsFpgaMutex) {
  EXPECT_EQ(HardwareTestAccess::FpgaLock(*fpga), globals.GetFpgaMutex());
  EXPECT_NE(HardwareTestAccess::FpgaLock(*fpga), nullptr);
}

// The same register reads and read-modify-writes whichever way the window is reached.
TEST_F(SimCardFpga, SameRegistersThroughRequestsAndThroughTheWindow) {
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    if (mapped) MapBar3();
    UINT type = 0, version = 0;
    EXPECT_EQ(fpga->GetCardType(&type), TRUE);
    EXPECT_EQ(fpga->GetFpgaVersion(&version), TRUE);
    EXPECT_EQ(type, 0x7300u);
    EXPECT_EQ(version, 0x050104u);
    EXPECT_EQ(fpga->SetVideoStandardNtsc(), TRUE);
    uint32_t b0 = 0;
    ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x10, &b0));
    EXPECT_EQ(b0 & (1u << 12), 1u << 12);
    EXPECT_EQ(fpga->SetVideoStandardPal(), TRUE);
    ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x10, &b0));
    EXPECT_EQ(b0 & (1u << 12), 0u);
  }
  EXPECT_EQ(fpga->TestRegisterAccess(), TRUE);
}

TEST_F(SimCardFpga, OffsetsOutsideTheWindowSendNoRequest) {
  nxsim::ClearRequestLog();
  ULONG value = 0x1234;
  EXPECT_EQ(fpga->ReadRegister(0x1000, &value), FALSE);
  EXPECT_EQ(fpga->WriteRegister(0x1002, &value), FALSE);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_TRUE(nxsim::RequestLog(PlxReqBarSpaceRead).empty());
  EXPECT_TRUE(nxsim::RequestLog(PlxReqBarSpaceWrite).empty());
  MapBar3();
  EXPECT_EQ(fpga->ReadRegister(0xFFFFFFFC, &value), FALSE);
  EXPECT_EQ(fpga->ReadRegister(0xFFC, &value), TRUE);
}

// The card clock moves with the SDK clock, one unit per 10 us, and the 32-bit read is
// its low word.
TEST_F(SimCardFpga, CardClockFollowsTime) {
  MapBar3();
  uint64_t first = 0, second = 0;
  ASSERT_EQ(fpga->LatchCardTime64(&first), TRUE);
  nxplat::SleepMs(20);
  ASSERT_EQ(fpga->LatchCardTime64(&second), TRUE);
  EXPECT_GE(second - first, 2000u);
  ULONG low = 0;
  ASSERT_EQ(fpga->LatchCardTime32(&low), TRUE);
  EXPECT_LT(uint32_t(low - uint32_t(second)), 100000u);
}

}  // namespace

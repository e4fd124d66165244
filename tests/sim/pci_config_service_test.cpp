// The simulated machine's PCI configuration space as the platform sees it: each card's
// PCI Express bridge function (PEX 8111) and the functions a test adds.
#include <gtest/gtest.h>

#include <nxplatform/pci_config.h>

#include "PciConfigService.h"
#include "SimControl.h"

namespace {

class PciConfigService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure("cards=2"));
    nxsim::ResetPciConfigWriteCount();
  }
};

TEST_F(PciConfigService, EachCardsBridgeSitsAboveIt) {
  ASSERT_TRUE(nxplat::PciConfigReady());
  for (uint32_t card = 0; card < 2; ++card) {
    const nxplat::PciAddress a = nxplat::PciFindDevice(0x10B5, 0x8111, card);
    ASSERT_NE(a, nxplat::kNoPciDevice) << card;
    uint16_t buses = 0, subordinate = 0, control = 0;
    ASSERT_TRUE(nxplat::PciConfigRead16(a, 0x18, &buses));
    ASSERT_TRUE(nxplat::PciConfigRead16(a, 0x1A, &subordinate));
    ASSERT_TRUE(nxplat::PciConfigRead16(a, 0x68, &control));
    // The card's own function is on the bridge's secondary bus.
    const uint32_t secondary = buses >> 8;
    EXPECT_EQ(secondary, 2 * card + 2);
    EXPECT_EQ(subordinate & 0xFFu, secondary);
    EXPECT_EQ(nxsim::PciConfigRead32(uint8_t(secondary), 0, 0, 0) & 0xFFFF, 0x6A3Cu);
    EXPECT_NE(control, 0x5000);
  }
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 2), nxplat::kNoPciDevice);
}

TEST_F(PciConfigService, WritesLandAndAreCounted) {
  const nxplat::PciAddress a = nxplat::PciFindDevice(0x10B5, 0x8111, 1);
  ASSERT_TRUE(nxplat::PciConfigWrite16(a, 0x68, 0x5000));
  uint16_t v = 0;
  ASSERT_TRUE(nxplat::PciConfigRead16(a, 0x68, &v));
  EXPECT_EQ(v, 0x5000);
  EXPECT_EQ(nxsim::PciConfigRead32(uint8_t(nxplat::PciBus(a)), 0, 0, 0x68) & 0xFFFF, 0x5000u);
  EXPECT_EQ(nxsim::PciConfigWriteCount(), 1u);
  // Identity words are read-only; a function that is not there takes nothing.
  EXPECT_FALSE(nxplat::PciConfigWrite16(a, 0x00, 0x1234));
  EXPECT_FALSE(nxplat::PciConfigWrite16(nxplat::MakePciAddress(0x77, 0, 0), 0x68, 1));
  EXPECT_EQ(nxsim::PciConfigWriteCount(), 1u);
}

TEST_F(PciConfigService, AddedBridgesAreFoundAfterTheCards) {
  ASSERT_TRUE(nxsim::AddBridgeFunction({0x30, 0, 0, 0x10B5, 0x8111, 0x31, 0x31, 0x5000}));
  EXPECT_FALSE(nxsim::AddBridgeFunction({0x30, 0, 0, 0x10B5, 0x8111, 0x31, 0x31, 0x5000})) << "the place is taken";
  const nxplat::PciAddress a = nxplat::PciFindDevice(0x10B5, 0x8111, 2);
  EXPECT_EQ(a, nxplat::MakePciAddress(0x30, 0, 0));
  uint16_t v = 0;
  ASSERT_TRUE(nxplat::PciConfigRead16(a, 0x68, &v));
  EXPECT_EQ(v, 0x5000);
  // A new configuration builds the bus again, without it.
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 1), nxplat::kNoPciDevice);
}

}  // namespace

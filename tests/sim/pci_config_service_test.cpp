// The simulated machine's PCI configuration space as the platform sees it: each card's
// PCI Express bridge function (PEX 8111) and the functions a test adds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nxplatform/pci_config.h>

#include "PciConfigService.h"
#include "SimControl.h"
#include "gate.h"
#include "sim_test_util.h"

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

// The gates of the test that stands a thread still at a pause point, and the thread.
nxtest::Gate* g_paused = nullptr;
nxtest::Gate* g_goOn = nullptr;
thread_local bool t_stops = false;
thread_local int t_walked = 0;  // functions the thread's walks passed

// Every function that is there before and after a reconfiguration (the same one, again)
// is there for a read during it: the host bridge through the test interface, the card's
// bridge through the configuration service, the card's own function through the
// driver's request. Once with the build standing still after its start, then beside a
// thread that configures again and again.
TEST_F(PciConfigService, AReconfigurationHidesNoFunctionThatStays) {
  simtest::Device dev(simtest::CardPath(0));
  ASSERT_TRUE(dev.ok());
  const uint32_t hostId = nxsim::PciConfigRead32(0, 0, 0, 0);
  const nxplat::PciAddress bridge = nxplat::PciFindDevice(0x10B5, 0x8111, 0);
  ASSERT_NE(bridge, nxplat::kNoPciDevice);
  const auto readsBothSides = [&] {
    uint16_t bridgeVendor = 0;
    return nxsim::PciConfigRead32(0, 0, 0, 0) == hostId && nxplat::PciConfigRead16(bridge, 0, &bridgeVendor) &&
           bridgeVendor == 0x10B5 && nxplat::PciFindDevice(0x10B5, 0x8111, 0) == bridge &&
           dev.Request(PlxReqPciRegRead, 0, 0xFFFFFFFFu).value[1] == 0x73006A3Cu;
  };
  ASSERT_TRUE(readsBothSides());

  nxtest::Gate building, built;
  g_paused = &building;
  g_goOn = &built;
  nxsim::SetRequestPause([](const char* where) {
    if (!t_stops || std::string(where) != "table") return;
    g_paused->Open();
    g_goOn->Wait();
  });
  std::thread configure([] {
    t_stops = true;
    EXPECT_TRUE(nxsim::Configure("cards=2"));
  });
  // (A bound only for a build that never comes to its pause.)
  const bool stands = building.WaitFor(std::chrono::seconds(60));
  if (stands) {
    EXPECT_TRUE(readsBothSides()) << "while the build stands still";
  }
  built.Open();
  configure.join();
  nxsim::SetRequestPause(nullptr);
  EXPECT_TRUE(stands) << "the build came to no pause";
  EXPECT_TRUE(readsBothSides());

  std::atomic<bool> done{false};
  std::thread again([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(nxsim::Configure("cards=2"));
    done.store(true);
  });
  int reads = 0, wrong = 0;
  while (!done.load()) {
    ++reads;
    wrong += readsBothSides() ? 0 : 1;
  }
  again.join();
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

// A search whose table two reconfigurations built anew under it (it stood still past
// card 0's bridge, counted as the first match) starts again on the table in use and
// counts its matches afresh: it finds card 1's bridge, the second, not card 0's.
TEST_F(PciConfigService, ASearchOvertakenByTwoBuildsStartsAgain) {
  const nxplat::PciAddress second = nxplat::PciFindDevice(0x10B5, 0x8111, 1);
  ASSERT_NE(second, nxplat::kNoPciDevice);
  nxtest::Gate walked, goOn;
  g_paused = &walked;
  g_goOn = &goOn;
  // Past the host bridge, card 0's bridge and card 0's own function.
  nxsim::SetRequestPause([](const char* where) {
    if (!t_stops || std::string(where) != "walk" || ++t_walked != 3) return;
    g_paused->Open();
    g_goOn->Wait();
  });
  nxplat::PciAddress found = nxplat::kNoPciDevice;
  std::thread search([&] {
    t_stops = true;
    found = nxplat::PciFindDevice(0x10B5, 0x8111, 1);
  });
  // (A bound only for a search that never comes to its pause.)
  const bool stands = walked.WaitFor(std::chrono::seconds(60));
  if (stands) {
    EXPECT_TRUE(nxsim::Configure("cards=2"));
    EXPECT_TRUE(nxsim::Configure("cards=2"));
  }
  goOn.Open();
  search.join();
  nxsim::SetRequestPause(nullptr);
  EXPECT_TRUE(stands) << "the search came to no pause";
  EXPECT_EQ(found, second);
}

}  // namespace

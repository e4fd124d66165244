// PCI configuration access: answered by the driver backend's service, "not ready" and
// harmless without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "nxplatform/pci_config.h"

namespace {

// A small configuration space of its own: functions in bus order, 16-bit registers.
struct FakeSpace {
  // One function of the fake: its address, the vendor and device IDs the find callback matches,
  // and its registers by offset. Reading an offset never written inserts it and yields 0.
  struct Function {
    nxplat::PciAddress address;
    uint16_t vendor, device;
    std::map<uint32_t, uint16_t> regs;
  };
  bool ready = true;
  std::vector<Function> functions;
  // Counts each write that reached the fake. Tests expect 0 when a refused call must not get
  // through.
  int writes = 0;
};
// The backend's lambdas have no captures, so they reach the fixture's space through this pointer.
// SetUp sets it and TearDown clears it.
FakeSpace* g_space = nullptr;

// A linear search by address. It returns null for an address the fake lacks, and the read and
// write callbacks then report 0.
FakeSpace::Function* At(nxplat::PciAddress a) {
  for (auto& f : g_space->functions)
    if (f.address == a) return &f;
  return nullptr;
}

const nxplat::PciConfigBackend kFake = {
    nxplat::kPciConfigAbi,
    [] { return g_space->ready ? 1 : 0; },
    [](uint16_t v, uint16_t d, uint32_t index) -> nxplat::PciAddress {
      for (auto& f : g_space->functions)
        if (f.vendor == v && f.device == d && index-- == 0) return f.address;
      return nxplat::kNoPciDevice;
    },
    [](nxplat::PciAddress a, uint32_t off, uint16_t* value) -> int {
      FakeSpace::Function* f = At(a);
      if (!f) return 0;
      *value = f->regs[off];
      return 1;
    },
    [](nxplat::PciAddress a, uint32_t off, uint16_t value) -> int {
      FakeSpace::Function* f = At(a);
      if (!f) return 0;
      f->regs[off] = value;
      ++g_space->writes;
      return 1;
    },
};

class PciConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_space = &m_space;
    // Two functions share the IDs 10B5:8111 with different values at 0x68, so the find index and
    // the reads can tell them apart. The bus-2 function has distinct bus, slot and function
    // numbers for checking the address fields.
    m_space.functions = {{nxplat::MakePciAddress(1, 0, 0), 0x10B5, 0x8111, {{0x68, 0x2810}}},
                         {nxplat::MakePciAddress(2, 3, 1), 0x8086, 0x1234, {}},
                         {nxplat::MakePciAddress(5, 0, 0), 0x10B5, 0x8111, {{0x68, 0x5000}}}};
    // Installed only after g_space is set, because every callback dereferences it.
    nxplat::SetPciConfigBackendForTest(&kFake);
  }
  void TearDown() override {
    // The backend is removed before g_space is cleared, so no callback can see null.
    nxplat::SetPciConfigBackendForTest(nullptr);
    g_space = nullptr;
  }
  FakeSpace m_space;
};

TEST_F(PciConfigTest, FindsByIdsAndIndexAndMovesSixteenBits) {
  ASSERT_TRUE(nxplat::PciConfigReady());
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 0), nxplat::MakePciAddress(1, 0, 0));
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 1), nxplat::MakePciAddress(5, 0, 0));
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 2), nxplat::kNoPciDevice);

  uint16_t v = 0;
  ASSERT_TRUE(nxplat::PciConfigRead16(nxplat::MakePciAddress(1, 0, 0), 0x68, &v));
  EXPECT_EQ(v, 0x2810);
  ASSERT_TRUE(nxplat::PciConfigWrite16(nxplat::MakePciAddress(1, 0, 0), 0x68, 0x5000));
  ASSERT_TRUE(nxplat::PciConfigRead16(nxplat::MakePciAddress(1, 0, 0), 0x68, &v));
  EXPECT_EQ(v, 0x5000);

  EXPECT_EQ(nxplat::PciBus(nxplat::MakePciAddress(2, 3, 1)), 2u);
  EXPECT_EQ(nxplat::PciSlot(nxplat::MakePciAddress(2, 3, 1)), 3u);
  EXPECT_EQ(nxplat::PciFunctionNumber(nxplat::MakePciAddress(2, 3, 1)), 1u);
}

TEST_F(PciConfigTest, BadArgumentsFailWithoutReachingTheService) {
  const nxplat::PciAddress a = nxplat::MakePciAddress(1, 0, 0);
  uint16_t v = 0xABCD;
  // An odd offset, the first offset past 0xFF, and one near the top of the 32-bit range must all
  // be refused for both read and write.
  for (uint32_t offset : {0x67u, 0x100u, 0xFFFFFFFEu}) {
    EXPECT_FALSE(nxplat::PciConfigRead16(a, offset, &v)) << offset;
    EXPECT_FALSE(nxplat::PciConfigWrite16(a, offset, 1)) << offset;
  }
  EXPECT_FALSE(nxplat::PciConfigRead16(a, 0x68, nullptr));
  EXPECT_FALSE(nxplat::PciConfigRead16(nxplat::kNoPciDevice, 0x68, &v));
  EXPECT_FALSE(nxplat::PciConfigWrite16(nxplat::kNoPciDevice, 0x68, 1));
  EXPECT_FALSE(nxplat::PciConfigRead16(nxplat::MakePciAddress(9, 0, 0), 0x68, &v));
  // No failed read wrote through the pointer.
  EXPECT_EQ(v, 0xABCD);
  // No refused write reached the fake.
  EXPECT_EQ(m_space.writes, 0);
}

TEST_F(PciConfigTest, NotReadyRefusesEverything) {
  m_space.ready = false;
  EXPECT_FALSE(nxplat::PciConfigReady());
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 0), nxplat::kNoPciDevice);
  uint16_t v = 7;
  EXPECT_FALSE(nxplat::PciConfigRead16(nxplat::MakePciAddress(1, 0, 0), 0x68, &v));
  EXPECT_FALSE(nxplat::PciConfigWrite16(nxplat::MakePciAddress(1, 0, 0), 0x68, 0));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(m_space.writes, 0);
}

// A machine without the service: the backend named does not load at all.
TEST(PciConfigWithoutService, ReportsNotReady) {
  // This test uses no fixture, so no fake backend is installed. The variable names a library that
  // cannot be loaded.
  setenv("NX4K_DRIVER", "/nonexistent/libno-driver.so", 1);
  EXPECT_FALSE(nxplat::PciConfigReady());
  EXPECT_EQ(nxplat::PciFindDevice(0x10B5, 0x8111, 0), nxplat::kNoPciDevice);
  uint16_t v = 0;
  EXPECT_FALSE(nxplat::PciConfigRead16(nxplat::MakePciAddress(1, 0, 0), 0x68, &v));
  // Removed so that later tests do not inherit it.
  unsetenv("NX4K_DRIVER");
}

}  // namespace

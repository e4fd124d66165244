// The platform's device I/O: which driver backend it loads, and how it behaves with
// none. Each load case runs in a child process, since a process loads its backend once.
#include <gtest/gtest.h>

#include <atomic>

#include "sim_test_util.h"

namespace {

using simtest::CardPath;
using simtest::Child;

std::string RunOpen(const std::vector<std::string>& env) {
  Child child({"open", CardPath(0)}, env, true);
  std::string out;
  for (std::string line; !(line = child.ReadLine()).empty();) out += line + "\n";
  child.Wait();
  return out;
}

TEST(DeviceIo, LoadsTheSimulatorBesideThePlatformLibrary) { EXPECT_EQ(RunOpen({}), "opened\n"); }

TEST(DeviceIo, LoadsTheBackendNamedByTheSetting) {
  std::string sim = NX_SIM_CHILD;
  sim = sim.substr(0, sim.rfind('/'));
  sim = sim.substr(0, sim.rfind('/')) + "/lib/libnx4ksim.so";
  EXPECT_EQ(RunOpen({"NX4K_DRIVER=" + sim}), "opened\n");
}

TEST(DeviceIo, NoBackendMeansNoDevice) {
  const std::string out = RunOpen({"NX4K_DRIVER=/nonexistent/libnodriver.so"});
  EXPECT_NE(out.find("nodevice"), std::string::npos) << out;
  EXPECT_NE(out.find("/nonexistent/libnodriver.so"), std::string::npos) << out;  // a line says why
  // A library that is not a backend is refused as well.
  const std::string other = RunOpen({"NX4K_DRIVER=libc.so.6"});
  EXPECT_NE(other.find("nodevice"), std::string::npos) << other;
  EXPECT_NE(other.find("not a driver backend"), std::string::npos) << other;
}

std::atomic<int> g_fakeOpens{0}, g_fakeControls{0}, g_fakeCloses{0};

nxplat::DeviceHandle FakeOpen(const char* path) {
  ++g_fakeOpens;
  return std::string(path) == "fake" ? 7 : nxplat::kNoDevice;
}
int FakeControl(nxplat::DeviceHandle h, uint32_t code, void*, uint32_t, uint32_t* returned) {
  ++g_fakeControls;
  *returned = code;
  return h == 7;
}
int FakeClose(nxplat::DeviceHandle h) {
  ++g_fakeCloses;
  return h == 7;
}
const nxplat::DriverBackend kFake = {nxplat::kDriverBackendAbi, FakeOpen, FakeControl, FakeClose};

TEST(DeviceIo, ATestBackendTakesOverAndStepsBack) {
  nxplat::SetDriverBackendForTest(&kFake);
  EXPECT_EQ(nxplat::OpenDevice("fake"), 7);
  EXPECT_EQ(nxplat::OpenDevice(CardPath(0)), nxplat::kNoDevice);
  uint8_t record[136] = {};
  uint32_t returned = 0;
  EXPECT_TRUE(nxplat::DeviceControl(7, 0x222000, record, sizeof record, &returned));
  EXPECT_EQ(returned, 0x222000u);
  EXPECT_FALSE(nxplat::DeviceControl(8, 0x222000, record, sizeof record, &returned));
  EXPECT_EQ(returned, 0u);
  // Calls that cannot be right never reach the backend.
  EXPECT_FALSE(nxplat::DeviceControl(nxplat::kNoDevice, 0x222000, record, sizeof record, &returned));
  EXPECT_FALSE(nxplat::DeviceControl(7, 0x222000, nullptr, sizeof record, &returned));
  EXPECT_FALSE(nxplat::CloseDevice(nxplat::kNoDevice));
  EXPECT_TRUE(nxplat::CloseDevice(7));
  EXPECT_EQ(g_fakeOpens.load(), 2);
  EXPECT_EQ(g_fakeControls.load(), 2);
  EXPECT_EQ(g_fakeCloses.load(), 1);

  nxplat::SetDriverBackendForTest(nullptr);
  simtest::Device real(CardPath(0));
  EXPECT_TRUE(real.ok());
}

}  // namespace

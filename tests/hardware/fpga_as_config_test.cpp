// The configuration-flash programmer end to end on the simulated card: the bridge
// opened on its own, pins driven through the BAR 2 window, DATA read on USERI, the
// flash model answering, and the card left as found whatever happens.
#include "AlteraFpgaAsConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/kernel_objects.h>

#include "EpcsFlashStore.h"
#include "EpcsModel.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "child_process.h"
#include "config_pins_rig.h"
#include "plx_test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace pinrig;

std::vector<unsigned char> Pattern(size_t n, unsigned seed = 5) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 37 + seed + (i >> 8));
  return v;
}

unsigned char Reversed(unsigned char b) {
  unsigned char r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<unsigned char>(r << 1 | ((b >> i) & 1));
  return r;
}

// The bridge must let the programmer fail on demand where the driver cannot be made
// to fail one call in particular.
class FlakyBridge : public CNx4400ioPciBridge {
 public:
  BOOL SetUserOutput(UINT uiPin, UINT uiLevel) override {
    if (failUserOutput) return FALSE;
    return CNx4400ioPciBridge::SetUserOutput(uiPin, uiLevel);
  }
  bool failUserOutput = false;
};

// Lets a test act at each command phase of an operation.
class WatchedProgrammer : public CNx2200ioFpgaConfig {
 public:
  using CNx2200ioFpgaConfig::CNx2200ioFpgaConfig;
  BOOL FlushPins() override {
    if (onFlush) onFlush();
    return TRUE;
  }
  std::function<void()> onFlush;
};

class FlashProgrammer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The erase bound and the pause after a reload are seconds: a fast clock keeps the
    // tests short. Each test runs in a process of its own, before any clock use.
    setenv("NX4K_CLOCK_SPEED", "20", 0);
  }
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure(nxsim::DefaultConfig()));
    Fit(nxsim::kEpcs1);
    dir = fs::path(nxplat::NamespaceRoot()) / "images";
    fs::create_directories(dir);
  }
  void Fit(uint32_t density, bool stuck = false) {
    nxsim::EpcsSetup setup;
    setup.densityMbit = density;
    setup.stuckBusy = stuck;
    ASSERT_TRUE(nxsim::SetUpEpcsFlash(0, setup));
  }
  std::string WriteImage(const char* name, const std::vector<unsigned char>& bytes) {
    return WriteFile(dir / name, bytes);
  }
  const nxsim::EpcsSlotState* State() {
    EXPECT_TRUE(nxsim::ReadEpcsState(0, state.get()));
    return state.get();
  }

  LogCapture log;
  fs::path dir;
  std::unique_ptr<nxsim::EpcsSlotState> state = std::make_unique<nxsim::EpcsSlotState>();
  FlakyBridge bridge;
  WatchedProgrammer programmer{0, &bridge};
};

TEST_F(FlashProgrammer, ProgramsReadsAndVerifiesA300ByteImage) {
  const auto image = Pattern(300);
  programmer.SetFileName(WriteImage("image.rbf", image));

  // Another thread polls the progress; the operation waits at each command phase until
  // the poller has seen the value of the moment, so every value that stands at a phase
  // is observed.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> samples{0};
  std::vector<std::pair<ULONG, ULONG>> seen;
  std::pair<ULONG, ULONG> handshaken{~0u, ~0u};
  programmer.onFlush = [&] {
    ULONG op = 0, pct = 0;
    programmer.GetProgress(&op, &pct);
    if (std::make_pair(op, pct) == handshaken) return;
    handshaken = {op, pct};
    const uint64_t target = samples.load() + 2;  // a sample begun after this point
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (samples.load() < target && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  };
  std::thread poller([&] {
    for (;;) {
      const bool last = done.load();
      ULONG op = 0, pct = 0;
      programmer.GetProgress(&op, &pct);
      if (seen.empty() || seen.back() != std::make_pair(op, pct)) seen.emplace_back(op, pct);
      samples.fetch_add(1);
      if (last) break;
      std::this_thread::yield();
    }
  });

  testing::internal::CaptureStdout();
  const BOOL ok = programmer.ProgramAndVerify();
  done = true;
  poller.join();
  programmer.onFlush = nullptr;
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;

  EXPECT_EQ(out,
            "\nInfo: Silicon ID - 0x10 \n"
            "Info: Serial Configuration Device - EPCS1\n"
            "Info: Erasing...\n"
            "Info: Erase Done"
            "\nInfo: Start programming process.\n"
            "\nInfo: Programming...\n"
            "Info: Programming successful\n"
            "Info: Verifying...\n"
            "Info: Verify completed\n");

  // Program progress only grows, ends at 100, and the verify comes after it.
  ULONG lastOp = 0, lastPct = 0;
  bool sawProgram = false;
  for (auto [op, pct] : seen) {
    if (op == lastOp) {
      EXPECT_GE(pct, lastPct) << op;
    }
    EXPECT_GE(op, lastOp);
    if (op == CAlteraFpgaAsConfig::kOperationProgram) {
      sawProgram = true;
      EXPECT_TRUE(pct == 0 || pct == 50 || pct == 100) << pct;
    }
    lastOp = op;
    lastPct = pct;
  }
  EXPECT_TRUE(sawProgram);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(CAlteraFpgaAsConfig::kOperationProgram, ULONG(0))),
            seen.end());
  EXPECT_EQ(seen.back(), std::make_pair(CAlteraFpgaAsConfig::kOperationVerify, ULONG(100)));

  // The flash holds each image byte bit-reversed (data travels LSB first) and nothing
  // beyond it; two pages were written.
  std::vector<unsigned char> cells(512);
  ASSERT_TRUE(nxsim::ReadEpcsCells(0, 0, cells.data(), 512));
  for (size_t i = 0; i < 300; ++i) ASSERT_EQ(cells[i], Reversed(image[i])) << i;
  for (size_t i = 300; i < 512; ++i) ASSERT_EQ(cells[i], 0xFF) << i;
  EXPECT_EQ(State()->flash.bulkErases, 1u);
  EXPECT_EQ(State()->flash.pagePrograms, 2u);
  ExpectCardReleased("after programming");

  // A read into a block smaller than the flash fills it with the flash's first bytes.
  std::vector<unsigned char> block(65536, 0);
  programmer.SetBuffer(block.data(), ULONG(block.size()));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(programmer.ReadDevice());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Info: Read successful\n"), std::string::npos);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), block.begin()));
  EXPECT_EQ(block[300], 0xFF);
  EXPECT_EQ(block[65535], 0xFF);
  ULONG op = 0, pct = 0;
  programmer.GetProgress(&op, &pct);
  EXPECT_EQ(op, CAlteraFpgaAsConfig::kOperationRead);
  EXPECT_EQ(pct, 100u);

  // The same programmer verifies again (its stream is reused), and a changed byte fails
  // the verify without touching the flash.
  programmer.SetFileName((dir / "image.rbf").string());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(programmer.VerifyDevice());
  auto changed = image;
  changed[299] ^= 0x01;
  programmer.SetFileName(WriteImage("changed.rbf", changed));
  EXPECT_FALSE(programmer.VerifyDevice());
  const std::string verifyOut = testing::internal::GetCapturedStdout();
  EXPECT_EQ(State()->flash.bulkErases, 1u);
  ExpectCardReleased("after a failed verify");
}

TEST_F(FlashProgrammer, ReadBackIntoAFileAndAFileThatCannotTakeIt) {
  programmer.SetFileName(WriteImage("image.rbf", Pattern(40)));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(programmer.ProgramDevice());

  const std::string back = (dir / "back.bin").string();
  programmer.SetFileName(back);
  ASSERT_TRUE(programmer.ReadDevice());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(fs::file_size(back), 131072u);
  std::ifstream in(back, std::ios::binary);
  std::vector<unsigned char> got(40);
  in.read(reinterpret_cast<char*>(got.data()), 40);
  EXPECT_EQ(got, Pattern(40));

  // A destination that refuses the bytes is a failure, not "Read successful".
  programmer.SetFileName("/dev/full");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(programmer.ReadDevice());
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Read successful"), std::string::npos) << out;
  EXPECT_TRUE(log.Contains("read-back file could not be written"));
  ExpectCardReleased("after the refused read-back");

  programmer.SetFileName((dir / "no-such-folder" / "x.bin").string());
  EXPECT_FALSE(programmer.ReadDevice());
  ExpectCardReleased("after a destination that cannot be made");
}

// Nothing is erased before the image is known good, and every failure gives the pins
// and the bridge back.
TEST_F(FlashProgrammer, RefusedImagesEraseNothing) {
  struct Case {
    const char* name;
    uint32_t density;
    std::string path;
    const char* text;  // on standard output, or null
  };
  const std::vector<Case> cases = {
      {"one byte too large for an EPCS4", nxsim::kEpcs4, WriteImage("big.rbf", Pattern(524289)),
       "\nError: Wrong programming file"},
      {"no part answering", nxsim::kEpcsAbsent, WriteImage("ok.rbf", Pattern(300)), "\nError: Unsupported Device"},
      {"missing file", nxsim::kEpcs1, (dir / "missing.rbf").string(), nullptr},
      {"empty image", nxsim::kEpcs1, WriteImage("empty.rbf", {}), nullptr},
  };
  for (const Case& c : cases) {
    Fit(c.density);
    for (auto operation : {&CAlteraFpgaAsConfig::ProgramAndVerify, &CAlteraFpgaAsConfig::ProgramDevice,
                           &CAlteraFpgaAsConfig::VerifyDevice}) {
      programmer.SetFileName(c.path);
      testing::internal::CaptureStdout();
      EXPECT_FALSE((programmer.*operation)()) << c.name;
      const std::string out = testing::internal::GetCapturedStdout();
      if (c.text) {
        EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
      }
      EXPECT_EQ(out.find("Erasing"), std::string::npos) << c.name;
      EXPECT_EQ(State()->flash.bulkErases, 0u) << c.name;
      EXPECT_EQ(State()->flash.pagePrograms, 0u) << c.name;
      ExpectCardReleased(c.name);
    }
  }
  EXPECT_TRUE(log.Contains("programming file cannot be read"));
  EXPECT_TRUE(log.Contains("programming file is empty"));
}

TEST_F(FlashProgrammer, StuckBusyFlashFailsWithinTheBound) {
  Fit(nxsim::kEpcs1, true);
  programmer.SetFileName(WriteImage("image.rbf", Pattern(300)));
  testing::internal::CaptureStdout();
  const uint64_t start = nxplat::NowMs();
  EXPECT_FALSE(programmer.ProgramDevice());
  const uint64_t elapsed = nxplat::NowMs() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  const ULONG bound = CAlteraFpgaAsConfig::BulkEraseBoundMs(1);
  EXPECT_GE(elapsed, bound);
  EXPECT_LT(elapsed, bound * 3) << "a generous failure bound, not a timing target";
  EXPECT_NE(out.find("Info: Erasing...\n"), std::string::npos);
  EXPECT_EQ(out.find("Erase Done"), std::string::npos);
  EXPECT_EQ(State()->flash.pagePrograms, 0u);
  EXPECT_TRUE(log.Contains("flash still busy after"));
  ExpectCardReleased("after the stuck erase");
}

TEST_F(FlashProgrammer, ReconfigurePulsesNconfigOnceAndTheFpgaStartsAfresh) {
  ASSERT_TRUE(nxsim::WriteBar(0, 3, 0x40, 0x12345678));
  const uint32_t pulses = State()->router.nConfigPulses;
  const uint32_t loads = State()->router.fpgaLoads;
  ASSERT_TRUE(programmer.Reconfigure());
  EXPECT_EQ(State()->router.nConfigPulses, pulses + 1);
  EXPECT_EQ(State()->router.fpgaLoads, loads + 1) << "loaded within the 500 ms pause";
  uint32_t value = 0;
  ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x40, &value));
  EXPECT_EQ(value, 0u) << "registers back at their power-on values";
  ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x1C, &value));
  EXPECT_EQ(value, nxsim::DefaultConfig().cards[0].cardType);
  EXPECT_EQ(State()->flash.frames, 0u) << "the flash was not addressed";
  ExpectCardReleased("after Reconfigure");
}

TEST_F(FlashProgrammer, OpenBridgeIsLeftAloneAndHalfOpensAreRolledBack) {
  // A bridge someone else holds open: the programmer fails and does not close it.
  UINT total = 0;
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  ASSERT_TRUE(bridge.Find(0));
  ASSERT_TRUE(bridge.Open());
  EXPECT_FALSE(programmer.Reconfigure());
  EXPECT_EQ(nxsim::OpenDeviceCount(), 1u);
  ASSERT_TRUE(bridge.Close());

  // USERO cannot be driven low: the open is undone.
  bridge.failUserOutput = true;
  EXPECT_FALSE(programmer.Open());
  ExpectCardReleased("after an open that failed at USERO");

  // USERO cannot be raised at close: every other step still runs.
  bridge.failUserOutput = false;
  ASSERT_TRUE(programmer.Open());
  EXPECT_EQ(Plx(kReg6C) & kUsero, 0u);
  EXPECT_EQ(Plx(kReg18) & kReadyEnable, 0u);
  bridge.failUserOutput = true;
  EXPECT_FALSE(programmer.Close());
  EXPECT_NE(Plx(kReg18) & kReadyEnable, 0u);
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);

  // A card number the system does not have.
  bridge.failUserOutput = false;
  CNx2200ioFpgaConfig absent(5, &bridge);
  EXPECT_FALSE(absent.Open());
  CNx2200ioFpgaConfig noBridge(0, nullptr);
  EXPECT_FALSE(noBridge.Reconfigure());
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
}

TEST_F(FlashProgrammer, NoHardwareModeTouchesNothing) {
  bridge.SetOfflineMode();
  nxsim::ClearRequestLog();
  EXPECT_TRUE(programmer.Reconfigure()) << "pins change only in the pin word";
  programmer.SetFileName(WriteImage("image.rbf", Pattern(16)));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(programmer.ProgramDevice()) << "no part answers";
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nError: Unsupported Device"), std::string::npos);
  EXPECT_TRUE(nxsim::RequestLog().empty());
  EXPECT_EQ(State()->router.pinWrites, 0u);
}

// The part's file cannot be written (a folder stands in its place): the erase fails in
// the part's status and the operation fails, leaving the cells as they were.
TEST_F(FlashProgrammer, FlashWhoseFileCannotBeWrittenFailsTheOperation) {
  programmer.SetFileName(WriteImage("old.rbf", Pattern(40)));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(programmer.ProgramDevice());
  testing::internal::GetCapturedStdout();
  const fs::path file = fs::path(nxplat::NamespaceRoot()) / nxsim::EpcsFlashStore::FileName(0, nxsim::kEpcs1);
  fs::remove(file);
  fs::create_directory(file);
  programmer.SetFileName(WriteImage("image.rbf", Pattern(300, 9)));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(programmer.ProgramAndVerify());
  EXPECT_FALSE(programmer.ProgramDevice());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the bulk erase fails"), std::string::npos) << err;
  EXPECT_TRUE(log.Contains("the flash reports the erase failed"));
  unsigned char cell = 0;
  ASSERT_TRUE(nxsim::ReadEpcsCells(0, 0, &cell, 1));
  EXPECT_EQ(cell, Reversed(Pattern(40)[0])) << "the old image stays";
  EXPECT_GE(State()->storeFailures, 2u);
  ExpectCardReleased("after the failed erase");
  fs::remove(file);
}

constexpr char kProgrammerRole[] = "NX4K_TEST_FLASH_IMAGE";

// A programmer killed in the middle leaves the pins as they were (nCS low, a page half
// sent) and the part possibly busy with an erase that runs on by itself. The next
// process must find the part, wait for it and program it.
TEST_F(FlashProgrammer, NextProgrammerSucceedsAfterOneKilledMidEraseOrMidPage) {
  const auto first = Pattern(16 * 256, 11), second = Pattern(16 * 256 + 100, 23);
  const std::string firstPath = WriteImage("first.rbf", first);
  // The child stops at the point itself (the simulated part parks it once that pin write
  // is done), so however loaded the machine, it is killed exactly there.
  const struct {
    const char* when;
    nxsim::EpcsPausePoint point;
    std::function<bool(const nxsim::EpcsFlashState&)> there;
  } cases[] = {
      {"mid-erase", nxsim::kEpcsPauseInBulkErase, [](const nxsim::EpcsFlashState& f) { return f.bulkErases > 0; }},
      {"mid-page", nxsim::kEpcsPauseInPage,
       [](const nxsim::EpcsFlashState& f) {
         return f.pagePrograms >= 3 && !f.nCs && f.command == nxsim::kEpcsPageProgram && f.pageBytes > 0 &&
                f.pageBytes < 256;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Fit(nxsim::kEpcs1);
    ASSERT_TRUE(nxsim::ArmEpcsPause(0, c.point));
    {
      nxtest::ChildProcess child = nxtest::ChildProcess::ThisProgram(
          "FlashProgrammerChild.Programs", {std::string(kProgrammerRole) + "=" + firstPath}, 0);
      ASSERT_TRUE(child.started());
      ASSERT_NE(nxsim::WaitForEpcsPause(0, 120000), 0) << "the child never reached the point";
      EXPECT_TRUE(c.there(State()->flash));
      child.Kill();
      EXPECT_EQ(child.Wait(), -SIGKILL);
    }
    programmer.SetFileName(WriteImage("second.rbf", second));
    testing::internal::CaptureStdout();
    const BOOL ok = programmer.ProgramAndVerify();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << out;
    std::vector<unsigned char> cells(second.size()), expected(second.size());
    ASSERT_TRUE(nxsim::ReadEpcsCells(0, 0, cells.data(), uint32_t(cells.size())));
    std::transform(second.begin(), second.end(), expected.begin(), Reversed);  // as they went in, MSB first
    EXPECT_EQ(cells, expected);
    ExpectCardReleased(c.when);
  }
}

TEST(FlashProgrammerChild, Programs) {
  const char* image = std::getenv(kProgrammerRole);
  if (!image) GTEST_SKIP() << "runs as a child of NextProgrammerSucceedsAfterOneKilledMidEraseOrMidPage";
  CNx4400ioPciBridge bridge;
  CNx2200ioFpgaConfig programmer(0, &bridge);
  programmer.SetFileName(image);
  std::_Exit(programmer.ProgramAndVerify() ? 0 : 1);
}

TEST(FlashProgrammerPins, PinWordWithoutAWindow) {
  CNx2200ioFpgaConfig pins(0, nullptr);
  EXPECT_EQ(pins.GetPinState(), 0x132Cu);
  EXPECT_FALSE(pins.SetDclk(2));
  EXPECT_EQ(pins.GetPinState(), 0x132Cu);
  struct Case {
    BOOL (CNx2200ioFpgaConfig::*set)(ULONG);
    ULONG bit;
  };
  for (const Case& c : {Case{&CNx2200ioFpgaConfig::SetNce, 0x04}, Case{&CNx2200ioFpgaConfig::SetNConfig, 0x08},
                        Case{&CNx2200ioFpgaConfig::SetAsdi, 0x10}, Case{&CNx2200ioFpgaConfig::SetNcs, 0x20},
                        Case{&CNx2200ioFpgaConfig::SetDclk, 0x40}}) {
    ASSERT_TRUE((pins.*c.set)(1));
    EXPECT_EQ(pins.GetPinState() & c.bit, c.bit);
    EXPECT_EQ(pins.GetPinState() & ~c.bit, 0x132Cu & ~c.bit) << "no other pin moved";
    ASSERT_TRUE((pins.*c.set)(0));
    EXPECT_EQ(pins.GetPinState() & c.bit, 0u);
    EXPECT_EQ(pins.GetPinState() & ~c.bit, 0x132Cu & ~c.bit) << "no other pin moved";
    ASSERT_TRUE((pins.*c.set)((0x132Cu & c.bit) ? 1 : 0));
  }
}

}  // namespace

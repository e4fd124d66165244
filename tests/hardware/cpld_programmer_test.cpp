// The CPLD programmer end to end on the simulated card: the bridge opened on its own,
// TCK, TMS and TDI in the BAR 2 pin word, TDO on USERI, the simulated chain answering,
// and the card left as found whatever happens. Also the parallel-port cable path,
// which has no driver here, and one a test puts in its place.
#include "AlteraJtagConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/message_sink.h>

#include "EpcsModel.h"
#include "JtagCable.h"
#include "JtagModel.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "config_pins_rig.h"
#include "cpld_programs.h"
#include "plx_test_support.h"

// The simulated driver backend's entry point. FakeCable passes every path and handle that is not
// its own to the table this returns, so the simulated card stays reachable while the fake is
// installed.
extern "C" const nxplat::DriverBackend* NxDriverBackendEntry();

namespace fs = std::filesystem;

namespace {

using C = CAlteraJtagConfig;
using namespace pinrig;

// Number of words in the test image. Cells reads back exactly this many cells of chain device 0,
// and a full program run is expected to report this many words programmed.
constexpr uint32_t kWords = 64;

// A bridge whose USERO write and BAR mapping can be made to fail on demand, so a test can stop the
// programmer's Open part way and check the rollback. With both flags false, every call goes to the
// real bridge unchanged.
class FlakyBridge : public CNx4400ioPciBridge {
 public:
  BOOL SetUserOutput(UINT uiPin, UINT uiLevel) override {
    if (failUserOutput) return FALSE;
    return CNx4400ioPciBridge::SetUserOutput(uiPin, uiLevel);
  }
  BOOL MapBar(UINT uiBar, nxplat::IoWindow** ppWindow) override {
    if (failMap) return FALSE;
    return CNx4400ioPciBridge::MapBar(uiBar, ppWindow);
  }
  bool failUserOutput = false;
  bool failMap = false;
};

// Each test starts from the default simulated card and writes its programs under a "jbc" folder in
// the platform's namespace root. It drives one programmer for card 0 through the fixture's own
// FlakyBridge.
class CpldProgrammer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FastClock(); }
  // The simulation is reset to its default configuration, and the image is rebuilt with seed 1, so
  // a test that edits image or the chain never affects the next test.
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure(nxsim::DefaultConfig()));
    dir = fs::path(nxplat::NamespaceRoot()) / "jbc";
    fs::create_directories(dir);
    image = cpldtest::Image(kWords);
  }
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) { return WriteFile(dir / name, bytes); }
  // Assembles an ISP program with the PROGRAM, VERIFY and READ actions for these words and this
  // erase wait in microseconds, writes it into the folder and returns its path, ready for
  // SetFileName.
  std::string Program(const char* name, const std::vector<uint32_t>& words, int32_t eraseWaitUs = 60000) {
    cpldtest::IspOptions o;
    o.words = words;
    o.eraseWaitUs = eraseWaitUs;
    return Write(name, cpldtest::IspProgram(o));
  }
  // If the read fails, the test is marked failed and the zero-initialised state is returned, so
  // later checks see zeros rather than stale data.
  static nxsim::JtagChainState Chain() {
    nxsim::JtagChainState s{};
    EXPECT_TRUE(nxsim::ReadJtagState(0, &s));
    return s;
  }
  static std::vector<uint32_t> Cells() {
    const nxsim::JtagChainState s = Chain();
    return std::vector<uint32_t>(s.devices[0].cells, s.devices[0].cells + kWords);
  }

  LogCapture log;
  fs::path dir;
  std::vector<uint32_t> image;
  FlakyBridge bridge;
  // Card 0, reached through the fixture's bridge, so the bridge's failure flags apply to every
  // Open the programmer makes.
  CNx2200ioCpldConfig programmer{0, &bridge};
};

TEST_F(CpldProgrammer, ProgramsVerifiesAndReadsThroughThePins) {
  programmer.SetFileName(Program("image.jbc", image));
  ASSERT_TRUE(programmer.ProgramDevice());
  EXPECT_EQ(programmer.GetLastStatus(), C::kStatusOk);
  EXPECT_EQ(programmer.GetLastExitCode(), 0);
  EXPECT_EQ(Cells(), image);
  ExpectCardReleased("after programming");
  nxsim::JtagChainState s = Chain();
  // One erase that ran its full wait, all 64 words programmed, and the device left outside ISP
  // mode with its TAP in IDLE.
  EXPECT_EQ(s.devices[0].erases, 1u);
  EXPECT_EQ(s.devices[0].erasesCutShort, 0u);
  EXPECT_EQ(s.devices[0].wordsProgrammed, kWords);
  EXPECT_EQ(s.devices[0].ispEnabled, 0u) << "left out of ISP mode";
  EXPECT_EQ(s.devices[0].tap, uint32_t(nxsim::kTapIdle)) << "the TAP is left in IDLE";

  EXPECT_TRUE(programmer.VerifyDevice()) << "the same file, its VERIFY action";
  EXPECT_TRUE(programmer.ReadDevice());
  ExpectCardReleased("after verifying and reading");

  // A changed byte of the image: verify fails with the program's exit code.
  std::vector<uint32_t> changed = image;
  // Flips bits 16 to 23 of word 41, so the file no longer matches the cells. The interpreter
  // itself still finishes (status 0), but the VERIFY action exits with code 11.
  changed[41] ^= 0x00FF0000;
  programmer.SetFileName(Program("changed.jbc", changed));
  EXPECT_FALSE(programmer.VerifyDevice());
  EXPECT_EQ(programmer.GetLastStatus(), C::kStatusOk);
  EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitVerifyFailed);
  EXPECT_TRUE(log.Contains("CAlteraJtagConfig::VerifyDevice action VERIFY failed: status 0, exit code 11"));
  ExpectCardReleased("after a failed verify");
}

TEST_F(CpldProgrammer, ChainFaultsFailTheRun) {
  // A cell that cannot be programmed: the PROGRAM action's own verify catches it.
  nxsim::JtagSetup setup;
  // The image asks for bit 0x10 of word 7 to be cleared, which the stuck bit does not allow. The
  // PROGRAM action's own verify step therefore ends the run with exit code 11.
  setup.devices[0].stuckWord = 7;
  setup.devices[0].stuckBits = 0x10;
  image[7] &= ~0x10u;
  ASSERT_TRUE(nxsim::SetUpJtagChain(0, setup));
  programmer.SetFileName(Program("image.jbc", image));
  EXPECT_FALSE(programmer.ProgramDevice());
  EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitVerifyFailed);

  // An erase whose wait is too short leaves the old contents under the new.
  setup = nxsim::JtagSetup{};
  // An erase takes 10 s of simulated time, far beyond the program's 60000 µs wait, so each erase
  // is cut short. The first run lands on blank cells and passes. The second run, with a seed-2
  // image, is written over the first image and fails verify. That gives two cut-short erases and
  // no complete one.
  setup.eraseTimeNs = 10'000'000'000;
  ASSERT_TRUE(nxsim::SetUpJtagChain(0, setup));
  ASSERT_TRUE(programmer.ProgramDevice()) << "a fresh chain is blank: the cut-short erase does not matter";
  programmer.SetFileName(Program("other.jbc", cpldtest::Image(kWords, 2)));
  EXPECT_FALSE(programmer.ProgramDevice());
  EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitVerifyFailed);
  EXPECT_EQ(Chain().devices[0].erasesCutShort, 2u);
  EXPECT_EQ(Chain().devices[0].erases, 0u);

  // A TDO line stuck low: the IDCODE does not match.
  setup = nxsim::JtagSetup{};
  // With TDO held low, the IDCODE capture reads all zeros, so CHECK_ID's compare fails and READ
  // exits with code 6.
  setup.tdoFault = nxsim::kTdoStuckLow;
  ASSERT_TRUE(nxsim::SetUpJtagChain(0, setup));
  EXPECT_FALSE(programmer.ReadDevice());
  EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitWrongIdcode);
  ExpectCardReleased("after the failed runs");
}

TEST_F(CpldProgrammer, BadFilesAreRefusedBeforeTheChainIsTouched) {
  // The braced list builds IspOptions with only its words set; every other option keeps its
  // default.
  std::vector<uint8_t> file = cpldtest::IspProgram({image});
  // Flips bit 2 of the middle byte, which is enough for the file's CRC check to reject it.
  file[file.size() / 2] ^= 0x04;
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* logged;
  };
  unsigned char none = 0;
  const Case cases[] = {
      {"a byte changed", [&] { programmer.SetFileName(Write("bad.jbc", file)); }, "CRC does not match"},
      {"an empty block", [&] { programmer.SetBuffer(&none, 0); }, "not a byte-code file"},
      {"a missing file", [&] { programmer.SetFileName((dir / "absent.jbc").string()); }, "cannot be read"},
  };
  for (const Case& c : cases) {
    c.set();
    // The request log is cleared for each case, so an empty log proves that this case itself never
    // opened the bridge.
    nxsim::ClearRequestLog();
    EXPECT_FALSE(programmer.ProgramDevice()) << c.what;
    EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    EXPECT_TRUE(nxsim::RequestLog().empty()) << c.what << ": the bridge was not even opened";
    EXPECT_EQ(Chain().risingEdges, 0u) << c.what;
  }
  // The cells are still all ones as set up, because no case reached the chain.
  EXPECT_EQ(Cells(), std::vector<uint32_t>(kWords, 0xFFFFFFFF));
}

TEST_F(CpldProgrammer, PinWords) {
  // With no bridge, the pin word is kept in the object alone. It starts at 0x13AC, and SetTdi
  // refuses any level other than 0 or 1 without changing the word.
  CNx2200ioCpldConfig pins(0, nullptr);
  EXPECT_EQ(pins.GetPinState(), 0x13ACu);
  EXPECT_FALSE(pins.SetTdi(2));
  EXPECT_EQ(pins.GetPinState(), 0x13ACu);
  ULONG level = 0;
  EXPECT_FALSE(pins.GetTdo(&level)) << "no bridge";
  // TCK is bit 0x400, TDI 0x800 and TMS 0x1000. Each is set, then cleared, then put back to its
  // level in 0x13AC (TCK 0, TDI 0, TMS 1), so the next pin starts again from 0x13AC.
  for (auto [set, bit] :
       {std::pair{&CNx2200ioCpldConfig::SetTck, 0x400u}, std::pair{&CNx2200ioCpldConfig::SetTdi, 0x800u},
        std::pair{&CNx2200ioCpldConfig::SetTms, 0x1000u}}) {
    ASSERT_TRUE((pins.*set)(1));
    EXPECT_EQ(pins.GetPinState(), 0x13ACu | bit);
    ASSERT_TRUE((pins.*set)(0));
    EXPECT_EQ(pins.GetPinState(), 0x13ACu & ~bit);
    ASSERT_TRUE((pins.*set)((0x13ACu & bit) ? 1 : 0));
  }

  // On the card: every pin word lands in the router; TDO reads keep bits 7-9 set.
  ASSERT_TRUE(programmer.Open());
  nxsim::EpcsSlotState* state = new nxsim::EpcsSlotState;
  ASSERT_TRUE(nxsim::ReadEpcsState(0, state));
  EXPECT_EQ(state->router.latchedWord, 0x13ACu & ~0x800u) << "TCK 0, TMS 1, TDI 0";
  const uint64_t writes = state->router.pinWrites;
  // 21 writes: three pins times six writes each, plus three writes of the idle levels.
  EXPECT_EQ(writes, 3u * 6 + 3) << "three toggles of each pin, then the idle levels";
  ASSERT_TRUE(programmer.GetTdo(&level));
  EXPECT_EQ(level, 1u) << "TDO idles high outside a shift";
  // One TCK cycle costs one pin write plus kPinRepeats writes for each of five more. It also adds
  // exactly one rising edge to the three made during Open.
  programmer.ClockTap(1, 1, 1);
  ASSERT_TRUE(nxsim::ReadEpcsState(0, state));
  EXPECT_EQ(state->router.pinWrites, writes + 1 + 5 * C::kPinRepeats);
  EXPECT_EQ(state->router.latchedWord & 0x380u, 0x380u);
  EXPECT_EQ(Chain().risingEdges, 3u + 1) << "Open's TCK toggles and the clock";
  delete state;
  ASSERT_TRUE(programmer.Close());
  ExpectCardReleased("after Close");
}

TEST_F(CpldProgrammer, FailedOpensAreRolledBackAndOpenBridgesLeftAlone) {
  programmer.SetFileName(Program("image.jbc", image));
  UINT total = 0;
  // Opens the bridge as an outside user would: count the cards, find card 0, open it. The
  // programmer must then fail rather than close that other user's bridge.
  ASSERT_TRUE(bridge.GetCardNumber(&total));
  ASSERT_TRUE(bridge.Find(0));
  ASSERT_TRUE(bridge.Open());
  EXPECT_FALSE(programmer.ProgramDevice());
  EXPECT_EQ(nxsim::OpenDeviceCount(), 1u) << "someone else's bridge stays open";
  ASSERT_TRUE(bridge.Close());

  // The USERO failure and then the BAR 2 mapping failure must each be undone, and neither may get
  // far enough to clock TCK.
  bridge.failUserOutput = true;
  EXPECT_FALSE(programmer.ProgramDevice());
  ExpectCardReleased("after an open that failed at USERO");
  bridge.failUserOutput = false;
  bridge.failMap = true;
  EXPECT_FALSE(programmer.ProgramDevice());
  ExpectCardReleased("after an open that failed to map BAR 2");
  bridge.failMap = false;
  EXPECT_EQ(Chain().risingEdges, 0u);

  // Card 5 does not exist in the default configuration, so its Open fails. The fixture's
  // programmer must still run cleanly afterwards.
  CNx2200ioCpldConfig absent(5, &bridge);
  EXPECT_FALSE(absent.Open());
  EXPECT_TRUE(programmer.ProgramDevice()) << "the programmer still works afterwards";
}

TEST_F(CpldProgrammer, NoHardwareModeWritesNothing) {
  // In offline mode no request reaches the simulation and TDO reads 0, so the IDCODE check fails
  // with exit code 6.
  bridge.SetOfflineMode();
  programmer.SetFileName(Program("image.jbc", image));
  nxsim::ClearRequestLog();
  EXPECT_FALSE(programmer.ProgramDevice()) << "TDO reads 0: no IDCODE";
  EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitWrongIdcode);
  EXPECT_TRUE(nxsim::RequestLog().empty());
  EXPECT_EQ(Chain().risingEdges, 0u);
}

// ---- The parallel-port cable ----------------------------------------------------------

TEST_F(CpldProgrammer, CablePathWithoutADriverFailsBeforeAnyPin) {
  programmer.SetFileName(Program("image.jbc", image));
  nxsim::ClearRequestLog();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(programmer.ProgramAndShowResult());
  const std::string err = testing::internal::GetCapturedStderr();
  // The cable path opens the parallel-port device by name. With no driver, the two error messages
  // are compared byte for byte as they appear on stderr, before any pin is touched.
  EXPECT_EQ(err,
            "I/O error:  cannot open device \\\\.\\ALTLPT1\nCheck port number and device driver installation"
            "I/O error:  Cannot access ByteBlaster hardware\n");
  EXPECT_TRUE(nxsim::RequestLog().empty()) << "the bridge was never opened";
  EXPECT_EQ(Chain().risingEdges, 0u);
  EXPECT_FALSE(IsCableDriverOpen());
}

// A cable driver of the test's own in front of the simulated one.
class FakeCable {
 public:
  // The one handle the fake hands out, and only for the ALTLPT1 path. Control and Close route on
  // it, passing every other handle to the simulated backend.
  static constexpr nxplat::DeviceHandle kHandle = nxplat::DeviceHandle(1) << 40;

  // The static callbacks reach the instance through s_current, so only one FakeCable may be alive
  // at a time. The destructor clears both the backend and the pointer.
  FakeCable() {
    s_current = this;
    nxplat::SetDriverBackendForTest(&kBackend);
  }
  ~FakeCable() {
    nxplat::SetDriverBackendForTest(nullptr);
    s_current = nullptr;
  }

  uint32_t version = 2;
  uint32_t versionBytes = 4;
  bool failWrites = false;
  int opens = 0, closes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> portWrites;

 private:
  static const nxplat::DriverBackend* Sim() { return NxDriverBackendEntry(); }
  static nxplat::DeviceHandle Open(const char* path) {
    if (std::string(path) != "\\\\.\\ALTLPT1") return Sim()->open(path);
    ++s_current->opens;
    return kHandle;
  }
  static int Control(nxplat::DeviceHandle h, uint32_t code, void* record, uint32_t size, uint32_t* returned) {
    if (h != kHandle) return Sim()->control(h, code, record, size, returned);
    FakeCable& c = *s_current;
    *returned = 0;
    // The version query is answered even when failWrites is set. Four bytes are copied, but
    // versionBytes is what gets reported as returned, so a test can make the answer look short.
    if (code == kCableGetVersion) {
      std::memcpy(record, &c.version, 4);
      *returned = c.versionBytes;
      return 1;
    }
    if (c.failWrites) return 0;
    // A port write is accepted only with an 8-byte record, and is stored as its two 32-bit words.
    if (code == kCableWritePort && size == 8) {
      uint32_t v[2];
      std::memcpy(v, record, 8);
      c.portWrites.push_back({v[0], v[1]});
      return 1;
    }
    return 0;
  }
  static int Close(nxplat::DeviceHandle h) {
    if (h != kHandle) return Sim()->close(h);
    ++s_current->closes;
    return 1;
  }
  static inline FakeCable* s_current = nullptr;
  static constexpr nxplat::DriverBackend kBackend = {nxplat::kDriverBackendAbi, Open, Control, Close};
};

void RecordMessage(const char* text, const char*, void* context) {
  // context is the std::vector<std::string> that was handed to SetMessageHandler.
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST_F(CpldProgrammer, CablePathAroundARunWithAWorkingCable) {
  programmer.SetFileName(Program("image.jbc", image));
  FakeCable cable;
  std::vector<std::string> messages;
  nxplat::SetMessageHandler(RecordMessage, &messages);
  EXPECT_TRUE(programmer.ProgramAndShowResult());
  nxplat::SetMessageHandler(nullptr, nullptr);
  // The only message shown is the result line with exit code 0. The cable receives exactly two
  // port writes around the run, and the program still reaches the simulated chain.
  EXPECT_EQ(messages, std::vector<std::string>{"Result : 0"});
  EXPECT_EQ(cable.portWrites, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0x0C}, {2, 0x0E}}));
  EXPECT_EQ(cable.opens, 1);
  EXPECT_EQ(cable.closes, 1);
  EXPECT_FALSE(IsCableDriverOpen());
  EXPECT_EQ(Cells(), image);
  ExpectCardReleased("after the cable run");

  // A CRC mismatch still gives the cable back.
  std::vector<uint8_t> bad = cpldtest::IspProgram({image});
  // Flips one bit so the CRC check fails. The cable must still see its two writes and be closed.
  bad[100] ^= 1;
  programmer.SetFileName(Write("bad.jbc", bad));
  cable.portWrites.clear();
  EXPECT_FALSE(programmer.ProgramAndShowResult());
  EXPECT_EQ(cable.portWrites, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0x0C}, {2, 0x0E}}));
  EXPECT_FALSE(IsCableDriverOpen());
}

TEST_F(CpldProgrammer, CableDriversThatDoNotFit) {
  programmer.SetFileName(Program("image.jbc", image));
  FakeCable cable;
  struct Case {
    uint32_t version, versionBytes;
    bool failWrites;
    std::string err;
  };
  // The cases are a driver version of 3 against the expected 2, a version answer only 2 bytes
  // long, and a cable that refuses writes. In each case the handle is closed once and the bridge
  // gets no request.
  const Case cases[] = {
      {3, 4, false,
       "I/O error:  device driver \\\\.\\ALTLPT1 is not compatible\n(Driver version is 3, expected version 2.\n"
       "I/O error:  Cannot access ByteBlaster hardware\n"},
      {2, 2, false,
       "I/O error:  device driver \\\\.\\ALTLPT1 is not compatible.\n"
       "I/O error:  Cannot access ByteBlaster hardware\n"},
      {2, 4, true, "I/O error:  Cannot access ByteBlaster hardware\n"},
  };
  for (const Case& c : cases) {
    cable.version = c.version;
    cable.versionBytes = c.versionBytes;
    cable.failWrites = c.failWrites;
    // The close count is taken before each run, so every case must add exactly one close.
    const int closes = cable.closes;
    nxsim::ClearRequestLog();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(programmer.ProgramAndShowResult());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(cable.closes, closes + 1) << "the handle is closed";
    EXPECT_FALSE(IsCableDriverOpen());
    EXPECT_TRUE(nxsim::RequestLog().empty()) << "no pin touched";
  }
}

// An operation that ends early reports no value of its own, never the run before it:
// each earlier run below leaves values a run of its own (status and error address of a
// run cut short, the exit code of a failed verify) that must not show through.
TEST_F(CpldProgrammer, LastRunValuesAreClearedAtTheStartOfEveryOperation) {
  struct Earlier {
    const char* what;
    std::function<void()> run;
  };
  std::vector<uint32_t> changed = image;
  changed[3] ^= 1;
  const Earlier earlier[] = {
      {"a run cut short",
       [&] {
         programmer.SetFileName(Program("image.jbc", image));
         // A run limit of 1000 stops the interpreter early with kStatusBounds and a real error
         // address. The default limit is restored so that later runs can finish.
         programmer.SetRunLimit(1000);
         EXPECT_FALSE(programmer.ProgramDevice());
         programmer.SetRunLimit(C::kDefaultRunLimit);
         EXPECT_EQ(programmer.GetLastStatus(), C::kStatusBounds);
         EXPECT_GE(programmer.GetLastErrorAddress(), 0);
       }},
      {"a failed verify",
       [&] {
         programmer.SetFileName(Program("changed.jbc", changed));
         EXPECT_FALSE(programmer.VerifyDevice());
         EXPECT_EQ(programmer.GetLastExitCode(), cpldtest::kExitVerifyFailed);
       }},
  };
  struct Failing {
    const char* what;
    std::function<BOOL()> run;
  };
  const Failing failing[] = {
      {"cable path without a driver", [&] { return programmer.ProgramAndShowResult(); }},
      {"cable that refuses writes",
       [&] {
         // The fake lives only inside this call, so the test backend is cleared again before the
         // next case runs.
         FakeCable cable;
         cable.failWrites = true;
         return programmer.ProgramAndShowResult();
       }},
      {"pins that cannot be opened",
       [&] {
         // failMap is reset before returning, so the next earlier run can open the pins normally.
         bridge.failMap = true;
         const BOOL bResult = programmer.ProgramDevice();
         bridge.failMap = false;
         return bResult;
       }},
      {"a missing file",
       [&] {
         programmer.SetFileName((dir / "absent.jbc").string());
         return programmer.ReadDevice();
       }},
  };
  for (const Failing& f : failing) {
    for (const Earlier& e : earlier) {
      SCOPED_TRACE(std::string(f.what) + " after " + e.what);
      e.run();
      // A valid program is set before each failing run, so the only cause of failure is the one
      // that case introduces. The missing-file case overrides it with its own path.
      programmer.SetFileName(Program("image.jbc", image));
      testing::internal::CaptureStderr();
      EXPECT_FALSE(f.run());
      // stderr is captured and thrown away, because the cable cases print their I/O errors there.
      testing::internal::GetCapturedStderr();
      // All three values must read -1, meaning nothing from the earlier run survives into an
      // operation that ends early.
      EXPECT_EQ(programmer.GetLastStatus(), -1);
      EXPECT_EQ(programmer.GetLastExitCode(), -1);
      EXPECT_EQ(programmer.GetLastErrorAddress(), -1);
    }
  }
}

}  // namespace

// Board support routing: the sync source with its lock wait and fall-back, sources,
// outputs, relays; per card type, what is refused, what is stored in the EEPROM, which
// FPGA bits and chip registers change.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BoardSupportRules.h"
#include "ChipState.h"
#include "board_rig.h"
#include "nxplatform/kernel_objects.h"

using namespace boardtest;
namespace vi = nxsim::videoinput;

namespace {

// kUnchanged stands in the expected tables for a byte that must still read 0xFF. The chip
// constants are the 7-bit addresses that Writes, AddressesStarted, SelectedInput and the bus
// events carry.
constexpr int kUnchanged = -1;
constexpr uint8_t kTvp = 0x5C, kSaa = 0x46, kAdvA = 0x20, kAdvB = 0x21, kAdv7343 = 0x2B;

// Writes only yields START, write, write, STOP runs to this address, so a register reached by any
// longer or read transfer is not seen here. The answer is true as soon as one such run since the
// mark had reg as its first data byte.
bool WroteRegister(BoardRig& rig, uint8_t chip, uint8_t reg, uint64_t mark) {
  for (const auto& w : rig.Writes(chip, mark))
    if (w.first == reg) return true;
  return false;
}

// Sync path of the FPGA: B0 bit 4 and B1 bit 12.
std::string SyncPath(BoardRig& rig) {
  // The shift binds tighter than the mask, so each flag is a single bit. For example,
  // Control(0)=0x10 and Control(1)=0 give a=1 and b=0, which is "path0". Only a=0 with b=1 reaches
  // the final "path2".
  const bool a = rig.Control(0) >> 4 & 1, b = rig.Control(1) >> 12 & 1;
  return !a && !b ? "internal" : a && !b ? "path0" : a && b ? "path1" : "path2";
}

// A card whose FPGA passes its type's version gate. With bSettingsStored its EEPROM
// holds a stored sync code, so a Set writes its own bytes only (the first store on a
// card without settings is board_settings_test.cpp's).
BoardRig* OpenRig(std::unique_ptr<BoardRig>& holder, CardSetup setup, bool bSettingsStored = false) {
  // Every caller passes 0x050104, and only these two types are rebuilt with 0x0500FF. Other types
  // keep the version they were given.
  if (setup.cardType == 0x7310 || setup.cardType == 0x7330) setup.fpgaVersion = 0x0500FF;
  // The caller's holder owns the rig, so the returned pointer stays valid for the whole test.
  holder.reset(new BoardRig(setup));
  // Byte 57 is written before OpenFirst, so its RestoreSettings applies the stored code 128 with
  // saving off.
  if (bSettingsStored) holder->SetEepromByte(57, 128);
  // EXPECT rather than ASSERT: a failed open is reported, and the case still runs on whatever
  // state the card was left in.
  EXPECT_TRUE(holder->OpenFirst());
  return holder.get();
}

// ---- sync source -----------------------------------------------------------------------------

struct SyncCase {
  uint32_t type;
  UINT code;
  uint32_t signalMask;
  BOOL result;
  int stored;          // EEPROM byte 57 afterwards
  const char* path;    // FPGA sync path
  bool encoderMaster;  // the analog encoder was set to its own timing
  bool fellBack;       // the fall-back line was logged
};

class SyncTable : public FastClockTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTable, RefusalsWaitFallBackPathAndEncoder) {
  const SyncCase& c = GetParam();
  std::unique_ptr<BoardRig> holder;
  BoardRig& rig = *OpenRig(holder, {c.type, 0x050104, 0x20100, c.signalMask, false});
  // Only the text appended after this snapshot is searched, so lines logged by OpenFirst cannot
  // satisfy fellBack.
  const std::string before = rig.LogText();
  // The mark bounds the bus events to those caused by SetSyncMode alone.
  const uint64_t mark = rig.Mark();
  EXPECT_EQ(rig.board->SetSyncMode(c.code), c.result);
  // The rig is built with blankEeprom false. A kUnchanged row therefore requires byte 57 of the
  // factory image to read 0xFF both before and after.
  EXPECT_EQ(rig.EepromByte(57), c.stored == kUnchanged ? 0xFF : c.stored);
  // Refused rows carry an empty path, so the sync path is only compared when the code was
  // accepted.
  if (c.result) {
    EXPECT_EQ(SyncPath(rig), c.path);
  }
  // The card type picks the encoder and its timing register together: 0x2B with 0x84 on cards with
  // the ADV chips, and otherwise 0x46 with 0x62.
  const uint8_t encoder = BoardRules::HasAdvChips(c.type) ? kAdv7343 : kSaa;
  const uint8_t timingRegister = BoardRules::HasAdvChips(c.type) ? 0x84 : 0x62;
  EXPECT_EQ(WroteRegister(rig, encoder, timingRegister, mark), c.encoderMaster);
  char line[64];
  // The trailing space is part of the searched text. For code 0 the needle is "Nx4400 SetSyncMode
  // uimode=0 unlocked! ".
  std::snprintf(line, sizeof line, "Nx4400 SetSyncMode uimode=%u unlocked! ", c.code);
  EXPECT_EQ(rig.LogText().substr(before.size()).find(line) != std::string::npos, c.fellBack);
}

INSTANTIATE_TEST_SUITE_P(Codes, SyncTable,
                         ::testing::Values(
                             // refused before anything happens
                             SyncCase{0x7300, 16, 0xFF, FALSE, kUnchanged, "", false, false},
                             SyncCase{0x7310, 16, 0xFF, FALSE, kUnchanged, "", false, false},
                             SyncCase{0x7310, 35, 0xFF, FALSE, kUnchanged, "", false, false},
                             SyncCase{0x7330, 35, 0xFF, FALSE, kUnchanged, "", false, false},
                             // internal reference
                             SyncCase{0x7300, 128, 0xFF, TRUE, 128, "internal", true, false},
                             // composite reference, locked and not
                             SyncCase{0x7300, 0, 0xFF, TRUE, 0, "path0", false, false},
                             SyncCase{0x7300, 0, 0x00, TRUE, 128, "internal", true, true},
                             // genlock on a card without a group-1 decoder never locks
                             SyncCase{0x7340, 16, 0xFF, TRUE, 128, "internal", true, true},
                             // SDI: no wait
                             SyncCase{0x7300, 35, 0x00, TRUE, 35, "path2", false, false},
                             SyncCase{0x7320, 35, 0x00, TRUE, 35, "path2", true, false},
                             // a code in no list: internal path, the encoders told external
                             SyncCase{0x7300, 5, 0xFF, TRUE, 5, "internal", false, false},
                             // genlock on the two-decoder card; its encoder always keeps its own timing
                             SyncCase{0x7320, 16, 0xFF, TRUE, 16, "path1", true, false}),
                         [](const ::testing::TestParamInfo<SyncCase>& i) {
                           // Type, code and mask together keep the names unique: the two 0x7300
                           // code 0 rows differ only in Signal00 and SignalFF.
                           char name[64];
                           std::snprintf(name, sizeof name, "Type%x_Code%u_Signal%02x", i.param.type, i.param.code,
                                         i.param.signalMask);
                           return std::string(name);
                         });

TEST_F(FastClockTest, SyncLockAfterADelayReturnsEarly) {
  // All signal groups start absent. SetSignalMaskAfter makes them present 250 ms of SDK time
  // later, and the next register access applies the change in Bind.
  BoardRig rig({0x7300, 0x050104, 0x20100, 0x00, false});
  ASSERT_TRUE(rig.OpenFirst());
  rig.SetSignalMaskAfter(0xFF, 250);
  const uint64_t mark = rig.Mark();
  // NowMs runs on the same sped-up clock as the waits, so the elapsed time can be compared with
  // the 250 and 500 ms figures.
  const uint64_t start = nxplat::NowMs();
  EXPECT_TRUE(rig.board->SetSyncMode(0));
  const uint64_t elapsed = nxplat::NowMs() - start;
  EXPECT_EQ(rig.EepromByte(57), 0);
  EXPECT_EQ(SyncPath(rig), "path0");
  // The lock came at 250 ms, then the group-0 decoder's settling pause of 500 ms; the
  // polls stopped there, short of the 500 a missing lock takes.
  EXPECT_GE(elapsed, 250u + 500u);
  // Writes treats a START with data 0 as a register write, so STARTs to the group-0 decoder with
  // data 1 are counted as its status polls.
  int statusReads = 0;
  for (const auto& e : rig.Events(mark))
    if (e.kind == nxsim::kBusStart && e.address == kTvp && e.data == 1) ++statusReads;
  EXPECT_GE(statusReads, 1);
  // A count below 500 shows that polling ended once the lock came, rather than running on to the
  // full wait.
  EXPECT_LT(statusReads, 500);
}

TEST_F(FastClockTest, SyncStoresNothingWhileSavingIsOff) {
  // On this type, code 16 never locks (see the table), so the second set ends on the internal
  // path.
  BoardRig rig({0x7340, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  ASSERT_TRUE(rig.board->SetSyncMode(35));
  ASSERT_EQ(rig.EepromByte(57), 35);
  rig.board->SetSaveSettings(FALSE);
  EXPECT_TRUE(rig.board->SetSyncMode(16));  // falls back to 128 on the hardware
  // Byte 57 still holds 35 with saving off: neither the requested 16 nor the fall-back 128 was
  // stored.
  EXPECT_EQ(rig.EepromByte(57), 35);
  EXPECT_EQ(SyncPath(rig), "internal");
}

// ---- sources -------------------------------------------------------------------------------------

enum class Op { VideoSource, AudioSource, VideoOutput, AudioOutput };

const char* OpName(Op op) {
  // The array is indexed by the enum's underlying value, so its order must follow Op.
  static const char* kOps[] = {"VideoSource", "AudioSource", "VideoOutput", "AudioOutput"};
  return kOps[int(op)];
}

struct RouteCase {
  uint32_t type;
  Op op;
  UINT channel, code;
  BOOL result;
  // Only the listed bytes are checked; other EEPROM bytes may change without failing the case.
  std::vector<std::pair<uint8_t, int>> eeprom;  // bytes and their values afterwards (kUnchanged: still blank)
  // 0 is never one of the chip addresses used here, so it can safely mean "no chip to check".
  uint8_t decoder;                              // chip whose selected input is checked (0: none)
  int input;
};

class RouteTable : public FastClockTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTable, ResultStoredBytesAndChips) {
  const RouteCase& c = GetParam();
  std::unique_ptr<BoardRig> holder;
  BoardRig& rig = *OpenRig(holder, {c.type, 0x050104, 0x20100, 0xFF, false}, true);
  // result starts at FALSE, so an Op with no case would simply fail.
  BOOL result = FALSE;
  switch (c.op) {
    case Op::VideoSource: result = rig.board->SetVideoSource(c.channel, c.code); break;
    case Op::AudioSource: result = rig.board->SetAudioSource(c.channel, c.code); break;
    case Op::VideoOutput: result = rig.board->SetVideoOutput(c.channel, c.code); break;
    case Op::AudioOutput: result = rig.board->SetAudioOutput(c.channel, c.code); break;
  }
  EXPECT_EQ(result, c.result);
  // For example, {58, kUnchanged} passes only if byte 58 still reads 0xFF.
  for (const auto& [address, value] : c.eeprom)
    EXPECT_EQ(rig.EepromByte(address), value == kUnchanged ? 0xFF : value) << "byte " << int(address);
  if (c.decoder) {
    EXPECT_EQ(rig.SelectedInput(c.decoder), c.input);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RouteTable,
    ::testing::Values(RouteCase{0x7300, Op::VideoSource, 0, 1, TRUE, {{58, 1}}, kTvp, vi::kSvideo},
                      RouteCase{0x7300, Op::VideoSource, 0, 2, TRUE, {{58, 2}}, kTvp, vi::kComponent},
                      RouteCase{0x7300, Op::VideoSource, 1, 35, TRUE, {{208, 35}, {58, kUnchanged}}, 0, 0},
                      // no decoder in group 1, an unknown code: refused and not stored
                      RouteCase{0x7300, Op::VideoSource, 0, 16, FALSE, {{58, kUnchanged}}, 0, 0},
                      RouteCase{0x7300, Op::VideoSource, 0, 11, FALSE, {{58, kUnchanged}}, 0, 0},
                      RouteCase{0x7300, Op::VideoSource, 4, 0, FALSE, {{58, kUnchanged}}, 0, 0},
                      // sub-code 4 and bit 31 store without switching
                      RouteCase{0x7300, Op::VideoSource, 0, 20, TRUE, {{58, 20}}, kTvp, vi::kCvbs},
                      RouteCase{0x7300, Op::VideoSource, 0, 0x80000001u, TRUE, {{58, 1}}, kTvp, vi::kCvbs},
                      RouteCase{0x7300, Op::VideoSource, 0, 0x8000000Bu, FALSE, {{58, kUnchanged}}, 0, 0},
                      RouteCase{0x7310, Op::VideoSource, 0, 35, FALSE, {{58, kUnchanged}}, 0, 0},
                      RouteCase{0x7340, Op::VideoSource, 0, 0, FALSE, {{58, kUnchanged}}, 0, 0},
                      RouteCase{0x7340, Op::VideoSource, 0, 35, TRUE, {{58, 35}}, 0, 0},
                      RouteCase{0x7320, Op::VideoSource, 0, 17, TRUE, {{58, 17}}, kAdvB, vi::kSvideo},
                      // sub-code 5 of group 1 switches decoder 0
                      RouteCase{0x7320, Op::VideoSource, 1, 21, TRUE, {{208, 21}}, kAdvA, vi::kCvbs},
                      RouteCase{0x7300, Op::AudioSource, 0, 0, TRUE, {{89, 0}}, 0, 0},
                      RouteCase{0x7300, Op::AudioSource, 1, 16, TRUE, {{213, 16}}, 0, 0},
                      RouteCase{0x7300, Op::AudioSource, 0, 17, FALSE, {{89, kUnchanged}}, 0, 0},
                      RouteCase{0x7300, Op::AudioSource, 0, 32, FALSE, {{89, kUnchanged}}, 0, 0},
                      RouteCase{0x7310, Op::AudioSource, 0, 16, FALSE, {{89, kUnchanged}}, 0, 0},
                      RouteCase{0x7340, Op::AudioSource, 0, 0, FALSE, {{89, kUnchanged}}, 0, 0},
                      RouteCase{0x7320, Op::AudioSource, 0, 17, TRUE, {{89, 17}}, 0, 0},
                      RouteCase{0x7300, Op::VideoOutput, 0, 17, TRUE, {{91, 17}, {210, 0}}, 0, 0},
                      RouteCase{0x7300, Op::VideoOutput, 1, 33, TRUE, {{92, 33}, {211, 1}}, 0, 0},
                      // group 0 has no encoder; sub-codes 4-6 would use it
                      RouteCase{0x7300, Op::VideoOutput, 0, 0, FALSE, {{90, kUnchanged}}, 0, 0},
                      RouteCase{0x7300, Op::VideoOutput, 0, 20, FALSE, {{91, kUnchanged}}, 0, 0},
                      RouteCase{0x7320, Op::VideoOutput, 0, 38, FALSE, {{92, kUnchanged}}, 0, 0},
                      RouteCase{0x7320, Op::VideoOutput, 0, 16, TRUE, {{91, 16}, {210, 0}}, 0, 0},
                      RouteCase{0x7300, Op::AudioOutput, 0, 1, TRUE, {{214, 1}, {218, 0}}, 0, 0},
                      RouteCase{0x7300, Op::AudioOutput, 0, 33, FALSE, {{216, kUnchanged}}, 0, 0}),
    [](const ::testing::TestParamInfo<RouteCase>& i) {
      // The code is printed in hex, so the bit-31 row is named
      // VideoSource_Type7300_Ch0_Code80000001 and code 11 ends in Codeb.
      char name[80];
      std::snprintf(name, sizeof name, "%s_Type%x_Ch%u_Code%x", OpName(i.param.op), i.param.type, i.param.channel,
                    i.param.code);
      return std::string(name);
    });

// The values are read back from the FPGA state's control word, so a setter that only stored its
// code without writing the register would fail here.
TEST_F(FastClockTest, SourceSetsTheFpgaPaths) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  ASSERT_TRUE(rig.board->SetVideoSource(0, 35));
  // Bits 14-15 of control word 1 hold the video path, so 35 drives both bits high.
  EXPECT_EQ(rig.Control(1) >> 14 & 3, 3u);  // path 2 on this card's wiring
  ASSERT_TRUE(rig.board->SetVideoSource(0, 0));
  EXPECT_EQ(rig.Control(1) >> 14 & 3, 0u);
  ASSERT_TRUE(rig.board->SetAudioSource(0, 16));
  // Bit 16 of control word 1 follows the audio source: code 16 sets it and code 0 clears it.
  EXPECT_EQ(rig.Control(1) >> 16 & 1, 1u);
  ASSERT_TRUE(rig.board->SetAudioSource(0, 0));
  EXPECT_EQ(rig.Control(1) >> 16 & 1, 0u);
}

TEST_F(FastClockTest, InputStatusByCode) {
  // Signal mask 0x01 leaves only group 0 with signals. The input mask then narrows that group to
  // its CVBS input alone.
  BoardRig rig({0x7300, 0x050104, 0x20100, 0x01, false});
  ASSERT_TRUE(rig.OpenFirst());
  rig.SetInputMask(1u << vi::kCvbs);
  // 7 is neither TRUE nor FALSE, so a getter that returns success without writing locked is
  // caught.
  BOOL locked = 7;
  EXPECT_TRUE(rig.board->GetVideoInputStatus(0, &locked));
  EXPECT_EQ(locked, TRUE);
  ASSERT_TRUE(rig.board->SetVideoSource(0, 1));
  // Code 1 is routed to the decoder but is not in the input mask, so its status reads unlocked
  // even though group 0 has signal.
  EXPECT_TRUE(rig.board->GetVideoInputStatus(1, &locked));
  EXPECT_EQ(locked, FALSE);
  rig.SetSdiLocked(true);
  // The status for code 35 follows the SDI lock set on the FPGA model, not the signal masks.
  EXPECT_TRUE(rig.board->GetVideoInputStatus(35, &locked));
  EXPECT_EQ(locked, TRUE);
  rig.SetSdiLocked(false);
  EXPECT_TRUE(rig.board->GetVideoInputStatus(35, &locked));
  EXPECT_EQ(locked, FALSE);
  // Each of these codes must be refused. The refusal of a null output pointer is checked
  // separately below.
  for (UINT code : {4u, 16u, 36u, 200u}) EXPECT_FALSE(rig.board->GetVideoInputStatus(code, &locked)) << code;
  EXPECT_FALSE(rig.board->GetVideoInputStatus(0, nullptr));
}

TEST_F(FastClockTest, RelaysAreRememberedNotStored) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  // The commit counter is snapshotted so that any EEPROM write made by a relay setter would show
  // up in the final compare.
  const uint64_t commits = rig.EepromCommits();
  EXPECT_TRUE(rig.board->SetVideoRelayMode(0, 1));
  // Relay 0 of the video relays is bit 20 of control word 1.
  EXPECT_EQ(rig.Control(1) >> 20 & 1, 1u);
  EXPECT_TRUE(rig.board->SetVideoRelayMode(2, 1));  // no relay 2 on this card; still remembered
  UINT mode = 0;
  EXPECT_TRUE(rig.board->GetVideoRelayMode(2, &mode));
  EXPECT_EQ(mode, 1u);
  // Channel 4 is refused by both set and get. Mode 2 is refused for the audio relay.
  EXPECT_FALSE(rig.board->SetVideoRelayMode(4, 1));
  EXPECT_FALSE(rig.board->SetAudioRelayMode(0, 2));
  EXPECT_FALSE(rig.board->GetVideoRelayMode(4, &mode));
  EXPECT_EQ(rig.EepromCommits(), commits);
}

// Two setters of the video standard at once, saving off: the first (NTSC) stops
// between its store (none here) and its programming while the second (PAL) is set
// going. The first holds the card's I2C bus there, so the second's store and programming
// both come after the first's, and the word in force is the FPGA's standard.
TEST_F(FastClockTest, VideoModeSettersAtOnceLeaveTheWordAsTheFpgaRuns) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  rig.board->SetSaveSettings(FALSE);
  std::mutex m;
  std::condition_variable cv;
  int stops = 0;
  bool firstStopped = false, secondGoing = false, release = false;
  // The hook blocks only on its first call, the first setter's. stops++ sees 0 there, and every
  // later call returns at once.
  HardwareTestAccess::SettingPause(*rig.board) = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (stops++ > 0) return;
    firstStopped = true;
    cv.notify_all();
    // cv.wait gives up m while it sleeps, so the main thread and the second setter can take the
    // lock.
    cv.wait(lock, [&] { return release; });
  };
  std::thread first([&] { rig.board->SetVideoMode(FALSE); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return firstStopped; });
  }
  const nxplat::Handle busMutex = rig.globals.GetIicMasterMutex0();
  // A zero timeout probes the bus mutex without blocking. If the probe wins the mutex, it is
  // released at once so the setters are not held up, and the expectation below then fails.
  const nxplat::WaitResult probe = nxplat::WaitOn(busMutex, 0);
  if (probe != nxplat::WaitResult::TimedOut) nxplat::ReleaseNamedMutex(busMutex);
  EXPECT_EQ(probe, nxplat::WaitResult::TimedOut) << "the stopped setter holds the I2C bus";
  std::thread second([&] {
    {
      std::lock_guard<std::mutex> lock(m);
      // secondGoing is set before the second setter starts, so the release that follows only
      // ensures the second thread was started first.
      secondGoing = true;
    }
    cv.notify_all();
    rig.board->SetVideoMode(TRUE);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return secondGoing; });
    release = true;
  }
  cv.notify_all();
  first.join();
  second.join();
  // Two stops show that the pause hook ran once for each setter.
  EXPECT_EQ(stops, 2);
  // Bit 12 of control word 0 is the standard; 0 here means PAL.
  EXPECT_EQ(rig.Control(0) >> 12 & 1, 0u) << "the FPGA runs PAL, the later setter's standard";
  EXPECT_EQ(rig.board->IsPalInForce(), TRUE);
}

// ---- picture controls, phases, key ----------------------------------------------------------------

enum class Pic { Contrast, Brightness, Hue, Saturation, SubSaturation1 };

const char* PicName(Pic p) {
  // As with OpName, the order must follow the Pic enum.
  static const char* kNames[] = {"Contrast", "Brightness", "Hue", "Saturation", "SubSaturation1"};
  return kNames[int(p)];
}

struct PictureCase {
  uint32_t type;
  Pic control;
  UINT channel, value;
  // -1 means the whole EEPROM image must be byte-for-byte unchanged.
  int storedAt;  // EEPROM byte that holds it (-1: none changes)
  uint8_t chip;  // decoder that must have been written (0: none)
};

class PictureTable : public FastClockTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTable, ChipAndStore) {
  const PictureCase& c = GetParam();
  std::unique_ptr<BoardRig> holder;
  BoardRig& rig = *OpenRig(holder, {c.type, 0x050104, 0x20100, 0xFF, false}, true);
  // Comparing the full image, not just one byte, shows that the setter stored no other byte.
  const std::vector<uint8_t> before = rig.Eeprom();
  const uint64_t mark = rig.Mark();
  BOOL result = FALSE;
  switch (c.control) {
    case Pic::Contrast: result = rig.board->SetVideoInputContrast(c.channel, c.value); break;
    case Pic::Brightness: result = rig.board->SetVideoInputBrightness(c.channel, c.value); break;
    case Pic::Hue: result = rig.board->SetVideoInputHue(c.channel, c.value); break;
    case Pic::Saturation: result = rig.board->SetVideoInputSaturation(c.channel, c.value); break;
    case Pic::SubSaturation1: result = rig.board->SetVideoInputSubSaturation(c.channel, 1, c.value); break;
  }
  EXPECT_TRUE(result);
  std::vector<uint8_t> expected = before;
  // The value is truncated to a byte; every value in the table is below 256.
  if (c.storedAt >= 0) expected[c.storedAt] = uint8_t(c.value);
  EXPECT_EQ(rig.Eeprom(), expected);
  // AddressesStarted leaves out address 0x50, so the EEPROM store's own traffic is not counted as
  // a chip write.
  const auto addresses = rig.AddressesStarted(mark);
  if (c.chip) {
    // Exactly one decoder is expected on the bus, so programming any second chip fails the case.
    EXPECT_EQ(addresses, std::vector<uint8_t>{c.chip});
  } else {
    EXPECT_TRUE(addresses.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Controls, PictureTable,
                         ::testing::Values(PictureCase{0x7300, Pic::Contrast, 0, 50, 67, kTvp},
                                           PictureCase{0x7300, Pic::Brightness, 0, 60, 66, kTvp},
                                           PictureCase{0x7300, Pic::Hue, 0, 70, 69, kTvp},
                                           PictureCase{0x7300, Pic::Saturation, 0, 80, 68, kTvp},
                                           // no decoder 1: nothing set, nothing stored, success
                                           PictureCase{0x7300, Pic::Contrast, 1, 50, -1, 0},
                                           // the SDI decoder needs no bus but its value is kept
                                           PictureCase{0x7300, Pic::Contrast, 2, 50, 181, 0},
                                           // beyond the decoders: no chip, and no byte for it
                                           PictureCase{0x7300, Pic::Contrast, 5, 50, -1, 0},
                                           PictureCase{0x7320, Pic::Contrast, 1, 90, 177, kAdvB},
                                           PictureCase{0x7320, Pic::Hue, 1, 91, 179, kAdvB},
                                           PictureCase{0x7320, Pic::SubSaturation1, 0, 92, 192, kAdvA}),
                         [](const ::testing::TestParamInfo<PictureCase>& i) {
                           char name[64];
                           std::snprintf(name, sizeof name, "%s_Type%x_Ch%u", PicName(i.param.control), i.param.type,
                                         i.param.channel);
                           return std::string(name);
                         });

TEST_F(FastClockTest, SubSaturationSelectorBeyondOneFailsOnlyWhenSaving) {
  BoardRig rig({0x7320, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  // While saving is on, selector 2 is refused. With saving off, the same call is accepted, yet the
  // getter still refuses selector 2.
  EXPECT_FALSE(rig.board->SetVideoInputSubSaturation(0, 2, 50));
  rig.board->SetSaveSettings(FALSE);
  EXPECT_TRUE(rig.board->SetVideoInputSubSaturation(0, 2, 50));
  UINT v = 0;
  EXPECT_FALSE(rig.board->GetVideoInputSubSaturation(0, 2, &v));
}

TEST_F(FastClockTest, PhasesKeyDelayAndKeyMode) {
  BoardRig rig({0x7300, 0x050104, 0x20100, 0xFF, false});
  ASSERT_TRUE(rig.OpenFirst());
  EXPECT_TRUE(rig.board->SetLinePhase(77));
  EXPECT_TRUE(rig.board->SetFieldPhase(140));
  EXPECT_TRUE(rig.board->SetKeyDelay(99));
  EXPECT_TRUE(rig.board->SetKeyMode(TRUE));
  EXPECT_TRUE(rig.board->SetSubcarrierPhase(40));  // no encoder 0: only stored
  // Registers 0x24, 0x2C and 0x30 hold the line phase, field phase and key delay just as given;
  // key mode is bit 3 of control word 0.
  EXPECT_EQ(rig.Reg(0x24), 77u);
  EXPECT_EQ(rig.Reg(0x2C), 140u);
  EXPECT_EQ(rig.Reg(0x30), 99u);
  EXPECT_EQ(rig.Control(0) >> 3 & 1, 1u);
  // Bytes 61 to 65 hold the subcarrier phase, line phase, field phase, key delay and key mode,
  // with TRUE stored as 1.
  const auto e = rig.Eeprom();
  EXPECT_EQ(e[61], 40);
  EXPECT_EQ(e[62], 77);
  EXPECT_EQ(e[63], 140);
  EXPECT_EQ(e[64], 99);
  EXPECT_EQ(e[65], 1);
  UINT v = 0;
  // The field phase reads back as 140, the value set above and found in register 0x2C and byte 63.
  EXPECT_TRUE(rig.board->GetFieldPhase(&v));
  EXPECT_EQ(v, 140u);
  EXPECT_TRUE(rig.board->SetKeyMode(FALSE));
  EXPECT_EQ(rig.Control(0) >> 3 & 1, 0u);
}

}  // namespace

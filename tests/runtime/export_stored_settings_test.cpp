// The stored settings through the exports on a card whose EEPROM holds no setting yet:
// each Set reads back what it stored, 255 included, and changes no other Get, in this
// process, in another one, and after the last close and the next first open, which
// puts the stored values on the card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ChipsModel.h"
#include "export_card_rig.h"

using namespace cardtest;

namespace {

// Every Get of a stored setting, in one order.
enum GetIndex : size_t {
  // The enumerators index both kGets and every Settings vector, so the order here, the lambdas in
  // kGets and the values in kFactory must stay aligned entry for entry.
  kMode,
  kSync,
  kVideoSource,
  kAudioSource,
  kContrast,
  kBrightness,
  kHue,
  kSaturation,
  kSubSaturation0,
  kSubSaturation1,
  kLinePhase,
  kFieldPhase,
  kSubcarrierPhase,
  kKeyDelay,
  // kGetCount is 14 and sizes kGets; kFactory must hold the same number of values, or comparisons
  // with ReadSettings() fail on length.
  kGetCount
};

// Every Get addresses card 0; the two sub-saturation entries differ only in their middle argument,
// 0 and 1.
const std::function<BOOL(UINT*)> kGets[kGetCount] = {
    [](UINT* v) { return Corvane_Nx4kio_GetVideoMode(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetSyncSource(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoSource(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetAudioSource(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputContrast(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputBrightness(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputHue(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputSaturation(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputSubSaturation(v, 0, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetVideoInputSubSaturation(v, 1, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetLinePhase(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetFieldPhase(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetSubcarrierPhase(v, 0); },
    [](UINT* v) { return Corvane_Nx4kio_GetKeyDelay(v, 0); },
};

using Settings = std::vector<UINT>;

// The factory settings as the Gets report them.
const Settings kFactory = {NX4K_VIDEO_MODE_PAL,
                           NX4K_SYNC_INTERNAL,
                           NX4K_VIDEO_SOURCE_CVBS,
                           NX4K_AUDIO_SOURCE_RCA,
                           128,
                           128,
                           128,
                           128,
                           128,
                           128,
                           0,
                           132,
                           0,
                           128};

// What every Get reports; a Get that fails reports 0xDEAD.
Settings ReadSettings() {
  // Produces one value per Get in GetIndex order, so the result compares directly with kFactory or
  // an expected vector.
  Settings values;
  for (const auto& get : kGets) {
    // Prefilled so a Get that reports success without writing shows up as 0xEEEE rather than as an
    // uninitialised value.
    UINT v = 0xEEEE;
    // Only a return of exactly 1 counts as success; any other result records 0xDEAD, which no
    // setting in these cases reports.
    values.push_back(get(&v) == 1 ? v : 0xDEADu);
  }
  return values;
}

// Puts a space before each value, so "GETS" plus {1, 128} becomes "GETS 1 128", which Parse reads
// back.
std::string Format(const Settings& values) {
  std::string text;
  for (UINT v : values) text += " " + std::to_string(v);
  return text;
}

// Drops the first word, the tag, then reads unsigned numbers until the stream fails; "GETS open
// failed" thus yields an empty vector, which never equals 14 expected values.
Settings Parse(const std::string& line) {
  std::istringstream in(line);
  std::string tag;
  in >> tag;
  Settings values;
  for (UINT v = 0; in >> v;) values.push_back(v);
  return values;
}

// Another client (this program again): opens card 0, says "GETS" with every Get and
// closes it.
TEST(StoredSettingsChild, Main) {
  // Skipped in an ordinary run; it does its work only when the parent test starts it with
  // NX_STORED_SETTINGS_CHILD set.
  if (!std::getenv("NX_STORED_SETTINGS_CHILD")) GTEST_SKIP() << "a client process of the stored-settings tests";
  if (Corvane_Nx4kio_OpenCard(0) != 1) {
    // Still begins with GETS so the parent's Expect("GETS") receives a line, and the comparison
    // fails on the empty Parse result.
    std::cout << "GETS open failed" << std::endl;
    return;
  }
  std::cout << "GETS" << Format(ReadSettings()) << std::endl;
  // Opened while the parent still holds card 0 open, and closed again before the process ends.
  Corvane_Nx4kio_CloseCard(0);
}

// One parameter: its name, the Set to run on card 0 and the Gets it overrides on top of kFactory;
// empty reads mean the Set must leave every Get at its factory value.
struct StoredSet {
  const char* what;
  std::function<BOOL()> set;
  std::vector<std::pair<GetIndex, UINT>> reads;  // the Gets it changes, and to what
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const StoredSet& s, std::ostream* os) { *os << s.what; }

class FreshCardSettings : public ::testing::TestWithParam<StoredSet> {
 protected:
  void SetUp() override {
    ClockSpeed("20");
    // Simulates a single card, so only card 0 exists.
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    // A card whose EEPROM holds its board information and no setting.
    nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::SeedCardEepromFactory(ctx); });
  }
  // Runs even after a failed assertion, so no case leaves card 0 open for the next one.
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }
};

// The FPGA registers and the decoder control that the first open programs from the
// stored settings.
struct Applied {
  uint32_t linePhase, fieldPhase, keyDelay, ntsc, contrast;
  // Defaulted equality compares all five fields, which is what EXPECT_EQ in the test relies on.
  bool operator==(const Applied&) const = default;
};

Applied ReadApplied() {
  // The field order maps registers 0x24, 0x2C and 0x30 to the phases and key delay; since >> binds
  // tighter than &, the NTSC flag is bit 12 of register 0x10, so 0x1000 gives 1. Contrast is
  // filled below.
  Applied a{FpgaRegister(0x24), FpgaRegister(0x2C), FpgaRegister(0x30), FpgaRegister(0x10) >> 12 & 1, 0};
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    // The contrast comes from decoder 0's controls in card 0's simulated chips.
    a.contrast = uint32_t(nxsim::DecoderOutputOf(nxsim::Chips(ctx), 0).controls.contrast);
  });
  return a;
}

std::ostream& operator<<(std::ostream& os, const Applied& a) {
  return os << "line phase " << a.linePhase << ", field phase " << a.fieldPhase << ", key delay " << a.keyDelay
            << ", NTSC " << a.ntsc << ", contrast " << a.contrast;
}

TEST_P(FreshCardSettings, ASetChangesNoOtherGetHereElsewhereOrAfterReopen) {
  const StoredSet& c = GetParam();
  Settings expected = kFactory;
  // For Saturation255, expected becomes kFactory with kSaturation and kSubSaturation0 set to 255
  // and every other entry unchanged.
  for (const auto& [get, value] : c.reads) expected[get] = value;
  // ntsc is 1 only when the expected mode is NTSC, so only VideoModeNtsc expects 1, because the
  // factory mode is PAL.
  const Applied applied{expected[kLinePhase], expected[kFieldPhase], expected[kKeyDelay],
                        expected[kMode] == NX4K_VIDEO_MODE_NTSC ? 1u : 0u, expected[kContrast]};

  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  // Guards the premise: without a factory start, the per-case overrides would not describe the
  // Set's effect.
  ASSERT_EQ(ReadSettings(), kFactory) << "a fresh card reports the factory settings";
  ASSERT_EQ(c.set(), 1);
  EXPECT_EQ(ReadSettings(), expected) << "in this process";

  // Runs this same program again, limited to StoredSettingsChild.Main and with its environment
  // flag, while this process keeps card 0 open.
  nxtest::ChildProcess other = nxtest::ChildProcess::ThisProgram(
      "StoredSettingsChild.Main", {"NX_STORED_SETTINGS_CHILD=1"}, nxtest::ChildProcess::kOutput);
  const std::string line = other.Expect("GETS");
  EXPECT_EQ(Parse(line), expected) << "in another process: " << line;
  EXPECT_EQ(other.Wait(), 0);

  // The close must be the last one, so the following open can be a first open.
  ASSERT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
  const uint64_t bringUps = ReadCardLife().bringUps;
  ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  // The bring-up counter rising by exactly one shows that the reopen brought the card up again,
  // which is when stored values are written to the card.
  ASSERT_EQ(ReadCardLife().bringUps, bringUps + 1) << "the next open is the first in the system";
  EXPECT_EQ(ReadSettings(), expected) << "after the last close and the next first open";
  // The registers and decoder contrast must carry the expected values, not just the Gets.
  EXPECT_EQ(ReadApplied(), applied);
}

// Cases with empty reads (SyncInternal, KeyDelayFactory, RestoreDefault) store values equal to the
// factory ones on a fresh card, so every Get and register must stay at factory.
const StoredSet kStoredSets[] = {
    {"SyncInternal", [] { return Corvane_Nx4kio_SetSyncSource(NX4K_SYNC_INTERNAL, 0); }, {}},
    {"SyncSdi", [] { return Corvane_Nx4kio_SetSyncSource(NX4K_SYNC_SDI, 0); }, {{kSync, NX4K_SYNC_SDI}}},
    {"VideoModeNtsc",
     [] { return Corvane_Nx4kio_SetVideoMode(NX4K_VIDEO_MODE_NTSC, 0); },
     {{kMode, NX4K_VIDEO_MODE_NTSC}}},
    {"VideoSource",
     [] { return Corvane_Nx4kio_SetVideoSource(NX4K_VIDEO_SOURCE_SVIDEO, 0); },
     {{kVideoSource, NX4K_VIDEO_SOURCE_SVIDEO}}},
    {"AudioSource",
     [] { return Corvane_Nx4kio_SetAudioSource(NX4K_AUDIO_SOURCE_XLR, 0); },
     {{kAudioSource, NX4K_AUDIO_SOURCE_XLR}}},
    {"Contrast255", [] { return Corvane_Nx4kio_SetVideoInputContrast(255, 0); }, {{kContrast, 255}}},
    {"Brightness", [] { return Corvane_Nx4kio_SetVideoInputBrightness(200, 0); }, {{kBrightness, 200}}},
    {"Hue255", [] { return Corvane_Nx4kio_SetVideoInputHue(255, 0); }, {{kHue, 255}}},
    // Saturation and the first sub-saturation share their byte.
    {"Saturation255",
     [] { return Corvane_Nx4kio_SetVideoInputSaturation(255, 0); },
     {{kSaturation, 255}, {kSubSaturation0, 255}}},
    {"SubSaturation0",
     [] { return Corvane_Nx4kio_SetVideoInputSubSaturation(60, 0, 0); },
     {{kSaturation, 60}, {kSubSaturation0, 60}}},
    {"SubSaturation1At255",
     [] { return Corvane_Nx4kio_SetVideoInputSubSaturation(255, 1, 0); },
     {{kSubSaturation1, 255}}},
    {"LinePhase255", [] { return Corvane_Nx4kio_SetLinePhase(255, 0); }, {{kLinePhase, 255}}},
    {"FieldPhase255", [] { return Corvane_Nx4kio_SetFieldPhase(255, 0); }, {{kFieldPhase, 255}}},
    {"SubcarrierPhase255", [] { return Corvane_Nx4kio_SetSubcarrierPhase(255, 0); }, {{kSubcarrierPhase, 255}}},
    {"KeyDelay255", [] { return Corvane_Nx4kio_SetKeyDelay(255, 0); }, {{kKeyDelay, 255}}},
    {"KeyDelayFactory", [] { return Corvane_Nx4kio_SetKeyDelay(128, 0); }, {}},
    {"RestoreDefault", [] { return Corvane_Nx4kio_RestoreDefault(0); }, {}},
};

// Each test is named after the case's what, which must therefore be unique and consist only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryStoredSet, FreshCardSettings, ::testing::ValuesIn(kStoredSets),
                         [](const ::testing::TestParamInfo<StoredSet>& i) { return std::string(i.param.what); });

}  // namespace

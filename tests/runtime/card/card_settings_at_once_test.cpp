// Two client processes setting one setting of card 0 at once, through the exports (where
// saving is always on): the first stops inside its Set between the EEPROM store and the
// card's programming, the second starts its Set of another value meanwhile. Afterwards
// the stored value, the one in force, the FPGA's and the chips' are all the second's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nxplatform/kernel_objects.h>

#include "BoardSupport.h"
#include "Card.h"
#include "CardHardware.h"
#include "CardTable.h"
#include "ChipRegisterTables.h"
#include "GlobalVars.h"
#include "Nx4400io.h"
#include "SdkApi.h"
#include "card_sim.h"
#include "child_process.h"
#include "hardware_test_access.h"

using namespace cardtest;

namespace {

constexpr const char* kRoleVariable = "NX_SETTING_AT_ONCE_CHILD";

BOOL OnApi(const std::function<BOOL(CNx4400ioSdkApi&)>& call) {
  CCardRef card(0);
  return card && call(*(*card).GetSdkApi());
}

// A settings Set of card 0 as a client makes it: its export, or the API object's call
// where no export reaches the Set.
struct Setter {
  const char* name;
  BOOL (*set)(UINT uiValue);
};

const Setter kSetters[] = {
    {"video-mode", [](UINT v) { return Corvane_Nx4kio_SetVideoMode(v, 0); }},
    {"sync-source", [](UINT v) { return Corvane_Nx4kio_SetSyncSource(v, 0); }},
    {"video-source", [](UINT v) { return Corvane_Nx4kio_SetVideoSource(v, 0); }},
    {"audio-source", [](UINT v) { return Corvane_Nx4kio_SetAudioSource(v, 0); }},
    {"contrast", [](UINT v) { return Corvane_Nx4kio_SetVideoInputContrast(v, 0); }},
    {"brightness", [](UINT v) { return Corvane_Nx4kio_SetVideoInputBrightness(v, 0); }},
    {"hue", [](UINT v) { return Corvane_Nx4kio_SetVideoInputHue(v, 0); }},
    {"saturation", [](UINT v) { return Corvane_Nx4kio_SetVideoInputSaturation(v, 0); }},
    {"second-saturation", [](UINT v) { return Corvane_Nx4kio_SetVideoInputSubSaturation(v, 1, 0); }},
    {"line-phase", [](UINT v) { return Corvane_Nx4kio_SetLinePhase(v, 0); }},
    {"field-phase", [](UINT v) { return Corvane_Nx4kio_SetFieldPhase(v, 0); }},
    {"key-delay", [](UINT v) { return Corvane_Nx4kio_SetKeyDelay(v, 0); }},
    {"key-mode", [](UINT v) { return OnApi([v](CNx4400ioSdkApi& api) { return api.SetKeyMode(v); }); }},
};

const Setter* FindSetter(const std::string& name) {
  for (const Setter& s : kSetters)
    if (name == s.name) return &s;
  return nullptr;
}

// The processes the tests start (this program again), by role "first|second <setter>
// <value>": each opens card 0 through the exports ("OPEN <result>"). The first stops in
// its Set at the point between the store and the programming ("PAUSED") until a line
// comes; the second waits for a line before it announces its Set ("CALLING") and makes
// it. Both report the Set ("SET <result>") and close the card ("CLOSED <result>").
TEST(SettingAtOnceChild, Main) {
  const char* variable = std::getenv(kRoleVariable);
  if (!variable) GTEST_SKIP() << "a process of the settings-at-once tests";
  std::istringstream role(variable);
  std::string part, name;
  UINT uiValue = 0;
  role >> part >> name >> uiValue;
  const Setter* setter = FindSetter(name);
  ASSERT_NE(setter, nullptr) << name;
  std::cout << "OPEN " << Corvane_Nx4kio_OpenCard(0) << std::endl;
  if (part == "first") {
    CCardRef card(0);
    ASSERT_TRUE(card);
    HardwareTestAccess::SettingPause(*(*card).GetBoardSupport()) = [paused = false]() mutable {
      if (paused) return;
      paused = true;
      std::cout << "PAUSED" << std::endl;
      std::string go;
      std::getline(std::cin, go);
    };
  } else {
    std::string go;
    std::getline(std::cin, go);
    std::cout << "CALLING" << std::endl;
  }
  const BOOL result = setter->set(uiValue);
  std::cout << "SET " << result << std::endl;
  std::cout << "CLOSED " << Corvane_Nx4kio_CloseCard(0) << std::endl;
}

nxtest::ChildProcess Client(const std::string& part, const std::string& setter, UINT uiValue) {
  return nxtest::ChildProcess::ThisProgram(
      "SettingAtOnceChild.Main",
      {std::string(kRoleVariable) + "=" + part + " " + setter + " " + std::to_string(uiValue)},
      nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// A child's line, or a failure that names what was awaited.
::testing::AssertionResult Says(nxtest::ChildProcess& child, const std::string& line) {
  const std::string got = child.Expect(line.substr(0, line.find(' ')));
  if (got == line) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "awaited \"" << line << "\", got \"" << got << "\"";
}

// Two clients set one setting at once: the first, with value uiFirst, stops between its
// store and its programming, where it must hold the card's I2C bus (this process finds
// the bus mutex taken); the second, opened before, then starts its Set of uiSecond,
// which waits for the bus, and the first goes on. Both Sets succeed.
::testing::AssertionResult SetAtOnce(const std::string& setter, UINT uiFirst, UINT uiSecond) {
  nxtest::ChildProcess second = Client("second", setter, uiSecond);
  // Ready before the first stops, so that its Set alone meets the stop.
  if (auto r = Says(second, "OPEN 1"); !r) return r << " (second)";
  nxtest::ChildProcess first = Client("first", setter, uiFirst);
  if (auto r = Says(first, "OPEN 1"); !r) return r << " (first)";
  if (auto r = Says(first, "PAUSED"); !r) return r;
  nxplat::WaitResult probe = nxplat::WaitResult::Failed;
  {
    CCardRef card(0);
    if (!card) return ::testing::AssertionFailure() << "this process has no card 0";
    const nxplat::Handle bus = (*card).GetHardware()->GetGlobalVars()->GetIicMasterMutex0();
    probe = nxplat::WaitOn(bus, 0);
    if (probe == nxplat::WaitResult::Signalled || probe == nxplat::WaitResult::Abandoned)
      nxplat::ReleaseNamedMutex(bus);
  }
  second.Send("go");
  if (auto r = Says(second, "CALLING"); !r) return r;
  first.Send("go");
  for (nxtest::ChildProcess* child : {&first, &second}) {
    if (auto r = Says(*child, "SET 1"); !r) return r;
    if (auto r = Says(*child, "CLOSED 1"); !r) return r;
    if (const int rc = child->Wait(); rc != 0) return ::testing::AssertionFailure() << "a client ended with " << rc;
  }
  if (probe != nxplat::WaitResult::TimedOut)
    return ::testing::AssertionFailure() << "the stopped Set does not hold the I2C bus";
  return ::testing::AssertionSuccess();
}

// A register of a chip on the card's I2C bus (7-bit address) as last written.
uint32_t ChipRegister(uint8_t address7, uint8_t reg) {
  uint32_t value = 0x100;  // no such chip
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    const nxsim::ChipsState& chips = nxsim::Chips(ctx);
    for (uint32_t i = 0; i < chips.chipCount && i < nxsim::kMaxRegisterChips; ++i)
      if (chips.chips[i].address == address7) value = chips.chips[i].regs[reg];
  });
  return value;
}

uint32_t FpgaBit(uint32_t offset, uint32_t bit) { return FpgaRegister(offset) >> bit & 1u; }

CNx4400ioBoardSupport* Board(const CCardRef& card) { return card ? (*card).GetBoardSupport() : nullptr; }

class SettingsAtOnce : public ::testing::Test {
 protected:
  void SetUp() override { setenv("NX4K_CLOCK_SPEED", "20", 0); }
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }
  // Card 0 powered on as this type and held open by this process through the exports.
  void Open(uint32_t uiType) {
    Corvane_Nx4kio_CloseCard(0);
    ASSERT_TRUE(nxsim::Configure("cards=1;type=" + std::to_string(uiType)));
    ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  }
};

TEST_F(SettingsAtOnce, VideoModeStoredIsTheOneTheCardAndItsChipsRun) {
  ASSERT_NO_FATAL_FAILURE(Open(0x7300));
  ASSERT_EQ(Corvane_Nx4kio_SetVideoMode(0, 0), 1);  // NTSC: PAL at the end is the second's
  EXPECT_TRUE(SetAtOnce("video-mode", 0, 1));
  UINT uiMode = 7;
  EXPECT_EQ(Corvane_Nx4kio_GetVideoMode(&uiMode, 0), 1);
  EXPECT_EQ(uiMode, 1u) << "stored: PAL";
  CCardRef card(0);
  ASSERT_TRUE(card);
  EXPECT_EQ(Board(card)->IsPalInForce(), TRUE) << "in force: PAL";
  EXPECT_EQ(FpgaBit(0x10, 12), 0u) << "the FPGA runs PAL";
  for (const RegisterPair& r : ChipTables::kTvp5147Pal)
    EXPECT_EQ(ChipRegister(nxsim::chipaddr::kTvp5147, r.ucRegister), r.ucValue)
        << "decoder register " << int(r.ucRegister);
  for (const RegisterPair& r : ChipTables::kSaa7128Pal)
    EXPECT_EQ(ChipRegister(nxsim::chipaddr::kSaa7128, r.ucRegister), r.ucValue)
        << "encoder register " << int(r.ucRegister);
}

// What the card runs by a setting: registers of the FPGA (under a mask) or of a chip, and
// words of the settings in force, read by this process.
using Running = std::function<std::vector<uint32_t>()>;

Running Fpga(uint32_t offset, uint32_t mask = ~0u) {
  return [=] { return std::vector<uint32_t>{FpgaRegister(offset) & mask}; };
}

Running Chip(uint8_t address7, uint8_t reg) {
  return [=] { return std::vector<uint32_t>{ChipRegister(address7, reg)}; };
}

Running InForce(BOOL (CBoardSupport::*get)(UINT*)) {
  return [=] {
    UINT uiValue = 0xFFFFFFFFu;
    CCardRef card(0);
    if (CBoardSupport* board = Board(card)) (board->*get)(&uiValue);
    return std::vector<uint32_t>{uiValue};
  };
}

Running All(std::vector<Running> parts) {
  return [parts = std::move(parts)] {
    std::vector<uint32_t> values;
    for (const Running& part : parts) {
      const std::vector<uint32_t> more = part();
      values.insert(values.end(), more.begin(), more.end());
    }
    return values;
  };
}

// Each other Set that stores a value and programs the card, on a card type whose chips
// it programs, with the EEPROM bytes that keep it and what the card runs by it. The Sets
// of the outputs, the input option and the subcarrier phase program nothing on these
// cards that a value could be told by.
struct AtOnceRow {
  uint32_t type;
  const char* setter;
  UINT first, second;
  std::vector<uint8_t> stored;
  Running running;
};

constexpr uint8_t kTvp = nxsim::chipaddr::kTvp5147, kAdv = nxsim::chipaddr::kAdv7180A;

// clang-format off
const AtOnceRow kRows[] = {
    // 4 is the SDI input (35), 128 the internal reference
    {0x7300, "sync-source", 4, 128, {57},
     All({Fpga(0x10, 1u << 4), Fpga(0x90, 1u << 12), InForce(&CBoardSupport::GetAppliedSyncMode)})},
    {0x7300, "video-source", 1, 0, {58}, Chip(kTvp, 0x00)},
    {0x7300, "audio-source", 1, 0, {89}, Fpga(0x90, 1u << 16)},  // SDI (16) or RCA (0): the FPGA's path
    {0x7300, "contrast", 200, 60, {67}, Chip(kTvp, 0x0A)},
    {0x7300, "brightness", 200, 60, {66}, Chip(kTvp, 0x09)},
    {0x7300, "hue", 200, 60, {69}, Chip(kTvp, 0x0C)},
    {0x7300, "saturation", 200, 60, {68}, Chip(kTvp, 0x0B)},
    {0x7300, "line-phase", 40, 90, {62}, Fpga(0x24)},
    {0x7300, "field-phase", 140, 120, {63}, Fpga(0x2C)},
    {0x7300, "key-delay", 100, 150, {64}, All({Fpga(0x30), InForce(&CBoardSupport::GetKeyDelayInForce)})},
    {0x7300, "key-mode", 0, 1, {65}, Fpga(0x10, 1u << 3)},
    {0x7320, "second-saturation", 200, 60, {192}, Chip(kAdv, 0xE4)},
};
// clang-format on

std::vector<uint32_t> StoredBytes(const AtOnceRow& row) {
  std::vector<uint32_t> bytes;
  for (uint8_t a : row.stored) bytes.push_back(EepromByte(a));
  return bytes;
}

// The card is first set to the second value and then to the first, as one client would,
// which gives what each value stores and runs; then the two clients set them at once.
TEST_F(SettingsAtOnce, EverySetThatStoresAndProgramsLeavesTheLaterValueStoredAndRunning) {
  uint32_t uiType = 0;
  for (const AtOnceRow& row : kRows) {
    SCOPED_TRACE(row.setter);
    if (row.type != uiType) {
      uiType = row.type;
      ASSERT_NO_FATAL_FAILURE(Open(uiType));
    }
    const Setter* setter = FindSetter(row.setter);
    ASSERT_NE(setter, nullptr);
    ASSERT_EQ(setter->set(row.second), 1);
    const std::vector<uint32_t> storedSecond = StoredBytes(row), runningSecond = row.running();
    ASSERT_EQ(setter->set(row.first), 1);
    ASSERT_NE(StoredBytes(row), storedSecond) << "the two values are stored alike";
    ASSERT_NE(row.running(), runningSecond) << "the card runs the two values alike";

    EXPECT_TRUE(SetAtOnce(row.setter, row.first, row.second));
    EXPECT_EQ(StoredBytes(row), storedSecond) << "stored: the later Set's";
    EXPECT_EQ(row.running(), runningSecond) << "running: the later Set's";
  }
}

}  // namespace

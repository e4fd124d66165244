// The card exports on the simulated card, through the shared library as a client links
// it: opening and closing, the argument checks with their log lines, the public code
// maps down to the card's EEPROM and FPGA, the API object's lock rules, and a close that
// races other threads' calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export_card_rig.h"

using namespace cardtest;

namespace {

constexpr UINT kBadCards[] = {16, 0xFFFFFFFFu};

// Lines as expected; one ending in "Entry:" stands for the entry line with its number.
void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                 const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what << ": " << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    if (expected[i].ends_with("Entry:")) {
      EXPECT_TRUE(got[i].starts_with(expected[i]) && got[i].size() > expected[i].size()) << what << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], expected[i]) << what;
    }
  }
}

using CardExports = OpenedCardTest;

// A second open of an open card builds nothing; a close ends every call on the number.
TEST_F(CardExports, OpenTwiceCloseTwice) {
  OpenCard();
  const CardLife opened = ReadCardLife();
  EXPECT_EQ(opened, (CardLife{1, 0, 1})) << "one reload and one bring-up";
  const size_t devices = nxsim::OpenDeviceCount();

  EXPECT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  EXPECT_EQ(ReadCardLife(), opened);
  EXPECT_EQ(nxsim::OpenDeviceCount(), devices) << "the second open opened nothing";
  BOOL opened1 = FALSE;
  EXPECT_EQ(Corvane_Nx4kio_CardIsOpened(&opened1, 0), 1);
  EXPECT_EQ(opened1, TRUE);
  ExpectLines(m_log.NewLines(),
              {"Corvane_Nx4kio_OpenCard Entry:", "Corvane_Nx4kio_OpenCard uiCardNumber=0  result=1",
               "Corvane_Nx4kio_CardIsOpened uiCardNumber=0  bIsOpened=1 result=1"},
              "open again");

  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1})) << "the last close shut the card down";
  EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 0);
  UINT mode = 7;
  EXPECT_EQ(Corvane_Nx4kio_GetVideoMode(&mode, 0), 0);
  EXPECT_EQ(mode, 7u);
  EXPECT_EQ(Corvane_Nx4kio_CardIsOpened(&opened1, 0), 0);
  ExpectLines(m_log.NewLines(),
              {"Corvane_Nx4kio_CloseCard Entry:", "Corvane_Nx4kio_CloseCard uiCardNumber=0  result=1",
               "Corvane_Nx4kio_CloseCard Entry:", "Corvane_Nx4kio_GetVideoMode Entry:"},
              "closed");
}

// Arguments out of range and null pointers: result 0, and the lines the exports give.
TEST_F(CardExports, ArgumentChecks) {
  OpenCard();
  UINT value = 0;
  BOOL flag = FALSE;
  HANDLE event = nullptr;
  LONGLONG stamp = 0;
  std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
  struct Case {
    std::string what;
    std::function<BOOL()> call;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"video relay 9",
       [] { return Corvane_Nx4400io_SetVideoRelayMode(9, 1, 0); },
       {"Corvane_Nx4400io_SetVideoRelayMode Entry:"}},
      {"video relay 12",
       [] { return Corvane_Nx4400io_SetVideoRelayMode(12, 1, 0); },
       {"Corvane_Nx4400io_SetVideoRelayMode Entry:"}},
      {"get video relay 12",
       [&] { return Corvane_Nx4400io_GetVideoRelayMode(12, &value, 0); },
       {"Corvane_Nx4400io_GetVideoRelayMode Entry:"}},
      {"audio relay 2",
       [] { return Corvane_Nx4400io_SetAudioRelayMode(2, 1, 0); },
       {"Corvane_Nx4400io_SetAudioRelayMode Entry:"}},
      {"get audio relay 2",
       [&] { return Corvane_Nx4400io_GetAudioRelayMode(2, &value, 0); },
       {"Corvane_Nx4400io_GetAudioRelayMode Entry:"}},
      {"selector 2",
       [] { return Corvane_Nx4kio_SetVideoInputSubSaturation(128, 2, 0); },
       {"Corvane_Nx4kio_SetVideoInputSubSaturation Entry:"}},
      {"get selector 2",
       [&] { return Corvane_Nx4kio_GetVideoInputSubSaturation(&value, 2, 0); },
       {"Corvane_Nx4kio_GetVideoInputSubSaturation Entry:"}},
      {"null mode",
       [] { return Corvane_Nx4kio_GetVideoMode(nullptr, 0); },
       {"Corvane_Nx4kio_GetVideoMode Entry:", "Corvane_Nx4kio_GetVideoMode puiMode is null result=0"}},
      {"null version",
       [] { return Corvane_Nx4kio_GetBoardVersion(nullptr, 0); },
       {"Corvane_Nx4kio_GetBoardVersion Entry:", "Corvane_Nx4kio_GetBoardVersion puiVersion is null result=0"}},
      {"null card type",
       [] { return Corvane_Nx4kio_GetCardTypeNumber(nullptr, 0); },
       {"Corvane_Nx4kio_GetCardTypeNumber Entry:", "Corvane_Nx4kio_GetCardTypeNumber puiCardTypeNo is null result=0"}},
      {"null opened",
       [] { return Corvane_Nx4kio_CardIsOpened(nullptr, 0); },
       {"Corvane_Nx4kio_CardIsOpened pbIsOpened is null result=0"}},
      {"null status",
       [] { return Corvane_Nx4kio_GetVideoCaptureBufferStatus(nullptr, 0); },
       {"Corvane_Nx4kio_GetVideoCaptureBufferStatus puiStatus is null result=0"}},
      {"null input status",
       [] { return Corvane_Nx4kio_GetVideoInputStatus(nullptr, 0, 0); },
       {"Corvane_Nx4kio_GetVideoInputStatus puiStatus is null result=0"}},
      {"null stamp",
       [&] { return Corvane_Nx4kio_ReadOneVideoFrame(nullptr, frame.data(), 0); },
       {"Corvane_Nx4kio_ReadOneVideoFrame pllFrameTimeStamp is null result=0"}},
      {"null frame",
       [&] { return Corvane_Nx4kio_WriteOneVideoFrame(0, nullptr, 0); },
       {"Corvane_Nx4kio_WriteOneVideoFrame pulBuffer is null result=0"}},
      {"null difference",
       [&] { return Corvane_Nx4kio_ReadOneVideoFrameAndSyncFrameTimeDiffer(&stamp, nullptr, frame.data(), 0); },
       {"Corvane_Nx4kio_ReadOneVideoFrameAndSyncFrameTimeDiffer plTimeDiffer is null result=0"}},
      {"null audio",
       [&] { return Corvane_Nx4kio_ReadOneAudioFrame(&stamp, nullptr, 0); },
       {"Corvane_Nx4kio_ReadOneAudioFrame pulBuffer is null result=0"}},
      {"null timer",
       [] { return Corvane_Nx4kio_GetDirectShowTimer(nullptr, 0); },
       {"Corvane_Nx4kio_GetDirectShowTimer pllTimer is null result=0"}},
      {"null event name",
       [&] { return Corvane_Nx4kio_InitialFieldEvent(nullptr, &event, 0); },
       {"Corvane_Nx4kio_InitialFieldEvent Entry:", "Corvane_Nx4kio_InitialFieldEvent pszEventName is null result=0"}},
      {"null event handle",
       [] { return Corvane_Nx4kio_InitialFieldEvent("field", nullptr, 0); },
       {"Corvane_Nx4kio_InitialFieldEvent Entry:", "Corvane_Nx4kio_InitialFieldEvent phEvent is null result=0"}},
      {"null command",
       [] { return Corvane_Nx4kio_Test(nullptr, sizeof(stTestCommand), 0); },
       {"Corvane_Nx4kio_Test pCommand is null result=0"}},
      {"open 16", [] { return Corvane_Nx4kio_OpenCard(16); }, {"Corvane_Nx4kio_OpenCard Entry:"}},
  };
  // Every other kind of pointer an export takes, null: 0 and the line that names it.
  const std::vector<std::pair<std::string, std::function<BOOL()>>> nulls = {
      {"Corvane_Nx4kio_GetSdkVersion Entry:|Corvane_Nx4kio_GetSdkVersion puiVersion",
       [] { return Corvane_Nx4kio_GetSdkVersion(nullptr); }},
      {"Corvane_Nx4kio_GetSerialNumber Entry:|Corvane_Nx4kio_GetSerialNumber pulSerialNumber",
       [] { return Corvane_Nx4kio_GetSerialNumber(nullptr, 0); }},
      {"Corvane_Nx4kio_GetSyncSource Entry:|Corvane_Nx4kio_GetSyncSource puiSource",
       [] { return Corvane_Nx4kio_GetSyncSource(nullptr, 0); }},
      {"Corvane_Nx4kio_GetAudioSource Entry:|Corvane_Nx4kio_GetAudioSource puiSource",
       [] { return Corvane_Nx4kio_GetAudioSource(nullptr, 0); }},
      {"Corvane_Nx4kio_GetVideoInputSubSaturation Entry:|Corvane_Nx4kio_GetVideoInputSubSaturation puiSaturation",
       [] { return Corvane_Nx4kio_GetVideoInputSubSaturation(nullptr, 1, 0); }},
      {"Corvane_Nx4400io_GetVideoRelayMode Entry:|Corvane_Nx4400io_GetVideoRelayMode puiMode",
       [] { return Corvane_Nx4400io_GetVideoRelayMode(10, nullptr, 0); }},
      {"Corvane_Nx4400io_GetAudioRelayMode Entry:|Corvane_Nx4400io_GetAudioRelayMode puiMode",
       [] { return Corvane_Nx4400io_GetAudioRelayMode(1, nullptr, 0); }},
      {"Corvane_Nx4kio_GetKeyDelay Entry:|Corvane_Nx4kio_GetKeyDelay puiKeyDelay",
       [] { return Corvane_Nx4kio_GetKeyDelay(nullptr, 0); }},
      {"Corvane_Nx4kio_GetFieldNumber puiFieldNumber", [] { return Corvane_Nx4kio_GetFieldNumber(nullptr, 0); }},
      {"Corvane_Nx4kio_GetVideoSyncTimeStamp pllTimeStamp",
       [] { return Corvane_Nx4kio_GetVideoSyncTimeStamp(nullptr, 0); }},
      {"Corvane_Nx4kio_GetAudioPlaybackBufferStatus puiStatus",
       [] { return Corvane_Nx4kio_GetAudioPlaybackBufferStatus(nullptr, 0); }},
      {"Corvane_Nx4kio_ReadOneVideoFrame pulBuffer",
       [&] { return Corvane_Nx4kio_ReadOneVideoFrame(&stamp, nullptr, 0); }},
      {"Corvane_Nx4kio_ReadOneAudioFrame pllFrameTimeStamp",
       [&] { return Corvane_Nx4kio_ReadOneAudioFrame(nullptr, frame.data(), 0); }},
      {"Corvane_Nx4kio_WriteOneAudioFrame pulBuffer", [] { return Corvane_Nx4kio_WriteOneAudioFrame(1, nullptr, 0); }},
  };
  for (const auto& [lines, call] : nulls) {
    std::vector<std::string> expected;
    const size_t bar = lines.find('|');
    if (bar != std::string::npos) expected.push_back(lines.substr(0, bar));
    expected.push_back(lines.substr(bar == std::string::npos ? 0 : bar + 1) + " is null result=0");
    cases.push_back({expected.back(), call, expected});
  }
  for (UINT card : kBadCards) {
    const std::string n = std::to_string(card);
    cases.push_back({"mode of card " + n,
                     [&, card] { return Corvane_Nx4kio_GetVideoMode(&value, card); },
                     {"Corvane_Nx4kio_GetVideoMode Entry:"}});
    cases.push_back(
        {"close card " + n, [card] { return Corvane_Nx4kio_CloseCard(card); }, {"Corvane_Nx4kio_CloseCard Entry:"}});
    cases.push_back({"type of card " + n, [&, card] { return Corvane_Nx4kio_GetCardTypeNumber(&value, card); }, {}});
    cases.push_back({"opened " + n, [&, card] { return Corvane_Nx4kio_CardIsOpened(&flag, card); }, {}});
    cases.push_back(
        {"frame of card " + n, [&, card] { return Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), card); }, {}});
  }
  m_log.NewLines();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    ExpectLines(m_log.NewLines(), c.lines, c.what);
  }

  // The diagnostic command: a register outside the FPGA's window or the bridge's register
  // file fails, and its record keeps its result word; one inside is read back.
  struct Command {
    stTestCommand record;
    BOOL result;
    UINT readBack;
    std::string refusal;
  };
  const Command commands[] = {
      {{0xF2, 0x1000, 0, 0xDEAD},
       FALSE,
       0xDEAD,
       "CBoardSupport::Test: command 0xf2 FPGA offset 0x1000 outside the registers"},
      {{0xE2, 0x200, 0, 0xDEAD},
       FALSE,
       0xDEAD,
       "CBoardSupport::Test: command 0xe2 bridge offset 0x200 outside the registers"},
      {{0xF2, 0x1C, 0, 0xDEAD}, TRUE, 0x7300, ""},
  };
  for (const Command& c : commands) {
    stTestCommand record = c.record;
    EXPECT_EQ(Corvane_Nx4kio_Test(&record, sizeof record, 0), c.result) << c.refusal;
    EXPECT_EQ(record.uiResult, c.readBack) << c.refusal;
    std::vector<std::string> expected;
    if (!c.refusal.empty()) expected.push_back(c.refusal);
    expected.push_back("Corvane_Nx4kio_Test uiCardNumber=0  result=" + std::to_string(c.result));
    ExpectLines(m_log.NewLines(), expected, "diagnostic command");
  }
  // The length is not looked at: the record is a whole command whatever the client says.
  for (UINT uiLength : {0u, 4u, 15u, 16u, 0xFFFFFFFFu}) {
    stTestCommand record{0xF2, 0x1C, 0, 0xDEAD};
    EXPECT_EQ(Corvane_Nx4kio_Test(&record, uiLength, 0), TRUE) << uiLength;
    EXPECT_EQ(record.uiResult, 0x7300u) << uiLength;
    ExpectLines(m_log.NewLines(), {"Corvane_Nx4kio_Test uiCardNumber=0  result=1"},
                "length " + std::to_string(uiLength));
  }

  // Counting the cards names the log afresh, as an open does.
  EXPECT_EQ(Corvane_Nx4kio_GetTotalCardNumber(nullptr), 0);
  m_log.Restart();

  // The accepted forms of the same calls, with the lines the exports give.
  EXPECT_EQ(Corvane_Nx4400io_SetVideoRelayMode(11, NX4K_RELAY_MODE_LOOP_THROUGH, 0), 1);
  EXPECT_EQ(Corvane_Nx4400io_GetVideoRelayMode(10, &value, 0), 1);
  EXPECT_EQ(value, NX4K_RELAY_MODE_NORMAL) << "the open engaged every relay";
  EXPECT_EQ(Corvane_Nx4400io_GetVideoRelayMode(11, &value, 0), 1);
  EXPECT_EQ(value, NX4K_RELAY_MODE_LOOP_THROUGH) << "11 is relay 1";
  EXPECT_EQ(Corvane_Nx4kio_GetVideoInputStatus(&value, 0, NX4K_SYNC_INTERNAL), 1);
  EXPECT_EQ(value, 1u);
  ExpectLines(m_log.NewLines(),
              {"Corvane_Nx4400io_SetVideoRelayMode Entry:",
               "Corvane_Nx4400io_SetVideoRelayMode uiCardNumber=0 uiRelayNumber=11 uiMode=0 result=1",
               "Corvane_Nx4400io_GetVideoRelayMode Entry:",
               "Corvane_Nx4400io_GetVideoRelayMode uiCardNumber=0  uiRelayNumber=10 uiMode=1 result=1",
               "Corvane_Nx4400io_GetVideoRelayMode Entry:",
               "Corvane_Nx4400io_GetVideoRelayMode uiCardNumber=0  uiRelayNumber=11 uiMode=0 result=1"},
              "relays");

  // A handle that was never registered: the close reports its real result.
  HANDLE stranger = reinterpret_cast<HANDLE>(uintptr_t(0xFFFFFFFF00001234ull));
  EXPECT_EQ(Corvane_Nx4kio_CloseFieldEvent(stranger, 0), 0);
  ExpectLines(m_log.NewLines(),
              {"Corvane_Nx4kio_CloseFieldEvent Entry:",
               "Corvane_Nx4kio_CloseFieldEvent uiCardNumber=0 hEvent=" + std::to_string(0xFFFFFFFF00001234ull)},
              "close field event");

  // A failed frame read prints the stamp in full and the buffer as an unsigned number.
  ASSERT_EQ(Corvane_Nx4kio_VideoCaptureStop(0), 1);
  UINT status = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (Corvane_Nx4kio_GetVideoCaptureBufferStatus(&status, 0) && status == NX4K_BUFFER_STATUS_EMPTY) return true;
    Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0);
    return false;
  }));
  stamp = -5000000000123LL;
  m_log.NewLines();
  EXPECT_EQ(Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0), 0);
  EXPECT_EQ(stamp, -5000000000123LL) << "a failed read delivers nothing";
  ExpectLines(m_log.NewLines(),
              {"Corvane_Nx4kio_ReadOneVideoFrame uiCardNumber=0  llFrameTimeStamp=-5000000000123 pulBuffer=" +
               std::to_string(reinterpret_cast<uintptr_t>(frame.data())) + " result=0"},
              "failed read");
}

// The public codes reach the card as the internal ones and come back as the public
// ones; a code outside a map takes the map's fallback.
TEST_F(CardExports, CodeMapsReachTheEepromAndTheFpga) {
  OpenCard("cards=1;type=0x7320");
  constexpr uint8_t kSyncByte = 57, kVideoSourceByte = 58, kAudioSourceByte = 89;
  struct Case {
    const char* what;
    BOOL (*set)(UINT, UINT);
    BOOL (*get)(UINT*, UINT);
    uint8_t eepromByte;
    UINT given, internal, readBack;
  };
  const Case cases[] = {
      {"sync internal", Corvane_Nx4kio_SetSyncSource, Corvane_Nx4kio_GetSyncSource, kSyncByte, 128, 128, 128},
      {"sync composite", Corvane_Nx4kio_SetSyncSource, Corvane_Nx4kio_GetSyncSource, kSyncByte, 0, 0, 0},
      {"sync genlock", Corvane_Nx4kio_SetSyncSource, Corvane_Nx4kio_GetSyncSource, kSyncByte, 32, 16, 32},
      {"sync SDI", Corvane_Nx4kio_SetSyncSource, Corvane_Nx4kio_GetSyncSource, kSyncByte, 4, 35, 4},
      {"sync unknown", Corvane_Nx4kio_SetSyncSource, Corvane_Nx4kio_GetSyncSource, kSyncByte, 5, 128, 128},
      {"video CVBS", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 0, 0, 0},
      {"video S-Video", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 1, 1, 1},
      {"video YUV", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 2, 2, 2},
      {"video SDI", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 4, 35, 4},
      {"video on Y", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 5, 8, 5},
      {"video on U", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 6, 9, 6},
      {"video on V", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 7, 10, 7},
      {"video unknown", Corvane_Nx4kio_SetVideoSource, Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 3, 0, 0},
      {"audio RCA", Corvane_Nx4kio_SetAudioSource, Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 0, 0, 0},
      {"audio XLR", Corvane_Nx4kio_SetAudioSource, Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 2, 1, 2},
      {"audio SDI", Corvane_Nx4kio_SetAudioSource, Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 1, 16, 1},
      {"audio unknown", Corvane_Nx4kio_SetAudioSource, Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 3, 0, 0},
  };
  constexpr uint32_t kB1 = 0x90;
  constexpr uint32_t kVideoPathMask = 3u << 14;
  for (const Case& c : cases) {
    ASSERT_EQ(c.set(c.given, 0), 1) << c.what;
    EXPECT_EQ(EepromByte(c.eepromByte), c.internal) << c.what;
    UINT back = 0xEEEE;
    ASSERT_EQ(c.get(&back, 0), 1) << c.what;
    EXPECT_EQ(back, c.readBack) << c.what;
    if (c.eepromByte == kVideoSourceByte) {
      // On this card type bits 15-14 hold 01 for the first decoder's path, 10 for the
      // SDI input's.
      const uint32_t path = FpgaRegister(kB1) & kVideoPathMask;
      EXPECT_EQ(path, c.internal == 35 ? 2u << 14 : 1u << 14) << c.what;
    }
  }
  // Stored codes that no public code names (another writer's, or a blank byte on a card
  // with settings) read back as the map's fallback.
  struct Stored {
    const char* what;
    BOOL (*get)(UINT*, UINT);
    uint8_t eepromByte, stored;
    UINT readBack;
  };
  const Stored stored[] = {
      {"sync composite sub-code 7", Corvane_Nx4kio_GetSyncSource, kSyncByte, 7, 128},
      {"sync SDI of group 3", Corvane_Nx4kio_GetSyncSource, kSyncByte, 51, 128},
      {"sync blank", Corvane_Nx4kio_GetSyncSource, kSyncByte, 0xFF, 128},
      {"video sub-code 3", Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 3, 0},
      {"video group 1", Corvane_Nx4kio_GetVideoSource, kVideoSourceByte, 16, 0},
      {"audio group 1 XLR", Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 17, 0},
      {"audio blank", Corvane_Nx4kio_GetAudioSource, kAudioSourceByte, 0xFF, 0},
  };
  for (const Stored& c : stored) {
    SetEepromByte(c.eepromByte, c.stored);
    UINT back = 0xEEEE;
    ASSERT_EQ(c.get(&back, 0), 1) << c.what;
    EXPECT_EQ(back, c.readBack) << c.what;
  }

  // The input status asks about the source a public code names: the decoders' inputs and
  // the SDI input carry a signal in turn. 128 is locked without asking; 5, 6, 7 and
  // unknown codes ask about internal 128, which no input answers.
  struct Status {
    UINT source;
    BOOL result;
    UINT decodersOnly, sdiOnly;  // the status with only those inputs carrying a signal
  };
  const Status statuses[] = {
      {0, 1, 1, 0},   {1, 1, 1, 0},   {2, 1, 1, 0},   {32, 1, 1, 0},  {4, 1, 0, 1},
      {128, 1, 1, 1}, {5, 0, 77, 77}, {7, 0, 77, 77}, {3, 0, 77, 77},
  };
  for (bool sdi : {false, true}) {
    SetInputSignals(!sdi, sdi);
    for (const Status& c : statuses) {
      UINT status = 77;
      EXPECT_EQ(Corvane_Nx4kio_GetVideoInputStatus(&status, 0, c.source), c.result) << c.source;
      EXPECT_EQ(status, sdi ? c.sdiOnly : c.decodersOnly) << "source " << c.source << (sdi ? ", SDI" : ", decoders");
    }
  }
  SetInputSignals(true, true);

  // The standard goes unmapped: 1 PAL, 0 NTSC, in the FPGA's standard bit.
  constexpr uint32_t kB0 = 0x10, kNtscBit = 1u << 12;
  ASSERT_EQ(Corvane_Nx4kio_SetVideoMode(NX4K_VIDEO_MODE_NTSC, 0), 1);
  EXPECT_EQ(FpgaRegister(kB0) & kNtscBit, kNtscBit);
  EXPECT_EQ(EepromByte(56), 0);
  ASSERT_EQ(Corvane_Nx4kio_SetVideoMode(NX4K_VIDEO_MODE_PAL, 0), 1);
  EXPECT_EQ(FpgaRegister(kB0) & kNtscBit, 0u);
  EXPECT_EQ(EepromByte(56), 1);
}

// A transfer stalled inside the API lock (a frame write) holds it until the transfer
// times out: meanwhile frame reads and timer reads complete, and a buffer status, which
// takes the lock, waits for the write.
TEST_F(CardExports, LockRulesAroundAStalledWrite) {
  OpenCard("cards=1", "1");
  // The stall lasts the bridge's block wait (1 s of the SDK clock): long enough for the
  // reads below only at the normal speed, which a process of its own gets (CTest).
  if (nxplat::ClockSpeed() != 1.0) GTEST_SKIP() << "needs the SDK clock at normal speed (run it alone)";
  std::vector<ULONG> outgoing(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4, 0x80108010);
  LONGLONG now = 0;
  ASSERT_EQ(Corvane_Nx4kio_GetCardTimeStamp(&now, 0), 1);
  const uint64_t abortedBefore = nxsim::DmaChannel(0, 1).aborted;
  nxsim::StallDma(0, 1, 1);  // playback moves on engine 1
  std::atomic<bool> writeReturned{false};
  std::thread writer([&] {
    Corvane_Nx4kio_WriteOneVideoFrame(now + 10 * 400000, outgoing.data(), 0);
    writeReturned = true;
  });
  ASSERT_TRUE(WaitUntil([] { return nxsim::DmaChannel(0, 1).stalled != 0; }));

  std::vector<ULONG> incoming(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
  LONGLONG stamp = 0, timer = 0;
  UINT status = 0;
  ASSERT_TRUE(WaitUntil([&] { return Corvane_Nx4kio_ReadOneVideoFrame(&stamp, incoming.data(), 0) == 1; }));
  EXPECT_EQ(Corvane_Nx4kio_GetDirectShowTimer(&timer, 0), 1);
  EXPECT_EQ(Corvane_Nx4kio_GetVideoSyncTimeStamp(&stamp, 0), 1);
  EXPECT_FALSE(writeReturned.load()) << "reads and timers ran while the write held the lock";
  EXPECT_NE(nxsim::DmaChannel(0, 1).stalled, 0u) << "the write's transfer still hangs";
  EXPECT_EQ(Corvane_Nx4kio_GetVideoPlaybackBufferStatus(&status, 0), 1);
  // The write lets the lock go only after its transfer timed out and was aborted.
  EXPECT_GT(nxsim::DmaChannel(0, 1).aborted, abortedBefore) << "the buffer status waited for the write";
  writer.join();
}

// Threads read frames, read statuses and set values in a loop while another thread
// closes and reopens the card: every call either runs on an open card or fails as one
// that is not open, and no call meets a freed object (the sanitizer builds check).
TEST_F(CardExports, CloseRacesOtherThreadsCalls) {
  OpenCard("cards=1;signal=0xFE", "50");
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0}, succeeded{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / 4);
    LONGLONG stamp = 0;
    while (!stop) {
      succeeded += Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame.data(), 0);
      ++calls;
    }
  });
  threads.emplace_back([&] {
    UINT status = 0;
    LONGLONG time = 0;
    while (!stop) {
      succeeded += Corvane_Nx4kio_GetVideoCaptureBufferStatus(&status, 0) + Corvane_Nx4kio_GetCardTimeStamp(&time, 0);
      calls += 2;
    }
  });
  threads.emplace_back([&] {
    for (UINT v = 0; !stop; ++v) {
      succeeded += Corvane_Nx4kio_SetVideoInputContrast(100 + v % 50, 0) + Corvane_Nx4kio_SetKeyDelay(v % 256, 0);
      calls += 2;
    }
  });
  // Calls that wait are the ones most likely inside when the card goes: the next field,
  // and a composite sync with nothing on its input (it polls the decoder's lock for a
  // while before it falls back).
  threads.emplace_back([&] {
    while (!stop) {
      succeeded += Corvane_Nx4kio_WaitForFieldInterrupt(0) + Corvane_Nx4kio_SetSyncSource(0, 0);
      calls += 2;
    }
  });
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Corvane_Nx4kio_OpenCard(0), 1) << round;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(succeeded.load(), 0u);
  EXPECT_LT(succeeded.load(), calls.load()) << "some calls met the card closed";
  EXPECT_EQ(ReadCardLife().bringUps, 5u);
}

}  // namespace

// The main dialog's logic against a recording card and window: what it shows from the
// card, what each control calls, how the worker loops count, and the order of the close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "DemoControls.h"
#include "DemoDialog.h"
#include "TgaFile.h"
#include "recording_card.h"
#include "temp_dir.h"

using demotest::RecordingCard;
using demotest::RecordingView;
using Calls = std::vector<std::string>;

namespace {

// Each test builds its dialog over a RecordingCard, which records every library call as text and
// answers from its values and failing sets, and a RecordingView, which keeps what the dialog
// shows.
class DemoDialogTest : public ::testing::Test {
 protected:
  // Resetting here, in the body, ends the dialog and whatever it stops on its way out while card,
  // view and the temp folder still exist; the members are only destroyed after the body.
  ~DemoDialogTest() override { dlg.reset(); }
  // Replaces any earlier dialog, so a test may call Make twice and start over on the same card and
  // view; the folder in the settings is where the key-picture tests save TestAlpha.tga.
  CNx4400ioDemoDlg& Make() {
    dlg = std::make_unique<CNx4400ioDemoDlg>(card, view, DemoDialogSettings{0, 1, m_folder});
    return *dlg;
  }
  // Opens the dialog and forgets what the start called.
  CNx4400ioDemoDlg& Started() {
    // OnInitDialog's reads and writes would otherwise fill DialogCalls, so Forget clears them and
    // a test sees only what its own command or scroll calls.
    Make().OnInitDialog();
    card.Forget();
    return *dlg;
  }

  // Declared ahead of m_folder because members initialise in declaration order: m_folder reads
  // m_dir.Path(), and with the two swapped it would read an object not yet built.
  demotest::TempDir m_dir;
  const std::string m_folder = m_dir.Path();
  // Answers each getter from values, keyed by the call name with its argument appended, fails the
  // getters named in failing, and records each call as text such as "SetSyncSource(128)".
  RecordingCard card;
  // Keeps texts, checked buttons, slider positions, messages, the timer and previews; operator[]
  // on its maps yields empty text, false or 0 for ids never written.
  RecordingView view;
  // Null until Make; the tests that need a second dialog at the same time build it on the stack.
  std::unique_ptr<CNx4400ioDemoDlg> dlg;
};

// ---- Start ---------------------------------------------------------------------------

struct RadioCase {
  const char* name;
  const char* value;  // the card value the group shows
  // What the fake returns for the read.
  UINT code;
  // Puts the getter, without its trailing digit, in the failing set, so the group must show
  // nothing checked although values holds a code.
  bool bFails;
  // Every button id of the group; the checked ones are collected in this order.
  std::vector<int> group;
  int checked;  // 0: none
};

// Sync group: 128, 32, 0 and 4 check these buttons, and any other code checks internal, per the
// InitialRadios cases.
const std::vector<int> kSync = {kIdcSyncInternal, kIdcSyncGenlock, kIdcSyncCvbs, kIdcSyncSdi};
// Video group for codes 0, 1, 2, 4, 5, 6 and 7 in this order; code 3 falls back to the first
// button.
const std::vector<int> kVideo = {kIdcVideoCvbs,    kIdcVideoSvideo,  kIdcVideoYuv,    kIdcVideoSdi,
                                 kIdcVideoCvbsOnY, kIdcVideoCvbsOnU, kIdcVideoCvbsOnV};
// Audio group; RCA is 0, SDI 1 and XLR 2, so the button order is not the code order.
const std::vector<int> kAudio = {kIdcAudioRca, kIdcAudioXlr, kIdcAudioSdi};
// Mode group: 1 checks PAL, 0 and any other code NTSC.
const std::vector<int> kMode = {kIdcModePal, kIdcModeNtsc};
// Buttons of audio relay 0 as read by GetAudioRelayMode0: 0 checks loop, 1 normal.
const std::vector<int> kAudioRelay0 = {kIdcRelayAudioRcaLoop, kIdcRelayAudioRcaNormal};
// Buttons of video relay 11: 1 checks normal, 2 falls to loop.
const std::vector<int> kVideoRelay11 = {kIdcRelayVideoSdiLoop, kIdcRelayVideoSdiNormal};

// Runs one start per RadioCase in a fresh fixture, so each case sees only its own value or
// failure.
class InitialRadios : public DemoDialogTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(InitialRadios, CheckTheButtonOfTheValueRead) {
  const RadioCase& c = GetParam();
  // The getter is the value up to its first digit: "GetAudioRelayMode0" gives "GetAudioRelayMode",
  // while "GetSyncSource" has no digit, find_first_of returns npos and substr keeps the whole
  // string.
  const std::string getter = std::string(c.value).substr(0, std::string(c.value).find_first_of("0123456789"));
  // values is keyed by the full name, argument included, so relay 0 and relay 11 can answer
  // differently.
  card.values[c.value] = c.code;
  if (c.bFails) card.failing.insert(getter);
  Make().OnInitDialog();
  std::vector<int> checked;
  for (int id : c.group)
    if (view.checked[id]) checked.push_back(id);
  // Collecting every checked id, instead of testing one, also catches a second button left
  // checked; the group must hold exactly the expected one, or none when checked is 0.
  EXPECT_EQ(checked, c.checked ? std::vector<int>{c.checked} : std::vector<int>{});
  // After a failed read the dialog's code is kUnknownCode, not whatever the fake left in the
  // output.
  const UINT code = c.bFails ? CNx4400ioDemoDlg::kUnknownCode : c.code;
  // Only sync source, video source and mode have accessors; the audio and relay groups are checked
  // by their buttons alone.
  if (getter == "GetSyncSource") {
    EXPECT_EQ(dlg->SyncSourceCode(), code);
  } else if (getter == "GetVideoSource") {
    EXPECT_EQ(dlg->VideoSourceCode(), code);
  } else if (getter == "GetVideoMode" && !c.bFails) {
    // VideoMode is 1 only for code 1; ModeOther's 3 reads as 0, as its NTSC button shows. A failed
    // mode read is not checked here.
    EXPECT_EQ(dlg->VideoMode(), c.code == 1 ? 1u : 0u);
  }
}

// Each group has a case per known code, one with an unknown code that lands on a fallback button,
// and one failed read that checks nothing; the lambda names each case by its name field.
INSTANTIATE_TEST_SUITE_P(
    Groups, InitialRadios,
    ::testing::Values(
        RadioCase{"SyncInternal", "GetSyncSource", 128, false, kSync, kIdcSyncInternal},
        RadioCase{"SyncComposite", "GetSyncSource", 0, false, kSync, kIdcSyncCvbs},
        RadioCase{"SyncGenlock", "GetSyncSource", 32, false, kSync, kIdcSyncGenlock},
        RadioCase{"SyncSdi", "GetSyncSource", 4, false, kSync, kIdcSyncSdi},
        RadioCase{"SyncOther", "GetSyncSource", 77, false, kSync, kIdcSyncInternal},
        RadioCase{"SyncFailed", "GetSyncSource", 32, true, kSync, 0},
        RadioCase{"VideoCvbs", "GetVideoSource", 0, false, kVideo, kIdcVideoCvbs},
        RadioCase{"VideoSvideo", "GetVideoSource", 1, false, kVideo, kIdcVideoSvideo},
        RadioCase{"VideoYuv", "GetVideoSource", 2, false, kVideo, kIdcVideoYuv},
        RadioCase{"VideoSdi", "GetVideoSource", 4, false, kVideo, kIdcVideoSdi},
        RadioCase{"VideoCvbsOnY", "GetVideoSource", 5, false, kVideo, kIdcVideoCvbsOnY},
        RadioCase{"VideoCvbsOnU", "GetVideoSource", 6, false, kVideo, kIdcVideoCvbsOnU},
        RadioCase{"VideoCvbsOnV", "GetVideoSource", 7, false, kVideo, kIdcVideoCvbsOnV},
        RadioCase{"VideoOther", "GetVideoSource", 3, false, kVideo, kIdcVideoCvbs},
        RadioCase{"VideoFailed", "GetVideoSource", 4, true, kVideo, 0},
        RadioCase{"AudioRca", "GetAudioSource", 0, false, kAudio, kIdcAudioRca},
        RadioCase{"AudioSdi", "GetAudioSource", 1, false, kAudio, kIdcAudioSdi},
        RadioCase{"AudioXlr", "GetAudioSource", 2, false, kAudio, kIdcAudioXlr},
        RadioCase{"AudioOther", "GetAudioSource", 9, false, kAudio, kIdcAudioRca},
        RadioCase{"AudioFailed", "GetAudioSource", 2, true, kAudio, 0},
        RadioCase{"ModePal", "GetVideoMode", 1, false, kMode, kIdcModePal},
        RadioCase{"ModeNtsc", "GetVideoMode", 0, false, kMode, kIdcModeNtsc},
        RadioCase{"ModeOther", "GetVideoMode", 3, false, kMode, kIdcModeNtsc},
        RadioCase{"ModeFailed", "GetVideoMode", 1, true, kMode, 0},
        RadioCase{"AudioRelayNormal", "GetAudioRelayMode0", 1, false, kAudioRelay0, kIdcRelayAudioRcaNormal},
        RadioCase{"AudioRelayLoop", "GetAudioRelayMode0", 0, false, kAudioRelay0, kIdcRelayAudioRcaLoop},
        RadioCase{"AudioRelayFailed", "GetAudioRelayMode0", 1, true, kAudioRelay0, 0},
        RadioCase{"VideoRelayNormal", "GetVideoRelayMode11", 1, false, kVideoRelay11, kIdcRelayVideoSdiNormal},
        RadioCase{"VideoRelayOther", "GetVideoRelayMode11", 2, false, kVideoRelay11, kIdcRelayVideoSdiLoop}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
  // Card type number answered by GetCardTypeNumber.
  UINT type;
  // What the fake reports for dual output; in the cases the key-mode buttons are disabled only for
  // 0x7300, 0x7310 and 0x7340 without it.
  bool bDualOutput;
  // Shown in both card-type controls; empty for an unknown type.
  const char* name;
  // The complete set of disabled ids; it is compared by equality, so any extra disabled control
  // fails the case.
  std::set<int> disabled;
};

// Disabled on the 0x7300, 0x7310 and 0x7340 types; besides genlock and XLR it holds the second
// saturation slider and the audio and CVBS relay buttons.
const std::set<int> kNoGenlockXlr = {
    kIdcSyncGenlock,       kIdcAudioXlr,          kIdcSaturation2,         kIdcRelayAudioXlrNormal,
    kIdcRelayAudioXlrLoop, kIdcRelayAudioRcaLoop, kIdcRelayAudioRcaNormal, kIdcRelayVideoCvbsNormal,
    kIdcRelayVideoCvbsLoop};
// Disabled on 0x7310 and 0x7330.
const std::set<int> kNoSdi = {kIdcSyncSdi, kIdcVideoSdi, kIdcAudioSdi, kIdcRelayVideoSdiNormal, kIdcRelayVideoSdiLoop};
// Disabled on 0x7340 together with kNoGenlockXlr; both sets hold kIdcAudioXlr, which Join keeps
// once.
const std::set<int> kNoAnalogInputs = {kIdcVideoSvideo, kIdcVideoYuv, kIdcAudioRca, kIdcVideoCvbs, kIdcAudioXlr};
// Added only where the case has no dual output and the type is 0x7300, 0x7310 or 0x7340.
const std::set<int> kNoKeyMode = {kIdcNormalMode, kIdcKeyMode};

// Union of the sets; an id in more than one set appears once because the result is a std::set.
std::set<int> Join(std::initializer_list<std::set<int>> sets) {
  std::set<int> out;
  for (const auto& s : sets) out.insert(s.begin(), s.end());
  return out;
}

class CardTypes : public DemoDialogTest, public ::testing::WithParamInterface<TypeCase> {};

// Type and dual output are set before the start, since OnInitDialog reads both when it disables
// controls and names the card.
TEST_P(CardTypes, DisableWhatTheCardLacks) {
  const TypeCase& c = GetParam();
  card.values["GetCardTypeNumber"] = c.type;
  card.bDualOutput = c.bDualOutput;
  Make().OnInitDialog();
  // Disabled() is the view's whole set of disabled ids, so the check covers every control, not
  // only the ones listed.
  EXPECT_EQ(view.Disabled(), c.disabled);
  // For 0x1234 the empty expected text would also match a control never written, since operator[]
  // on texts yields an empty string.
  EXPECT_EQ(view.texts[kIdcCardTypeEdit], c.name);
  EXPECT_EQ(view.texts[kIdcCardTypeStatic], c.name);
  // The type read at start is kept by the dialog, an unknown one as well.
  EXPECT_EQ(dlg->CardType(), c.type);
}

// 0x7320 disables nothing, and 0x7330 keeps key mode with or without dual output; 0x1234 is a type
// with no name and nothing disabled.
INSTANTIATE_TEST_SUITE_P(
    Types, CardTypes,
    ::testing::Values(TypeCase{0x7300, true, "Nx4400", kNoGenlockXlr},
                      TypeCase{0x7300, false, "Nx4400", Join({kNoGenlockXlr, kNoKeyMode})},
                      TypeCase{0x7310, false, "Nx4400Analog", Join({kNoGenlockXlr, kNoSdi, kNoKeyMode})},
                      TypeCase{0x7320, false, "Nx4420", {}}, TypeCase{0x7330, true, "Nx4430", kNoSdi},
                      TypeCase{0x7330, false, "Nx4430", kNoSdi},
                      TypeCase{0x7340, true, "Nx4440", Join({kNoGenlockXlr, kNoAnalogInputs})},
                      TypeCase{0x7340, false, "Nx4440", Join({kNoGenlockXlr, kNoAnalogInputs, kNoKeyMode})},
                      TypeCase{0x1234, false, "", {}}),
    [](const auto& info) {
      // Names carry the type in decimal: 0x7300 becomes "Type29440", with "_DualOutput" appended
      // so the two 0x7300 cases differ.
      return "Type" + std::to_string(info.param.type) + (info.param.bDualOutput ? "_DualOutput" : "");
    });

// One dialog over a card that answers everything, then a second over a card whose identity and
// key-delay reads fail.
TEST_F(DemoDialogTest, ShowsIdentityAndNothingFromFailedReads) {
  // 0x3E9 must be shown as eight lower-case hex digits, "000003e9".
  card.values["GetSerialNumber"] = 0x3E9;
  card.values["GetKeyDelay"] = 77;
  Make().OnInitDialog();
  // The version strings are the fake's defaults, since the test sets none.
  EXPECT_EQ(view.texts[kIdcSdkVersion], "2.3.2");
  EXPECT_EQ(view.texts[kIdcFpgaVersion], "5.1.4");
  EXPECT_EQ(view.texts[kIdcBoardVersion], "2.1.0");
  EXPECT_EQ(view.texts[kIdcSerial], "000003e9");
  EXPECT_EQ(view.sliders[kIdcKeyDelay], 77);
  EXPECT_EQ(view.texts[kIdcKeyDelayText], "77");
  // Start state shown without card values: YUV2 format, normal mode, move up and captured data,
  // and SetData box 1 holding "80".
  EXPECT_EQ(view.checked[kIdcFormatYuv2], true);
  EXPECT_EQ(view.checked[kIdcNormalMode], true);
  EXPECT_EQ(view.CheckedOf({kIdcMoveUp, kIdcMoveDown, kIdcCaptureData, kIdcOwnData}),
            (std::vector<int>{kIdcMoveUp, kIdcCaptureData}));
  EXPECT_EQ(view.texts[kIdcSetData1], "80");

  // A separate fake and view keep the first dialog's records apart from the second's.
  RecordingCard failing;
  RecordingView failView;
  failing.failing = {"GetSdkVersion",   "GetFPGAVersion",    "GetBoardVersion",
                     "GetSerialNumber", "GetCardTypeNumber", "GetKeyDelay"};
  // Built on the stack, so it is destroyed at the end of the test, before the fixture's dialog.
  CNx4400ioDemoDlg second(failing, failView, {0, 1, m_folder});
  second.OnInitDialog();
  // count, not operator[], tells a control never written from one written empty.
  for (int id : {kIdcSdkVersion, kIdcFpgaVersion, kIdcBoardVersion, kIdcSerial, kIdcCardTypeEdit, kIdcCardTypeStatic,
                 kIdcKeyDelayText})
    EXPECT_EQ(failView.texts.count(id), 0u) << id;
  EXPECT_EQ(failView.sliders.count(kIdcKeyDelay), 0u);
  // The dialog keeps 128 as the key-delay position when the read fails, although the view's slider
  // is never moved.
  EXPECT_EQ(second.SliderPosition(kIdcKeyDelay), 128);
  // With the type read failing, nothing is disabled.
  EXPECT_TRUE(failView.Disabled().empty());
}

// 0x7320 fills both saturation sliders from sub saturation 0 and 1 and never calls the
// single-saturation getter.
TEST_F(DemoDialogTest, SaturationSlidersByCardType) {
  card.values = {{"GetCardTypeNumber", 0x7320},
                 {"GetVideoInputSubSaturation0", 40},
                 {"GetVideoInputSubSaturation1", 50},
                 {"GetVideoInputSaturation", 60}};
  Make().OnInitDialog();
  EXPECT_EQ(view.sliders[kIdcSaturation1], 40);
  EXPECT_EQ(view.sliders[kIdcSaturation2], 50);
  EXPECT_EQ(view.texts[kIdcSaturation2Text], "50");
  // Called matches the recorded text, so the empty argument list is part of what it looks for.
  EXPECT_FALSE(card.Called("GetVideoInputSaturation()"));

  // Other types read one saturation at start; 0x7330 reads the pair when defaults come back.
  RecordingCard other;
  RecordingView otherView;
  // At start 0x7330 reads only GetVideoInputSaturation, into slider 1, and leaves slider 2
  // unwritten.
  other.values = {{"GetCardTypeNumber", 0x7330}, {"GetVideoInputSubSaturation1", 50}, {"GetVideoInputSaturation", 60}};
  CNx4400ioDemoDlg second(other, otherView, {0, 1, m_folder});
  second.OnInitDialog();
  EXPECT_EQ(otherView.sliders[kIdcSaturation1], 60);
  EXPECT_EQ(otherView.sliders.count(kIdcSaturation2), 0u);
  // The restore reads both sub saturations; sub saturation 0 has no value in this fake and comes
  // back as 0, so slider 1 drops from 60 to 0 while slider 2 takes 50.
  second.OnCommand(kIdcRestoreDefaults);
  EXPECT_EQ(otherView.sliders[kIdcSaturation1], 0);
  EXPECT_EQ(otherView.sliders[kIdcSaturation2], 50);
}

// Each of the three field events is named by a fixed prefix, its number counted from 1, " 0 ",
// then the process id, so the first ends in "Event1 0 " followed by the pid.
TEST_F(DemoDialogTest, FieldEventNamesCarryCardAndProcess) {
  Make().OnInitDialog();
  ASSERT_EQ(card.eventNames.size(), 3u);
  const std::string pid = std::to_string(getpid());
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(card.eventNames[size_t(n)], "Corvane Nx4400io Field Event" + std::to_string(n + 1) + " 0 " + pid);
    // FieldEventName counts from 0, so index n returns event n + 1's name.
    EXPECT_EQ(dlg->FieldEventName(n), card.eventNames[size_t(n)]);
  }
}

// ---- Close ---------------------------------------------------------------------------

TEST_F(DemoDialogTest, CloseStopsJoinsThenClosesEventsThenCard) {
  // A successful start creates the workers and a 10 ms timer.
  ASSERT_TRUE(Make().OnInitDialog());
  EXPECT_TRUE(dlg->ThreadsRunning());
  EXPECT_EQ(view.nTimerMs, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the workers are waiting now
  // Forget drops the start's calls, so DialogCalls holds only what the close does.
  card.Forget();
  dlg->OnDestroy();
  EXPECT_FALSE(dlg->ThreadsRunning());
  // The close signals the stop event, closes its handle, then closes field event 0 and last the
  // card; afterwards ThreadsRunning is false.
  EXPECT_EQ(card.DialogCalls(), (Calls{"SetEvent(stop)", "CloseHandle(stop)", "CloseFieldEvent(0)", "CloseCard()"}));
  // No worker was in the library when the events and the card went, nor called after.
  EXPECT_EQ(card.nWorkersInsideAtCloseFieldEvent, 0);
  // The fake counts workers inside a library call at the moment of each close; both counts must be
  // 0.
  EXPECT_EQ(card.nWorkersInsideAtCloseCard, 0);
  const auto calls = card.Calls();
  // From the first CloseFieldEvent on, no recorded call may come from a worker thread.
  auto close = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.text == "CloseFieldEvent(0)"; });
  EXPECT_TRUE(std::none_of(close, calls.end(), [](const auto& c) { return c.bWorker; }));
  // A second OnDestroy calls nothing, so closing twice touches neither events nor card; the fake's
  // nWrongCard count stays 0 throughout.
  card.Forget();
  dlg->OnDestroy();
  EXPECT_TRUE(card.Calls().empty());
  EXPECT_EQ(card.nWrongCard, 0);
}

// bOpen false makes the card open fail.
TEST_F(DemoDialogTest, FailedOpenShowsItsMessageAndStartsNothing) {
  card.bOpen = false;
  // OnInitDialog returns false, shows one message, and starts no worker, timer, field event or
  // stop event.
  EXPECT_FALSE(Make().OnInitDialog());
  EXPECT_EQ(view.messages, (Calls{"Card open failed!"}));
  EXPECT_FALSE(dlg->ThreadsRunning());
  EXPECT_EQ(view.nTimerMs, 0);
  EXPECT_EQ(card.Count("InitialFieldEvent"), 0);
  EXPECT_EQ(card.Count("CreateEvent"), 0);
  // The SDK version is still read and shown when the open fails.
  EXPECT_EQ(view.texts[kIdcSdkVersion], "2.3.2");
  // Forget first, so only the close's calls remain.
  card.Forget();
  dlg->OnDestroy();
  EXPECT_EQ(card.DialogCalls(), (Calls{"CloseCard()"}));  // frees the library's slot
}

// Without the stop event the start returns false, though the field event was already set up.
TEST_F(DemoDialogTest, WithoutStopEventNoThreadOrTimer) {
  card.bCreateEvent = false;
  EXPECT_FALSE(Make().OnInitDialog());
  EXPECT_FALSE(dlg->ThreadsRunning());
  EXPECT_EQ(view.nTimerMs, 0);
  card.Forget();
  dlg->OnDestroy();
  // No SetEvent or CloseHandle, since there is no stop event; the field event and then the card
  // are still closed.
  EXPECT_EQ(card.DialogCalls(), (Calls{"CloseFieldEvent(0)", "CloseCard()"}));
}

// ---- User actions ------------------------------------------------------------------

struct CommandCase {
  const char* name;
  // Control id sent to OnCommand.
  int id;
  // Expected calls in order; empty for controls that change only the dialog's own state.
  Calls calls;
};

class Commands : public DemoDialogTest, public ::testing::WithParamInterface<CommandCase> {};

// Only Make, without OnInitDialog: no worker runs, so every recorded call comes from the command
// itself.
TEST_P(Commands, CallTheirExports) {
  Make();
  dlg->OnCommand(GetParam().id);
  EXPECT_EQ(card.DialogCalls(), GetParam().calls);
}

// Relay buttons pass the relay number and 0 for loop or 1 for normal: audio relays 0 and 1, video
// relays 10 and 11. Normal mode disables dual output after setting the frame types, key mode
// enables it before them. The first press of each capture button stops capture, and autoadjust
// reads the field phase back after adjusting.
INSTANTIATE_TEST_SUITE_P(
    Controls, Commands,
    ::testing::Values(
        CommandCase{"SyncInternal", kIdcSyncInternal, {"SetSyncSource(128)"}},
        CommandCase{"SyncGenlock", kIdcSyncGenlock, {"SetSyncSource(32)"}},
        CommandCase{"SyncCvbs", kIdcSyncCvbs, {"SetSyncSource(0)"}},
        CommandCase{"SyncSdi", kIdcSyncSdi, {"SetSyncSource(4)"}},
        CommandCase{"VideoCvbs", kIdcVideoCvbs, {"SetVideoSource(0)"}},
        CommandCase{"VideoSvideo", kIdcVideoSvideo, {"SetVideoSource(1)"}},
        CommandCase{"VideoYuv", kIdcVideoYuv, {"SetVideoSource(2)"}},
        CommandCase{"VideoSdi", kIdcVideoSdi, {"SetVideoSource(4)"}},
        CommandCase{"VideoCvbsOnY", kIdcVideoCvbsOnY, {"SetVideoSource(5)"}},
        CommandCase{"VideoCvbsOnU", kIdcVideoCvbsOnU, {"SetVideoSource(6)"}},
        CommandCase{"VideoCvbsOnV", kIdcVideoCvbsOnV, {"SetVideoSource(7)"}},
        CommandCase{"AudioRca", kIdcAudioRca, {"SetAudioSource(0)"}},
        CommandCase{"AudioXlr", kIdcAudioXlr, {"SetAudioSource(2)"}},
        CommandCase{"AudioSdi", kIdcAudioSdi, {"SetAudioSource(1)"}},
        CommandCase{"Pal", kIdcModePal, {"SetVideoMode(1)"}}, CommandCase{"Ntsc", kIdcModeNtsc, {"SetVideoMode(0)"}},
        CommandCase{"AudioRcaLoop", kIdcRelayAudioRcaLoop, {"SetAudioRelayMode(0,0)"}},
        CommandCase{"AudioRcaNormal", kIdcRelayAudioRcaNormal, {"SetAudioRelayMode(0,1)"}},
        CommandCase{"AudioXlrLoop", kIdcRelayAudioXlrLoop, {"SetAudioRelayMode(1,0)"}},
        CommandCase{"AudioXlrNormal", kIdcRelayAudioXlrNormal, {"SetAudioRelayMode(1,1)"}},
        CommandCase{"VideoCvbsLoop", kIdcRelayVideoCvbsLoop, {"SetVideoRelayMode(10,0)"}},
        CommandCase{"VideoCvbsNormal", kIdcRelayVideoCvbsNormal, {"SetVideoRelayMode(10,1)"}},
        CommandCase{"VideoSdiLoop", kIdcRelayVideoSdiLoop, {"SetVideoRelayMode(11,0)"}},
        CommandCase{"VideoSdiNormal", kIdcRelayVideoSdiNormal, {"SetVideoRelayMode(11,1)"}},
        CommandCase{"NormalMode",
                    kIdcNormalMode,
                    {"SetVideoCaptureFrameType(0)", "SetVideoPlaybackFrameType(0,0)", "SetVideoPlaybackFrameType(1,0)",
                     "DisableVideoDualChannelOutput()"}},
        CommandCase{
            "KeyMode",
            kIdcKeyMode,
            {"EnableVideoDualChannelOutput()", "SetVideoPlaybackFrameType(0,1)", "SetVideoPlaybackFrameType(1,3)"}},
        CommandCase{"Yuv2", kIdcFormatYuv2, {"SetVideoCaptureFrameType(0)", "SetVideoPlaybackFrameType(0,0)"}},
        CommandCase{"Rgba", kIdcFormatRgba, {"SetVideoCaptureFrameType(1)", "SetVideoPlaybackFrameType(0,1)"}},
        CommandCase{"VideoFlush", kIdcVideoFlush, {"FlushVideoPlaybackBuffer()"}},
        CommandCase{"AudioFlush", kIdcAudioFlush, {"FlushAudioPlaybackBuffer()"}},
        CommandCase{"VideoCapture", kIdcVideoCaptureControl, {"VideoCaptureStop()"}},
        CommandCase{"AudioCapture", kIdcAudioCaptureControl, {"AudioCaptureStop()"}},
        CommandCase{"Loopback", kIdcVideoLoopback, {"EnableVideoLoopback()"}},
        CommandCase{"Autoadjust", kIdcAutoadjustPhase, {"PhaseAdjust()", "GetFieldPhase()"}},
        CommandCase{"GetCardType", kIdcGetCardType, {"GetCardTypeNumber()"}}, CommandCase{"OwnData", kIdcOwnData, {}},
        CommandCase{"CaptureData", kIdcCaptureData, {}}, CommandCase{"MoveUp", kIdcMoveUp, {}},
        CommandCase{"MoveDown", kIdcMoveDown, {}}, CommandCase{"WriteLogFile", kIdcWriteLogFile, {}},
        CommandCase{"ResetCard", kIdcResetCard, {}}, CommandCase{"Read", kIdcRead, {}},
        CommandCase{"Write", kIdcWrite, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// kIdcOk asks the window to end the dialog, once, through EndDialog.
TEST_F(DemoDialogTest, ExitClosesTheDialogThroughItsWindow) {
  Make();
  dlg->OnCommand(kIdcOk);
  EXPECT_EQ(view.nEndDialog, 1);
  EXPECT_TRUE(card.DialogCalls().empty());  // the window's close runs OnDestroy
}

// Each toggle button is pressed twice after a fresh Forget, and both its calls and its caption
// alternate.
TEST_F(DemoDialogTest, ButtonsToggleTheirCaptions) {
  Make();
  const std::pair<int, Calls> toggles[] = {{kIdcVideoCaptureControl, {"VideoCaptureStop()", "VideoCaptureStart()"}},
                                           {kIdcAudioCaptureControl, {"AudioCaptureStop()", "AudioCaptureStart()"}},
                                           {kIdcVideoLoopback, {"EnableVideoLoopback()", "DisableVideoLoopback()"}}};
  // Caption after the first press, then after the second: once capture is stopped the button reads
  // "Start", once running "Stop".
  const std::map<int, std::pair<std::string, std::string>> captions = {
      {kIdcVideoCaptureControl, {"Start", "Stop"}},
      {kIdcAudioCaptureControl, {"Start", "Stop"}},
      {kIdcVideoLoopback, {"VideoLoopback", "VideoNormal"}}};
  for (const auto& [id, calls] : toggles) {
    card.Forget();
    dlg->OnCommand(id);
    EXPECT_EQ(view.texts[id], captions.at(id).first);
    dlg->OnCommand(id);
    EXPECT_EQ(view.texts[id], captions.at(id).second);
    EXPECT_EQ(card.DialogCalls(), calls);
  }
  // Asked on demand, an unknown type shows kUnknownCardType in the edit box.
  card.values["GetCardTypeNumber"] = 0x9999;
  dlg->OnCommand(kIdcGetCardType);
  EXPECT_EQ(view.texts[kIdcCardTypeEdit], kUnknownCardType);
  // Autoadjust puts the phase it reads back into both the slider and its text.
  card.values["GetFieldPhase"] = 99;
  dlg->OnCommand(kIdcAutoadjustPhase);
  EXPECT_EQ(view.sliders[kIdcFieldPhase], 99);
  EXPECT_EQ(view.texts[kIdcFieldPhaseText], "99");
}

// The start reads sync 128 and PAL; the later SetValue answers differ, so only a reread during the
// restore can show them.
TEST_F(DemoDialogTest, RestoreDefaultsRefreshesWhatItShowsAndUses) {
  card.values["GetSyncSource"] = 128;
  card.values["GetVideoMode"] = 1;
  Started();
  card.SetValue("GetSyncSource", 32);
  card.SetValue("GetVideoMode", 0);
  card.SetValue("GetVideoSource", 4);
  card.SetValue("GetAudioSource", 2);
  card.SetValue("GetVideoInputHue", 12);
  // The restore calls RestoreDefault, then rereads the groups and sliders from the card.
  dlg->OnCommand(kIdcRestoreDefaults);
  EXPECT_TRUE(card.Called("RestoreDefault()"));
  EXPECT_EQ(view.CheckedOf({kIdcSyncInternal, kIdcSyncGenlock, kIdcSyncCvbs, kIdcSyncSdi}),
            std::vector<int>{kIdcSyncGenlock});
  EXPECT_EQ(view.CheckedOf({kIdcModePal, kIdcModeNtsc}), std::vector<int>{kIdcModeNtsc});
  EXPECT_EQ(view.CheckedOf({kIdcVideoCvbs, kIdcVideoSdi}), std::vector<int>{kIdcVideoSdi});
  EXPECT_EQ(view.CheckedOf({kIdcAudioRca, kIdcAudioXlr}), std::vector<int>{kIdcAudioXlr});
  // The hue slider is among those reread, here to 12.
  EXPECT_EQ(view.sliders[kIdcHue], 12);
  // The worker loops use what is shown: the sync status is asked about 32, time is NTSC.
  EXPECT_EQ(dlg->SyncSourceCode(), 32u);
  EXPECT_EQ(dlg->VideoSourceCode(), 4u);
  EXPECT_EQ(dlg->VideoMode(), 0u);
}

// The fake leaves 0xBAD (0x7EADBEEF for time stamps) behind a failed read.
TEST_F(DemoDialogTest, FailedReadsAfterTheStartChangeNothingShown) {
  // Values for a successful start on 0x7320, whose start reads sub saturation 1.
  card.values = {{"GetCardTypeNumber", 0x7320},
                 {"GetSyncSource", 32},
                 {"GetVideoMode", 0},
                 {"GetVideoSource", 4},
                 {"GetAudioSource", 2},
                 {"GetFieldPhase", 40},
                 {"GetVideoInputSubSaturation1", 50}};
  card.bCreateEvent = false;  // no worker threads: the passes below run on this one alone
  Started();
  // Copy of everything shown after the start, to compare whole maps after the failing commands.
  const RecordingView before = view;
  // Names without an argument, so "GetVideoInputSubSaturation" fails the reads for both sliders.
  card.failing = {"GetFieldPhase",  "GetCardTypeNumber", "GetSyncSource",    "GetVideoMode",
                  "GetVideoSource", "GetAudioSource",    "GetVideoInputHue", "GetVideoInputSubSaturation"};
  // Autoadjust, card type and restore each reread; every one of those reads fails.
  for (int id : {kIdcAutoadjustPhase, kIdcGetCardType, kIdcRestoreDefaults}) dlg->OnCommand(id);
  EXPECT_EQ(view.checked, before.checked);
  EXPECT_EQ(view.sliders, before.sliders);
  EXPECT_EQ(view.texts, before.texts);
  // The codes the worker loops use stay the ones read at start.
  EXPECT_EQ(dlg->SyncSourceCode(), 32u);
  EXPECT_EQ(dlg->VideoSourceCode(), 4u);
  EXPECT_EQ(dlg->VideoMode(), 0u);

  // The worker loops keep their last good values as well.
  card.interruptWait = std::chrono::milliseconds(0);
  card.bFieldInterrupt = true;
  // The status is keyed by argument: 4 is the video source read at start.
  card.values["GetVideoInputStatus4"] = 1;
  // 20,000,000 and then 40,000,000 put the two passes a second apart, so the second asks for the
  // status again.
  card.llCardTime = 20000000;
  dlg->FieldPass();
  ASSERT_EQ(dlg->VideoStatus(), 1u);
  card.failing = {"GetVideoInputStatus", "ReadOneAudioFrame"};
  card.llCardTime = 40000000;
  // The status read fails, so the video status stays 1 and the sync status stays 0.
  dlg->FieldPass();
  EXPECT_EQ(dlg->VideoStatus(), 1u);
  EXPECT_EQ(dlg->SyncStatus(), 0u);
  // The audio read fails: the time stamp stays 0 instead of what the fake left behind.
  card.audioFrames = {400000};
  dlg->AudioFieldPass();
  EXPECT_EQ(dlg->AudioTimeStamp(), 0);
}

struct TestBoxCase {
  const char* name;
  // Command, address and value, as typed into the three boxes.
  std::array<const char*, 3> fields;
  const char* call;  // null: refused
};

class TestBox : public DemoDialogTest, public ::testing::WithParamInterface<TestBoxCase> {};

// The result box starts as "old" so a refused parse can be seen to leave it.
TEST_P(TestBox, ParsesItsFieldsStrictly) {
  const TestBoxCase& c = GetParam();
  Make();
  view.texts[kIdcTestCommand] = c.fields[0];
  view.texts[kIdcTestAddress] = c.fields[1];
  view.texts[kIdcTestValue] = c.fields[2];
  view.texts[kIdcTestResult] = "old";
  dlg->OnCommand(kIdcTest);
  if (c.call) {
    // The call prints the three parsed numbers in lower-case hex without a prefix, followed by 4.
    EXPECT_EQ(card.DialogCalls(), Calls{c.call});
    // "1234" is what the fake hands back for a successful Test.
    EXPECT_EQ(view.texts[kIdcTestResult], "1234");
    EXPECT_TRUE(view.messages.empty());
  } else {
    EXPECT_TRUE(card.DialogCalls().empty());
    // A refusal shows one message and calls nothing.
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.texts[kIdcTestResult], "old");
  }
}

// Blanks around a number and a 0x or 0X prefix are accepted, and eight hex digits fit; nine
// digits, a prefix alone, a sign, an inner blank or a trailing non-hex character are refused.
// Address and value may be empty and read as 0, the command may not.
INSTANTIATE_TEST_SUITE_P(
    Fields, TestBox,
    ::testing::Values(TestBoxCase{"ReadRegister", {"f2", "14", "0"}, "Test(f2,14,0,4)"},
                      TestBoxCase{"PrefixAndBlanks", {" 0x1F ", "0X0a", "FFFFFFFF"}, "Test(1f,a,ffffffff,4)"},
                      TestBoxCase{"NotHex", {"xyz", "14", "0"}, nullptr},
                      TestBoxCase{"HexThenJunk", {"f2", "14g", "0"}, nullptr},
                      TestBoxCase{"NineDigits", {"f2", "14", "123456789"}, nullptr},
                      // Nothing typed sends nothing: command 0 would write the first decoder.
                      TestBoxCase{"EmptyCommand", {"", "", ""}, nullptr},
                      TestBoxCase{"BlankCommand", {" \t", "14", "0"}, nullptr},
                      TestBoxCase{"EmptyAddressAndValueReadAsZero", {"f2", "", " "}, "Test(f2,0,0,4)"},
                      TestBoxCase{"PrefixOnly", {"0x", "14", "0"}, nullptr},
                      TestBoxCase{"Negative", {"-1", "14", "0"}, nullptr},
                      TestBoxCase{"InnerBlank", {"1 2", "14", "0"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// bTest false makes the Test call fail; the result box is then cleared, not left at "old".
TEST_F(DemoDialogTest, FailedTestShowsNoResultAndSetDataParsesStrictly) {
  Make();
  card.bTest = false;
  view.texts = {{kIdcTestCommand, "f2"}, {kIdcTestAddress, "14"}, {kIdcTestValue, "0"}, {kIdcTestResult, "old"}};
  dlg->OnCommand(kIdcTest);
  EXPECT_EQ(view.texts[kIdcTestResult], "");

  // "zz" in the middle box refuses the whole SetData: its caption is never written and one message
  // appears.
  view.texts[kIdcSetData0] = "1";
  view.texts[kIdcSetData1] = "zz";
  view.texts[kIdcSetData2] = "3";
  dlg->OnCommand(kIdcSetData);
  EXPECT_EQ(view.texts.count(kIdcSetData), 0u);
  EXPECT_EQ(view.messages.size(), 1u);
  // With all three valid the caption becomes "SetData", and the next press turns it to
  // "NoSetData".
  view.texts[kIdcSetData1] = "2";
  dlg->OnCommand(kIdcSetData);
  EXPECT_EQ(view.texts[kIdcSetData], "SetData");
  dlg->OnCommand(kIdcSetData);
  EXPECT_EQ(view.texts[kIdcSetData], "NoSetData");
  // SetData boxes left empty read as 0.
  for (int id : {kIdcSetData0, kIdcSetData1, kIdcSetData2}) view.texts[id] = "";
  // Three empty boxes read as 0 and are accepted, with no further message.
  dlg->OnCommand(kIdcSetData);
  EXPECT_EQ(view.texts[kIdcSetData], "SetData");
  EXPECT_EQ(view.messages.size(), 1u);
}

struct ScrollCase {
  const char* name;
  // Card type, which picks the saturation exports.
  UINT type;
  int slider;
  // Getter the start reads the slider's position from.
  const char* getter;
  UINT start;
  // Scroll code passed to OnHScroll.
  ScrollCode code;
  // Thumb position, used only by the thumb codes.
  int thumb;
  const char* call;  // null: none
  // Expected position, in both the view and the dialog, and the number in its text.
  int result;
};

// Maps each slider to the text control that shows its number.
const std::map<int, int> kTextOf = {{kIdcFieldPhase, kIdcFieldPhaseText},  {kIdcLinePhase, kIdcLinePhaseText},
                                    {kIdcSubcarrier, kIdcSubcarrierText},  {kIdcKeyDelay, kIdcKeyDelayText},
                                    {kIdcBright, kIdcBrightText},          {kIdcHue, kIdcHueText},
                                    {kIdcContrast, kIdcContrastText},      {kIdcSaturation1, kIdcSaturation1Text},
                                    {kIdcSaturation2, kIdcSaturation2Text}};

class Scroll : public DemoDialogTest, public ::testing::WithParamInterface<ScrollCase> {};

// Started reads the slider's start value first, so each move begins from c.start.
TEST_P(Scroll, CallsTheSliderExportAndShowsTheValue) {
  const ScrollCase& c = GetParam();
  card.values["GetCardTypeNumber"] = c.type;
  card.values[c.getter] = c.start;
  Started();
  dlg->OnHScroll(c.slider, c.code, c.thumb);
  // Every code here sets the card, even when the position stays where it was.
  EXPECT_EQ(card.DialogCalls(), c.call ? Calls{c.call} : Calls{});
  EXPECT_EQ(view.sliders[c.slider], c.result);
  EXPECT_EQ(view.texts[kTextOf.at(c.slider)], std::to_string(c.result));
  EXPECT_EQ(dlg->SliderPosition(c.slider), c.result);
}

// Sliders run from 0 to 255: a line step moves by one, a page step stops at either end, and an
// unknown code sets the unchanged position. Saturation slider 1 uses SetVideoInputSaturation on
// 0x7300 and SetVideoInputSubSaturation with second argument 0 on 0x7320 and 0x7330; slider 2 on
// 0x7330 is not read at start, moves from 128 to 127 and sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Actions, Scroll,
    ::testing::Values(ScrollCase{"LineRight", 0x7300, kIdcSubcarrier, "GetSubcarrierPhase", 100, ScrollCode::kLineRight,
                                 0, "SetSubcarrierPhase(101)", 101},
                      ScrollCase{"LineLeftAtZero", 0x7300, kIdcKeyDelay, "GetKeyDelay", 0, ScrollCode::kLineLeft, 0,
                                 "SetKeyDelay(0)", 0},
                      ScrollCase{"ArrowAtTop", 0x7300, kIdcLinePhase, "GetLinePhase", 255, ScrollCode::kLineRight, 0,
                                 "SetLinePhase(255)", 255},
                      ScrollCase{"PageRightStopsAtTop", 0x7300, kIdcFieldPhase, "GetFieldPhase", 250,
                                 ScrollCode::kPageRight, 0, "SetFieldPhase(255)", 255},
                      ScrollCase{"PageLeftStopsAtZero", 0x7300, kIdcBright, "GetVideoInputBrightness", 5,
                                 ScrollCode::kPageLeft, 0, "SetVideoInputBrightness(0)", 0},
                      ScrollCase{"ThumbReleased", 0x7300, kIdcContrast, "GetVideoInputContrast", 10,
                                 ScrollCode::kThumbPosition, 77, "SetVideoInputContrast(77)", 77},
                      ScrollCase{"OtherKeeps", 0x7300, kIdcContrast, "GetVideoInputContrast", 10, ScrollCode::kOther,
                                 99, "SetVideoInputContrast(10)", 10},
                      ScrollCase{"Saturation", 0x7300, kIdcSaturation1, "GetVideoInputSaturation", 20,
                                 ScrollCode::kLineRight, 0, "SetVideoInputSaturation(21)", 21},
                      ScrollCase{"Saturation1Nx4420", 0x7320, kIdcSaturation1, "GetVideoInputSubSaturation0", 20,
                                 ScrollCode::kLineRight, 0, "SetVideoInputSubSaturation(21,0)", 21},
                      ScrollCase{"Saturation1Nx4430", 0x7330, kIdcSaturation1, "GetVideoInputSaturation", 20,
                                 ScrollCode::kLineRight, 0, "SetVideoInputSubSaturation(21,0)", 21},
                      ScrollCase{"Saturation2Nx4420", 0x7320, kIdcSaturation2, "GetVideoInputSubSaturation1", 30,
                                 ScrollCode::kLineLeft, 0, "SetVideoInputSubSaturation(29,1)", 29},
                      ScrollCase{"Saturation2Nx4430SetsNothing", 0x7330, kIdcSaturation2, "GetVideoInputSubSaturation1",
                                 30, ScrollCode::kLineLeft, 0, nullptr, 127}),
    [](const auto& info) { return std::string(info.param.name); });

// A drag is many thumb moves: the text follows each, the card is set once, at the end.
TEST_F(DemoDialogTest, DraggedThumbSetsTheCardOnceWhenLetGo) {
  // Brightness starts at 10, so the card's position and the dragged one can be told apart.
  card.values["GetVideoInputBrightness"] = 10;
  Started();
  for (int thumb : {20, 45, 300, 70}) {
    // A thumb at 300 is shown as 255; tracking changes only the text.
    dlg->OnHScroll(kIdcBright, ScrollCode::kThumbTrack, thumb);
    EXPECT_EQ(view.texts[kIdcBrightText], std::to_string(std::min(thumb, 255)));
  }
  EXPECT_TRUE(card.DialogCalls().empty());
  // During the drag the dialog still holds 10; only the release at 70 sets the card, the slider
  // and the text.
  EXPECT_EQ(dlg->SliderPosition(kIdcBright), 10);
  dlg->OnHScroll(kIdcBright, ScrollCode::kThumbPosition, 70);
  EXPECT_EQ(card.DialogCalls(), Calls{"SetVideoInputBrightness(70)"});
  EXPECT_EQ(dlg->SliderPosition(kIdcBright), 70);
  EXPECT_EQ(view.sliders[kIdcBright], 70);
  EXPECT_EQ(view.texts[kIdcBrightText], "70");
}

// ---- Worker loops ------------------------------------------------------------------

TEST_F(DemoDialogTest, VideoLoopWritesEightFramesLaterAndCountsLostFrames) {
  // Frames stamped 0, 400,000 and 1,600,000 are read and each written back 3,200,000 later, eight
  // PAL frames of 400,000.
  Make();
  card.videoFrames = {0, 400000, 1600000};
  for (int i = 0; i < 3; ++i) dlg->VideoFieldPass();
  EXPECT_EQ(card.Count("WriteOneVideoFrame(3200000)") + card.Count("WriteOneVideoFrame(3600000)") +
                card.Count("WriteOneVideoFrame(4800000)"),
            3);
  // From 400,000 to 1,600,000 is three frame steps, so two frames count as lost.
  EXPECT_EQ(dlg->VideoLost(), 2u);
  EXPECT_EQ(dlg->VideoTimeStamp(), 1600000);

  // A gap of more than 2^32 (about seven minutes) is counted whole.
  card.videoFrames = {4400000000LL};
  // From 1,600,000 to 4,400,000,000 is 10,996 steps of 400,000, so 10,995 more frames are lost.
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->VideoLost(), 2u + 10995u);

  // NTSC: eight frames are 2,669,333.
  dlg->OnCommand(kIdcModeNtsc);
  card.videoFrames = {1000};
  dlg->VideoFieldPass();
  EXPECT_TRUE(card.Called("WriteOneVideoFrame(2670333)"));
}

// The card stamps in steps of 10 us: NTSC frames come 333,600 or 333,700 apart, two
// frames 667,300, and each gap counts the whole frames nearest to it.
TEST_F(DemoDialogTest, NtscGapsCountTheNearestWholeFrames) {
  Make();
  dlg->OnCommand(kIdcModeNtsc);
  // Gaps of 333,700 (one frame), 667,300 (two, one lost) and 1,334,700, nearest four frames of
  // 333,666.7, so three more are lost.
  card.videoFrames = {0, 333700, 1001000, 2335700};
  for (int i = 0; i < 4; ++i) dlg->VideoFieldPass();
  EXPECT_EQ(dlg->VideoLost(), 1u + 3u);
}

// ---- Lost frames around the loop's start ---------------------------------------------

// The card stamps a field at its time in 10 us steps: PAL fields 200,000 apart, NTSC
// fields 166,833.33 apart (a frame's stamp is its first field's).
LONGLONG FieldStamp(UINT uiMode, LONGLONG field) {
  // NTSC takes 9,009,000 per field over 54 and truncates to 100: field 162 gives 27,027,000, field
  // 163 gives 27,193,800. PAL is 200,000 a field, so frame 81 begins at 32,400,000.
  return uiMode == NX4K_VIDEO_MODE_NTSC ? field * 9009000 / 54 / 100 * 100 : field * 200000;
}

// A loop that counts lost frames: how it begins, one pass, its count.
struct LoopKind {
  // Case name, printed by PrintTo.
  const char* name;
  UINT uiMode;  // the standard the frames come in; audio and own data count 400,000 steps
  bool bAudio;  // reads the audio ring, else the video ring
  // Called once, after the stamps are queued and the card time is set, before any pass.
  void (CNx4400ioDemoDlg::*begin)();
  // One pass, reading one stamp from the ring when there is one.
  void (CNx4400ioDemoDlg::*pass)();
  // The counter the loop adds to; the own-data loop reports through VideoLost.
  UINT (CNx4400ioDemoDlg::*lost)() const;
};
// Lets gtest print a LoopKind by its name in parameter lists and failure messages instead of its
// raw bytes.
void PrintTo(const LoopKind& kind, std::ostream* os) { *os << kind.name; }
// Both standards for the video loop, PAL for audio and own data, whose counts use 400,000 steps.
constexpr LoopKind kCountingLoops[] = {
    {"VideoPal", NX4K_VIDEO_MODE_PAL, false, &CNx4400ioDemoDlg::BeginVideoLoop, &CNx4400ioDemoDlg::VideoFieldPass,
     &CNx4400ioDemoDlg::VideoLost},
    {"VideoNtsc", NX4K_VIDEO_MODE_NTSC, false, &CNx4400ioDemoDlg::BeginVideoLoop, &CNx4400ioDemoDlg::VideoFieldPass,
     &CNx4400ioDemoDlg::VideoLost},
    {"Audio", NX4K_VIDEO_MODE_PAL, true, &CNx4400ioDemoDlg::BeginAudioLoop, &CNx4400ioDemoDlg::AudioFieldPass,
     &CNx4400ioDemoDlg::AudioLost},
    {"OwnData", NX4K_VIDEO_MODE_PAL, false, &CNx4400ioDemoDlg::BeginOwnDataLoop, &CNx4400ioDemoDlg::OwnDataFieldPass,
     &CNx4400ioDemoDlg::VideoLost}};

// Begins one of the counting loops with the stamps its reads will deliver (frame numbers
// of the loop's standard); then pass() runs a pass of it and lost() is what it counted.
class CountingLoop : public DemoDialogTest {
 protected:
  static constexpr LONGLONG kFirst = 81;  // the first frame to begin at or after the start

  // Make, then NTSC when the kind needs it, comes before the stamps; each frame is stamped at its
  // first field, 2 * frame, in the loop's standard.
  void BeginLoop(const LoopKind& kind, std::initializer_list<LONGLONG> frames) {
    Make();
    if (kind.uiMode == NX4K_VIDEO_MODE_NTSC) dlg->OnCommand(kIdcModeNtsc);
    std::deque<LONGLONG>& stamps = kind.bAudio ? card.audioFrames : card.videoFrames;
    for (LONGLONG frame : frames) stamps.push_back(FieldStamp(kind.uiMode, 2 * frame));
    ((*dlg).*kind.begin)();
    m_kind = &kind;
  }
  void pass() { ((*dlg).*m_kind->pass)(); }
  // Reads the loop's own counter through its member pointer.
  UINT lost() const { return ((*dlg).*m_kind->lost)(); }

 private:
  // Set by BeginLoop; pass and lost dereference it, so they must come after it.
  const LoopKind* m_kind = nullptr;
};

// Which loop; whether it starts in the middle of a frame or as one begins; how many
// frames go missing after the start (and again later).
using StartCase = std::tuple<LoopKind, bool, LONGLONG>;
class LostAtStart : public CountingLoop, public ::testing::WithParamInterface<StartCase> {};

// The ring held frames the card captured before the loop began, and the card dropped the
// later ones while it was full. A frame is the loop's loss only when it is missing since
// the start: never the slot that began before it, always the slot that began on it, in
// PAL and NTSC alike (frame 81 of NTSC is stamped 27,027,000 and the next one 333,600
// later, short of a whole frame).
TEST_P(LostAtStart, CountsOnlyTheFramesMissingSinceTheStart) {
  // kind is the loop, bMidFrame starts the clock a field before frame 81, and llMissing is the
  // number of frames missing in each gap.
  const auto& [kind, bMidFrame, llMissing] = GetParam();
  // Card time is field 162, where frame 81 begins, or field 161, inside frame 80.
  card.llCardTime = FieldStamp(kind.uiMode, 2 * kFirst - (bMidFrame ? 1 : 0));
  // Frames 51 and 52 were in the ring before the start, then 81 + m and 82 + 2m; with m = 2,
  // frames 81 and 82 are missing across the start and 84 and 85 after it.
  BeginLoop(kind, {kFirst - 30, kFirst - 29, kFirst + llMissing, kFirst + 2 * llMissing + 1});
  // The three passes read 51, 52 and 81 + m; of the jump from 52 only the frames from 81 on count.
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(lost(), UINT(llMissing)) << "across the start";
  pass();
  // The fourth pass reads the last stamp and adds m more.
  EXPECT_EQ(lost(), UINT(2 * llMissing)) << "after it";
  // Every queued stamp was read.
  EXPECT_TRUE(card.videoFrames.empty() && card.audioFrames.empty());
}

// Four loops, two starts and four gap sizes make 32 cases, named like "AudioMidFrame10Missing".
INSTANTIATE_TEST_SUITE_P(Loops, LostAtStart,
                         ::testing::Combine(::testing::ValuesIn(kCountingLoops), ::testing::Bool(),
                                            ::testing::Values(0, 1, 2, 10)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "MidFrame" : "OnBoundary") +
                                  std::to_string(std::get<2>(info.param)) + "Missing";
                         });

class FirstReadLate : public CountingLoop, public ::testing::WithParamInterface<LoopKind> {};

// The loop began as frame 81 was due, but its first read came a field later: the card
// had dropped frame 81 at the full ring before the read made room. The loop's start is
// its first read; frame 83, missing after it, is its loss.
TEST_P(FirstReadLate, FramesDroppedBeforeTheFirstReadAreNoLoss) {
  const LoopKind& kind = GetParam();
  // The loop begins at field 162, as frame 81 is due.
  card.llCardTime = FieldStamp(kind.uiMode, 2 * kFirst);
  // Queued: 51, 52, then 82 and 84; frame 81 is absent.
  BeginLoop(kind, {kFirst - 30, kFirst - 29, kFirst + 1, kFirst + 3});
  // The card's clock moves to field 163 before the first read.
  card.llCardTime = FieldStamp(kind.uiMode, 2 * kFirst + 1);
  for (int i = 0; i < 3; ++i) pass();
  // Frame 81 went before that read, so the first three passes count nothing.
  EXPECT_EQ(lost(), 0u);
  pass();
  // Frame 83 is missing between 82 and 84, after the first read: one loss.
  EXPECT_EQ(lost(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Loops, FirstReadLate, ::testing::ValuesIn(kCountingLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview: every other pixel of every other line, 4:2:2 in studio range or 32-bit.
TEST(DemoPreview, HalvesTheFrameAndConvertsItsColours) {
  struct Case {
    const char* name;
    UINT type;
    ULONG word;      // every word of the frame
    uint32_t pixel;  // every preview pixel
  };
  const Case cases[] = {{"white 4:2:2", NX4K_FRAME_TYPE_YUV422, 0x80EB80EB, 0xFFFFFFFF},
                        {"black 4:2:2", NX4K_FRAME_TYPE_YUV422, 0x80108010, 0xFF000000},
                        {"red 4:2:2", NX4K_FRAME_TYPE_YUV422, 0xF0515A51, 0xFFFF0000},
                        {"32-bit, alpha ignored", NX4K_FRAME_TYPE_BGRA_TOP_DOWN, 0x00123456, 0xFF123456}};
  // Preview of kPreviewWidth by kPreviewHeight pixels; size_t{} makes the product size_t.
  std::vector<uint32_t> preview(size_t{CNx4400ioDemoDlg::kPreviewWidth} * CNx4400ioDemoDlg::kPreviewHeight);
  // A full-size frame of 32-bit words, refilled for each case.
  std::vector<ULONG> frame(CPictureMove::kFramePixels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every word of the frame holds the same value, so every preview pixel must come out the same.
    std::fill(frame.begin(), frame.end(), c.word);
    CNx4400ioDemoDlg::MakePreview(frame.data(), c.type, preview.data());
    // Finds the first pixel with any byte, alpha included, more than one step off the expected
    // one.
    const auto off = std::find_if(preview.begin(), preview.end(), [&](uint32_t p) {
      // Integer rounding may leave a colour one step off.
      for (int shift : {0, 8, 16, 24})
        if (std::abs(int((p >> shift) & 0xFF) - int((c.pixel >> shift) & 0xFF)) > 1) return true;
      return false;
    });
    EXPECT_EQ(off, preview.end()) << std::hex << *off;
  }
  // Where each preview pixel comes from: pixel 2x of line 2y.
  std::fill(frame.begin(), frame.end(), 0u);
  frame[2 * 5 * CPictureMove::kWidth + 2 * 7] = 0x00ABCDEF;  // 32-bit line 10, pixel 14
  CNx4400ioDemoDlg::MakePreview(frame.data(), NX4K_FRAME_TYPE_BGRA_TOP_DOWN, preview.data());
  EXPECT_EQ(preview[5 * CNx4400ioDemoDlg::kPreviewWidth + 7], 0xFFABCDEFu);
}

TEST_F(DemoDialogTest, TimerShowsEachNewCapturedPictureOnce) {
  Make();
  // The fake fills half the frame's words with the 4:2:2 white pair; the preview's first pixel
  // must be white.
  card.fillVideo = [](ULONG* frame) { std::fill_n(frame, CPictureMove::kFramePixels / 2, 0x80EB80EBu); };
  // No frame captured yet, so the timer draws nothing.
  dlg->OnTimer();
  EXPECT_EQ(view.nPreviews, 0);  // nothing captured yet
  card.videoFrames = {0};
  dlg->VideoFieldPass();
  dlg->OnTimer();
  // Two timers after one read draw one preview: a picture is shown only once.
  dlg->OnTimer();
  EXPECT_EQ(view.nPreviews, 1);
  EXPECT_EQ(dlg->CapturedFrames(), 1u);
  ASSERT_EQ(view.preview.size(), size_t{CNx4400ioDemoDlg::kPreviewWidth} * CNx4400ioDemoDlg::kPreviewHeight);
  EXPECT_EQ(view.preview.front(), 0xFFFFFFFFu);
}

TEST_F(DemoDialogTest, VideoLoopSkipsWhatItCannotDo) {
  Make();
  // Three passes each stop before reading: capture ring empty, playback ring full, playback status
  // read failing; the 400,000 stamp stays queued throughout.
  card.videoFrames = {400000};
  card.uiVideoCaptureStatus = NX4K_BUFFER_STATUS_EMPTY;
  dlg->VideoFieldPass();
  card.uiVideoCaptureStatus = 0;
  card.uiVideoPlaybackStatus = NX4K_BUFFER_STATUS_FULL;
  dlg->VideoFieldPass();
  card.uiVideoPlaybackStatus = 0;
  card.failing = {"GetVideoPlaybackBufferStatus"};
  dlg->VideoFieldPass();
  EXPECT_EQ(card.Count("ReadOneVideoFrame"), 0);
  // A failed read shows nothing of what it left behind.
  card.failing = {"ReadOneVideoFrame"};
  // The fourth pass reads and fails: the time stamp stays 0 and nothing is written.
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->VideoTimeStamp(), 0);
  EXPECT_EQ(card.Count("WriteOneVideoFrame"), 0);
}

// The ring held frames 0-7 when the loops began at frame 30; frames 8-29 were dropped
// before they read anything, 30 is missing after.
TEST_F(DemoDialogTest, FramesDroppedBeforeTheLoopsBeganAreNotTheirLoss) {
  Make();
  // Both loops begin at frame 30 of 400,000 each.
  card.llCardTime = 30 * 400000;
  dlg->BeginVideoLoop();
  dlg->BeginAudioLoop();
  // Stamps 0, 1 and 7 are older than the start; 31 after 7 counts only frame 30, and 34 after 31
  // counts 32 and 33.
  card.videoFrames = {0, 400000, 7 * 400000, 31 * 400000, 34 * 400000};
  card.audioFrames = {0, 400000, 7 * 400000, 31 * 400000, 34 * 400000};
  // The comma operator runs one video and one audio pass per iteration.
  for (int i = 0; i < 5; ++i) dlg->VideoFieldPass(), dlg->AudioFieldPass();
  EXPECT_EQ(dlg->VideoLost(), 1u + 2u);
  EXPECT_EQ(dlg->AudioLost(), 1u + 2u);

  // Without the card's time the loops count every gap.
  card.failing = {"GetCardTimeStamp"};
  // A fresh dialog on the same fake; the failing set stays.
  Make();
  dlg->BeginVideoLoop();
  card.videoFrames = {7 * 400000, 31 * 400000};
  dlg->VideoFieldPass(), dlg->VideoFieldPass();
  // 7 to 31 is 24 steps, and all 23 frames between count.
  EXPECT_EQ(dlg->VideoLost(), 23u);
}

TEST_F(DemoDialogTest, CapturePauseIsNotCountedAsLost) {
  Make();
  card.videoFrames = {0, 400000};
  card.audioFrames = {0, 400000};
  dlg->VideoFieldPass(), dlg->VideoFieldPass();
  dlg->AudioFieldPass(), dlg->AudioFieldPass();
  // Each capture button pressed twice stops and restarts its capture, and the restart begins the
  // count afresh.
  for (int id : {kIdcVideoCaptureControl, kIdcAudioCaptureControl}) dlg->OnCommand(id), dlg->OnCommand(id);
  // 10,000,000 after 400,000 counts nothing; 10,400,000 to 11,200,000 loses one.
  card.videoFrames = {10000000, 10400000, 11200000};
  card.audioFrames = {10000000, 10400000, 11200000};
  for (int i = 0; i < 3; ++i) dlg->VideoFieldPass(), dlg->AudioFieldPass();
  EXPECT_EQ(dlg->VideoLost(), 1u);  // only the frame missing after the restart
  EXPECT_EQ(dlg->AudioLost(), 1u);
  // Audio still plays back 3,200,000 later: 11,200,000 becomes 14,400,000.
  EXPECT_TRUE(card.Called("WriteOneAudioFrame(14400000)"));

  // Back from own data the count starts afresh as well.
  dlg->OnCommand(kIdcOwnData);
  dlg->OnCommand(kIdcCaptureData);
  card.videoFrames = {30000000};
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->VideoLost(), 1u);
}

// While the own pattern plays nobody reads the capture ring: it keeps the eight frames
// it had, and the card drops the rest. Back to capture, the loop reads those eight, then
// live frames; the jump between them is no loss, a gap after it is.
TEST_F(DemoDialogTest, FramesTheRingKeptDuringOwnDataStartNoLostCount) {
  Make();
  card.videoFrames = {0, 400000};
  dlg->VideoFieldPass(), dlg->VideoFieldPass();
  dlg->OnCommand(kIdcOwnData);
  card.llCardTime = 1000000;
  // The pass at 1,000,000 plays the own pattern and reads nothing from the capture ring.
  dlg->VideoFieldPass();
  card.llCardTime = 6000000;  // five seconds later
  dlg->OnCommand(kIdcCaptureData);
  card.videoFrames.clear();
  // Stamps 800,000 to 3,600,000 are the eight frames the ring kept, followed by three live ones.
  for (LONGLONG n = 2; n < 10; ++n) card.videoFrames.push_back(n * 400000);
  for (LONGLONG live : {6400000LL, 6800000LL, 7600000LL}) card.videoFrames.push_back(live);
  for (int i = 0; i < 11; ++i) dlg->VideoFieldPass();
  // Two reads before, eight kept and three live make 13; the own-data pass read none.
  EXPECT_EQ(card.Count("ReadOneVideoFrame"), 13);
  EXPECT_EQ(dlg->VideoLost(), 1u);  // 7,200,000 only
}

TEST_F(DemoDialogTest, OwnDataStartsItsClockWhenSwitchedOn) {
  Make();
  // Card time 5,000,000 when own data is switched on becomes the first frame's stamp.
  card.llCardTime = 5000000;
  dlg->OnCommand(kIdcOwnData);
  dlg->VideoFieldPass();
  ASSERT_TRUE(card.Called("WriteOneVideoFrame(5000000)"));
  // First word of a line of 360 words in the last frame written.
  auto word = [this](int line) { return card.lastVideoWritten[size_t(line) * 360]; };
  EXPECT_EQ(word(0), 0xEEEEC566u);
  EXPECT_EQ(word(99), 0xEEEEC566u);
  EXPECT_EQ(word(100), 0x80108010u);
  EXPECT_EQ(word(477), 0x5A67C566u);
  EXPECT_EQ(card.lastVideoWritten[576 * 360], 0u);  // the rest of the frame is cleared
  dlg->VideoFieldPass();
  // Each own-data frame is stamped 400,000 after the one before.
  EXPECT_TRUE(card.Called("WriteOneVideoFrame(5400000)"));
  EXPECT_EQ(word(0), 0x777762B3u);
  EXPECT_EQ(word(575), 0x2D33E2B3u);

  // With the playback ring full nothing is written, so the count stays 2.
  card.uiVideoPlaybackStatus = NX4K_BUFFER_STATUS_FULL;
  dlg->VideoFieldPass();
  EXPECT_EQ(card.Count("WriteOneVideoFrame"), 2);
  card.uiVideoPlaybackStatus = 0;

  // One pass in capture mode, then own data again at 9,000,000: the pattern restarts from its
  // first frame and the stamp from the new card time.
  dlg->OnCommand(kIdcCaptureData);
  dlg->VideoFieldPass();
  card.llCardTime = 9000000;
  dlg->OnCommand(kIdcOwnData);
  dlg->VideoFieldPass();
  EXPECT_TRUE(card.Called("WriteOneVideoFrame(9000000)"));
  EXPECT_EQ(word(0), 0xEEEEC566u);
  EXPECT_EQ(dlg->VideoTimeStamp(), 9000000);
}

// ---- The own-data loop (started by tests only) --------------------------------------

constexpr size_t kLineWords = 360;
// 4:2:2 black pair the picture below the bars is filled with.
constexpr ULONG kBlackWord = 0x80108010u;

// The first word of each bar on every line of the upper half, the captured picture below.
void ExpectBarsOverPicture(const std::vector<ULONG>& frame, ULONG picture) {
  ASSERT_EQ(frame.size(), CPictureMove::kFramePixels);
  // Four bars of 90 words each make one line of 360 words.
  const ULONG bars[] = {0x80208020u, 0x80308030u, 0x80288028u, 0x80188018u};
  for (size_t line = 0; line < 576; ++line) {
    for (size_t word = 0; word < kLineWords; ++word) {
      const ULONG want = line < 288 ? bars[word / 90] : picture;
      // Reports only the first mismatch, so a wrong frame gives one failure instead of thousands.
      if (frame[line * kLineWords + word] != want) {
        ADD_FAILURE() << "line " << line << " word " << word << ": " << std::hex << frame[line * kLineWords + word];
        return;
      }
    }
  }
}

TEST_F(DemoDialogTest, OwnDataLoopPlaysEachFrame320msLaterUnderFourBars) {
  Make();
  card.fillVideo = [](ULONG* frame) { std::fill_n(frame, 576 * kLineWords, kBlackWord); };
  // Same stamps as the video loop's test: written 3,200,000 later, with 800,000 and 1,200,000
  // counted lost.
  card.videoFrames = {0, 400000, 1600000};
  for (int i = 0; i < 3; ++i) dlg->OwnDataFieldPass();
  EXPECT_EQ(card.Count("WriteOneVideoFrame(3200000)") + card.Count("WriteOneVideoFrame(3600000)") +
                card.Count("WriteOneVideoFrame(4800000)"),
            3);
  ExpectBarsOverPicture(card.lastVideoWritten, kBlackWord);
  EXPECT_EQ(dlg->VideoLost(), 2u);  // 800,000 and 1,200,000
  EXPECT_EQ(dlg->VideoTimeStamp(), 1600000);
  // Each of the three reads counts as a captured frame.
  EXPECT_EQ(dlg->CapturedFrames(), 3u);

  // NTSC too: 3,200,000 later, and lost frames counted in steps of 400,000.
  dlg->OnCommand(kIdcModeNtsc);
  card.videoFrames = {2000000, 3300000};  // 3.25 steps of 400,000 (3.9 NTSC frames)
  dlg->OwnDataFieldPass(), dlg->OwnDataFieldPass();
  // Own data keeps 3,200,000 as its delay under NTSC: 3,300,000 is written at 6,500,000.
  EXPECT_TRUE(card.Called("WriteOneVideoFrame(6500000)"));
  // 3.25 steps of 400,000 count two missing frames.
  EXPECT_EQ(dlg->VideoLost(), 2u + 2u);

  // The work frame is cleared before each read: what a read leaves alone is black no more.
  card.fillVideo = [](ULONG* frame) { std::fill_n(frame, CPictureMove::kFramePixels, 0xFFFFFFFFu); };
  card.videoFrames = {3700000, 4100000};
  dlg->OwnDataFieldPass();
  card.fillVideo = nullptr;
  // The second read writes nothing into the frame, so the cleared work frame shows 0 below the
  // bars instead of the first read's white.
  dlg->OwnDataFieldPass();
  EXPECT_EQ(card.lastVideoWritten[288 * kLineWords], 0u);
  EXPECT_EQ(card.lastVideoWritten[0], 0x80208020u);
}

struct OwnDataCase {
  const char* name;
  // What the fake reports as capture and playback ring status.
  UINT uiCapture, uiPlayback;
  const char* failing;  // a call that fails, or ""
  // Expected read and write counts over the two passes.
  int nReads, nWrites;
  LONGLONG llShown;  // the time stamp shown after
};

class OwnDataPass : public DemoDialogTest, public ::testing::WithParamInterface<OwnDataCase> {};

// A pass plays only the frame it read: none written twice, none before the first came in.
TEST_P(OwnDataPass, PlaysOnlyTheFrameItRead) {
  const OwnDataCase& c = GetParam();
  Make();
  // One frame at 800,000; the second pass finds the ring empty.
  card.videoFrames = {800000};
  card.uiVideoCaptureStatus = c.uiCapture;
  card.uiVideoPlaybackStatus = c.uiPlayback;
  // An empty string means no call fails.
  if (*c.failing) card.failing.insert(c.failing);
  dlg->OwnDataFieldPass();
  dlg->OwnDataFieldPass();  // the ring has nothing more
  EXPECT_EQ(card.Count("ReadOneVideoFrame"), c.nReads);
  EXPECT_EQ(card.Count("WriteOneVideoFrame"), c.nWrites);
  EXPECT_EQ(dlg->VideoTimeStamp(), c.llShown);
  // A single frame leaves no gap, so nothing is lost in any case.
  EXPECT_EQ(dlg->VideoLost(), 0u);
}

// A full playback ring still reads but writes nothing; a failed read writes nothing and shows 0; a
// failed write keeps the stamp; a failed status read stops before reading.
INSTANTIATE_TEST_SUITE_P(Statuses, OwnDataPass,
                         ::testing::Values(OwnDataCase{"Plays", 0, 0, "", 2, 1, 800000},
                                           OwnDataCase{"CaptureEmpty", NX4K_BUFFER_STATUS_EMPTY, 0, "", 0, 0, 0},
                                           OwnDataCase{"PlaybackFullStillReads", 0, NX4K_BUFFER_STATUS_FULL, "", 2, 0,
                                                       800000},
                                           OwnDataCase{"ReadFails", 0, 0, "ReadOneVideoFrame", 2, 0, 0},
                                           OwnDataCase{"WriteFails", 0, 0, "WriteOneVideoFrame", 2, 1, 800000},
                                           OwnDataCase{"StatusFails", 0, 0, "GetVideoPlaybackBufferStatus", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program never starts the loop; a test runs it in place of the video thread, and
// the dialog stops it before the card closes.
TEST_F(DemoDialogTest, OwnDataThreadRunsInPlaceOfTheVideoThreadAndEndsBeforeTheCardCloses) {
  {
    // A dialog started with its workers refuses the own-data thread beside its video thread; the
    // block ends it before the fixture's dialog is made.
    RecordingCard other;
    RecordingView otherView;
    CNx4400ioDemoDlg running(other, otherView, {0, 1, m_folder});
    ASSERT_TRUE(running.OnInitDialog());
    EXPECT_FALSE(running.StartOwnDataThread()) << "beside the video thread";
  }

  card.bCreateEvent = false;  // the dialog starts none of its workers
  std::promise<void> read;
  // The promise is set at the fake's frame read, which the test waits on.
  card.fillVideo = [&](ULONG*) { read.set_value(); };
  card.videoFrames = {400000};
  card.fieldsComing = true;
  // Without a stop event the start returns false, yet the thread below still reads and writes
  // through the card.
  EXPECT_FALSE(Make().OnInitDialog());
  card.Forget();
  // The thread starts once; a second start is refused.
  ASSERT_TRUE(dlg->StartOwnDataThread());
  EXPECT_FALSE(dlg->StartOwnDataThread()) << "twice";
  read.get_future().wait();  // the loop is in its first pass that read a frame
  // OnDestroy stops the thread before closing the card, and the frame it read has been written at
  // 400,000 + 3,200,000.
  dlg->OnDestroy();
  EXPECT_TRUE(card.Called("WriteOneVideoFrame(3600000)"));
  // No worker was inside the library when the card closed.
  EXPECT_EQ(card.nWorkersInsideAtCloseCard, 0);
  const auto calls = card.Calls();
  auto close = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.text == "CloseFieldEvent(0)"; });
  ASSERT_NE(close, calls.end());
  // No worker call follows the field event's close.
  EXPECT_TRUE(std::none_of(close, calls.end(), [](const auto& c) { return c.bWorker; }));
  // After the close no thread may start.
  EXPECT_FALSE(dlg->StartOwnDataThread()) << "after the close";
}

TEST(DemoWorkers, FillYuv422WritesYCbYCrForEachPair) {
  // Seven words, one more than two rows of three pairs, preset so a write past the pairs would
  // show.
  std::vector<ULONG> buffer(2 * 3 + 1, 0xA5A5A5A5u);
  // Two rows of three pairs; each pair's four bytes are written in argument order.
  CNx4400ioDemoDlg::FillYuv422(buffer.data(), 2, 3, 0x10, 0x80, 0xEB, 0x70);
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  for (size_t pair = 0; pair < 6; ++pair) {
    EXPECT_EQ(bytes[4 * pair + 0], 0x10) << pair;
    EXPECT_EQ(bytes[4 * pair + 1], 0x80) << pair;
    EXPECT_EQ(bytes[4 * pair + 2], 0xEB) << pair;
    EXPECT_EQ(bytes[4 * pair + 3], 0x70) << pair;
  }
  EXPECT_EQ(buffer[0], 0x70EB8010u);  // the word the card reads on this little-endian host
  EXPECT_EQ(buffer[6], 0xA5A5A5A5u);  // nothing past rows x pairs
}

TEST_F(DemoDialogTest, WhiteScreenCountsOnlyYuv422Frames) {
  Make();
  // Every word is the same 4:2:2 pair, so each frame read in 4:2:2 counts as a white screen.
  card.fillVideo = [](ULONG* frame) { std::fill_n(frame, 720 * 576, 0x80BE80BEu); };
  card.videoFrames = {0, 400000, 800000};
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->WhiteScreenCount(), 1u);
  // In RGBA format the same frame is not counted.
  dlg->OnCommand(kIdcFormatRgba);
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->WhiteScreenCount(), 1u);
  dlg->OnCommand(kIdcFormatYuv2);
  dlg->VideoFieldPass();
  EXPECT_EQ(dlg->WhiteScreenCount(), 2u);
}

TEST(DemoWorkers, WhiteScreenNeedsMoreThan2560WhiteWords) {
  std::vector<ULONG> frame(720 * 576, 0x80108010u);
  for (size_t white : {2560u, 2561u}) {
    // Resets the 2,880 words the previous iteration wrote.
    std::fill_n(frame.begin() + 102600, 2880, 0x80108010u);
    std::fill_n(frame.begin() + 102600, white, 0x80BE1010u);  // only the second luma white
    // 2,560 white words are not enough; 2,561 are.
    EXPECT_EQ(CNx4400ioDemoDlg::IsWhiteScreen(frame.data()), white > 2560) << white;
  }
  // A pair is white by its low byte or its third byte alone; large values in the second and fourth
  // bytes do not make it white.
  EXPECT_TRUE(CNx4400ioDemoDlg::IsWhitePixelPair(0x000000B7));
  EXPECT_TRUE(CNx4400ioDemoDlg::IsWhitePixelPair(0x00C90000));
  EXPECT_FALSE(CNx4400ioDemoDlg::IsWhitePixelPair(0xC900CA00));
}

TEST(DemoWorkers, FramesToTime) {
  // Mode 0 gives 333,666 for one frame but 2,669,333 for eight, not 8 x 333,666, so the total is
  // computed at once; modes 1 and 7 give 400,000 a frame.
  EXPECT_EQ(CNx4400ioDemoDlg::FramesToTime(0, 1), 333666);
  EXPECT_EQ(CNx4400ioDemoDlg::FramesToTime(0, 8), 2669333);
  EXPECT_EQ(CNx4400ioDemoDlg::FramesToTime(1, 1), 400000);
  EXPECT_EQ(CNx4400ioDemoDlg::FramesToTime(1, 25), 10000000);
  EXPECT_EQ(CNx4400ioDemoDlg::FramesToTime(7, 2), 800000);
}

TEST_F(DemoDialogTest, KeyModeSlidesThePictureFromTheProgramFolder) {
  std::vector<uint32_t> key(720 * 576);
  // Each pixel holds its column plus 1 with full alpha, so a written word tells which column it
  // came from.
  for (size_t i = 0; i < key.size(); ++i) key[i] = 0xFF000000u | uint32_t(i % 720 + 1);
  // SaveTga returns 1 on success; RLE here, uncompressed in the start test.
  ASSERT_EQ(CTgaFile::SaveTga(m_folder + "/TestAlpha.tga", key.data(), 720, 576, kTgaTypeTrueColourRle), 1);
  Make();
  // Make does not run OnInitDialog, so the picture is loaded by hand.
  dlg->LoadKeyPicture();
  dlg->OnCommand(kIdcKeyMode);
  // 361 frames at 400,000 each, one per pass.
  for (int i = 0; i < 361; ++i) card.videoFrames.push_back(LONGLONG(i) * 400000);
  dlg->VideoFieldPass();
  EXPECT_EQ(card.lastVideoWritten[0], 0xFF000001u);
  for (int i = 1; i < 360; ++i) dlg->VideoFieldPass();  // the frame of move index 359
  EXPECT_EQ(card.lastVideoWritten[720 + 0], 0xFF000000u | 719);
  EXPECT_EQ(card.lastVideoWritten[720 + 1], 0xFF000000u | 720);
  EXPECT_EQ(card.lastVideoWritten[720 + 2], 0u);
  dlg->VideoFieldPass();
  // The next frame wraps to move index 0: column 0 first, column 719 last.
  EXPECT_EQ(card.lastVideoWritten[720], 0xFF000001u);
  EXPECT_EQ(card.lastVideoWritten[720 + 719], 0xFF000000u | 720);
}

TEST_F(DemoDialogTest, StartLoadsThePictureFromTheProgramFolder) {
  std::vector<uint32_t> pixels(4, 0x12345678u);
  ASSERT_EQ(CTgaFile::SaveTga(m_folder + "/TestAlpha.tga", pixels.data(), 2, 2, kTgaTypeTrueColour), 1);
  card.bCreateEvent = false;  // no threads needed
  Make().OnInitDialog();
  EXPECT_EQ(dlg->Picture()[0], 0x12345678u);
  EXPECT_EQ(dlg->Picture()[720 + 1], 0x12345678u);
}

TEST_F(DemoDialogTest, FieldLoopShowsFullTimeAndAsksForStatusOnceASecond) {
  Make();
  // FieldPass runs on the test thread without waiting.
  card.interruptWait = std::chrono::milliseconds(0);
  card.bFieldInterrupt = true;
  card.values["GetVideoInputStatus2"] = 1;
  // Video source 2, so the status is asked with argument 2.
  dlg->OnCommand(kIdcVideoYuv);
  // A card time above 32 bits; the next passes come half a second and then one second later.
  card.llCardTime = 0x100000005LL;
  dlg->FieldPass();
  card.llCardTime = 0x100000005LL + 5000000;
  dlg->FieldPass();
  EXPECT_EQ(card.Count("GetVideoInputStatus"), 1);  // the sync source is not known yet
  card.llCardTime = 0x100000005LL + 10000000;
  dlg->FieldPass();
  // Two status reads, at the first pass and one second on, none at the half second.
  EXPECT_EQ(card.Count("GetVideoInputStatus(2)"), 2);
  EXPECT_EQ(dlg->VideoStatus(), 1u);
  // The sync status stays 0, never asked while the sync source is unknown.
  EXPECT_EQ(dlg->SyncStatus(), 0u);

  card.videoFrames = {0x123456789ALL};
  dlg->VideoFieldPass();
  dlg->OnTimer();
  // The field number shows the whole 64-bit time.
  EXPECT_EQ(view.texts[kIdcFieldNumber], std::to_string(0x100000005LL + 10000000));
  // 0x123456789A in decimal, also above 32 bits.
  EXPECT_EQ(view.texts[kIdcVideoTimeStamp], "78187493530");
  // A status of 1 reads "Locked", 0 "Unlocked".
  EXPECT_EQ(view.texts[kIdcVideoStatus], "Locked");
  EXPECT_EQ(view.texts[kIdcSyncStatus], "Unlocked");
  EXPECT_EQ(view.texts[kIdcWhiteScreen], "WhiteScreen:0");

  // A failed time read keeps the last one.
  card.failing = {"GetCardTimeStamp"};
  dlg->FieldPass();
  EXPECT_EQ(dlg->FieldTimeStamp(), 0x100000005LL + 10000000);
}

TEST_F(DemoDialogTest, AudioLoopPlaysBack320msLater) {
  Make();
  card.audioFrames = {0, 400000, 1600000};
  // A full playback ring stops the pass before it reads anything.
  card.uiAudioPlaybackStatus = NX4K_BUFFER_STATUS_FULL;
  dlg->AudioFieldPass();
  EXPECT_EQ(card.Count("ReadOneAudioFrame"), 0);
  card.uiAudioPlaybackStatus = 0;
  for (int i = 0; i < 3; ++i) dlg->AudioFieldPass();
  EXPECT_TRUE(card.Called("WriteOneAudioFrame(3200000)"));
  EXPECT_TRUE(card.Called("WriteOneAudioFrame(4800000)"));
  // Same gap as in the video loop: 400,000 to 1,600,000 loses two.
  EXPECT_EQ(dlg->AudioLost(), 2u);
  EXPECT_EQ(dlg->AudioTimeStamp(), 1600000);
}

TEST(DemoHex, ParseHexField) {
  // Preset to 7 so a refused parse can be seen leaving it.
  uint32_t v = 7;
  EXPECT_TRUE(ParseHexField("ff", v));
  EXPECT_EQ(v, 0xFFu);
  EXPECT_TRUE(ParseHexField("\t0xDeadBeef ", v));
  EXPECT_EQ(v, 0xDEADBEEFu);
  v = 7;
  EXPECT_TRUE(ParseHexField(" ", v));  // a box left empty
  EXPECT_EQ(v, 0u);
  v = 7;
  // With the third argument false an empty field is refused and the value left as it was.
  EXPECT_FALSE(ParseHexField(" ", v, false));  // a box that must not be
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(ParseHexField("0", v, false));
  EXPECT_EQ(v, 0u);
  // A prefix alone, non-hex, nine digits, a sign, a prefix before a sign and an inner blank are
  // all refused without touching v.
  for (const char* bad : {"0x", "g", "1g", "100000000", "+1", "0x-1", "1 2"}) {
    v = 7;
    EXPECT_FALSE(ParseHexField(bad, v)) << bad;
    EXPECT_EQ(v, 7u);
  }
}

}  // namespace

// The demo on the simulated card. Its real widgets, driven through Qt's test module on
// the offscreen platform in this process; and the built program run as a user runs it:
// on a virtual X display (Xvfb), two at once on one card, and the main job's run
// without a display. Screenshots are left in the build tree (test-artefacts/demo).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../qt_app.h"
#include "../recording_card.h"
#include "DemoControls.h"
#include "ExportCardApi.h"
#include "MainDialogWindow.h"
#include "Nx4400io.h"
#include "nxplatform/nxplatform.h"
#include "SelectedCardDlg.h"
#include "SimControl.h"
#include "child_process.h"

namespace {

// The clock of this process and of the demos it starts: twice the normal speed shortens
// the card's one-second open and still leaves the loops time for every frame.
constexpr const char* kClockSpeed = "2";
constexpr int kBoundMs = 60000;  // generous: a loaded two-core machine

// Before the card is first touched.
[[maybe_unused]] const bool g_clock = setenv("NX4K_CLOCK_SPEED", kClockSpeed, 1) == 0;

using demotest::Find;

std::string Artefact(const std::string& name) {
  std::filesystem::create_directories(NX_DEMO_ARTEFACTS);
  const std::string path = std::string(NX_DEMO_ARTEFACTS) + "/" + name;
  std::filesystem::remove(path);
  return path;
}

// ---- The real widgets on the simulated card ------------------------------------------

// Every call to the library, as the demo makes it.
class ForwardingCard : public ICardApi {
 public:
#define NX_CARD_EXPORT(family, name, params, args) \
  BOOL name params override { return m_card.name args; }
  NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT
  uint32_t WaitForObject(HANDLE h, uint32_t ms) override { return m_card.WaitForObject(h, ms); }
  HANDLE CreateEvent(bool bManual, bool bInitial) override { return m_card.CreateEvent(bManual, bInitial); }
  BOOL SetEvent(HANDLE h) override { return m_card.SetEvent(h); }
  BOOL CloseHandle(HANDLE h) override { return m_card.CloseHandle(h); }

 protected:
  ExportCardApi m_card;
};

// The library with a tap on the video frames and audio blocks the worker loops read and
// write: what went through, in order, and a wait for what is to come.
class TappedCard : public ForwardingCard {
 public:
  enum Stream : size_t { kVideo, kAudio };
  struct Event {
    bool bWrite;  // else a read
    LONGLONG llStamp;
    // The first word of the frame or block; on a read, the simulated card's number of it.
    ULONG ulFirst;
  };

  bool bStopEvent = true;  // false: the dialog gets no stop event and starts no worker

  // A closed gate stops every wait for a field event (the worker loops' waits; the stop
  // event is only looked at, without waiting) before it begins, until it opens again.
  void CloseGate() {
    std::lock_guard lock(m_mutex);
    m_bGateOpen = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(m_mutex);
      m_bGateOpen = true;
    }
    m_changed.notify_all();
  }
  uint32_t WaitForObject(HANDLE h, uint32_t ms) override {
    if (ms != 0) {
      std::unique_lock lock(m_mutex);
      if (!m_bGateOpen) {
        ++m_nAtGate;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_bGateOpen; });
      }
    }
    return m_card.WaitForObject(h, ms);
  }
  // Under Await's lock: the waits that came to the closed gate.
  int AtGate() const { return m_nAtGate; }

  HANDLE CreateEvent(bool bManual, bool bInitial) override {
    return bStopEvent ? m_card.CreateEvent(bManual, bInitial) : nullptr;
  }
  BOOL GetCardTimeStamp(LONGLONG* p, UINT c) override {
    const BOOL ok = m_card.GetCardTimeStamp(p, c);
    Note([&] {
      ++m_nTimeReads;
      m_timeReaders.insert(std::this_thread::get_id());
    });
    return ok;
  }
  BOOL GetVideoCaptureBufferStatus(UINT* p, UINT c) override {
    return NoteEmpty(kVideo, p, [&] { return m_card.GetVideoCaptureBufferStatus(p, c); });
  }
  BOOL GetAudioCaptureBufferStatus(UINT* p, UINT c) override {
    return NoteEmpty(kAudio, p, [&] { return m_card.GetAudioCaptureBufferStatus(p, c); });
  }
  BOOL ReadOneVideoFrame(LONGLONG* p, ULONG* buffer, UINT c) override {
    if (!m_card.ReadOneVideoFrame(p, buffer, c)) return FALSE;
    Note([&] {
      NoteRead(kVideo, *p, buffer[0]);
      m_lastRead.assign(buffer, buffer + kFrameWords);
    });
    return TRUE;
  }
  BOOL WriteOneVideoFrame(LONGLONG llStamp, ULONG* buffer, UINT c) override {
    if (!m_card.WriteOneVideoFrame(llStamp, buffer, c)) return FALSE;
    Note([&] {
      m_events[kVideo].push_back({true, llStamp, buffer[0]});
      m_lastWritten.assign(buffer, buffer + kFrameWords);
      m_readOfLastWritten = m_lastRead;
    });
    return TRUE;
  }
  // The simulated card's audio carries its tone alone, alike in every block (a whole
  // number of periods in 40 ms): no number of its own. Its blocks come every 40 ms from
  // the card's epoch, each stamped with its own time, so the stamp numbers them.
  BOOL ReadOneAudioFrame(LONGLONG* p, ULONG* buffer, UINT c) override {
    if (!m_card.ReadOneAudioFrame(p, buffer, c)) return FALSE;
    Note([&] { NoteRead(kAudio, *p, AudioBlockNumber(*p)); });
    return TRUE;
  }
  BOOL WriteOneAudioFrame(LONGLONG llStamp, ULONG* buffer, UINT c) override {
    if (!m_card.WriteOneAudioFrame(llStamp, buffer, c)) return FALSE;
    Note([&] { m_events[kAudio].push_back({true, llStamp, buffer[0]}); });
    return TRUE;
  }
  static ULONG AudioBlockNumber(LONGLONG llStamp) { return ULONG(llStamp / CNx4400ioDemoDlg::kAudioFrameTime); }

  // Waits (without polling) until pred holds of the tap; false after the bound.
  template <typename Pred>
  bool Await(Pred pred) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return pred(*this); });
  }
  // From now on the tap notes when a capture ring is found empty.
  void MarkCaptureStopped() {
    std::lock_guard lock(m_mutex);
    m_bMarked = true;
    m_bEmptySinceMark = {};
  }
  // Under Await's lock, or after the loops have ended.
  int TimeReads() const { return m_nTimeReads; }
  // The thread that reads the stream has read a frame and the card's time: its loop has
  // taken its start. The field thread, which reads the time at every field, reads none.
  bool StartTaken(Stream s) const { return m_reader[s] && m_timeReaders.count(*m_reader[s]) > 0; }
  bool EmptySinceMark(Stream s = kVideo) const { return m_bEmptySinceMark[s]; }
  const std::vector<Event>& Events(Stream s = kVideo) const { return m_events[s]; }
  size_t Writes(Stream s = kVideo) const {
    return size_t(std::count_if(m_events[s].begin(), m_events[s].end(), [](const Event& e) { return e.bWrite; }));
  }
  // The last frame written, and the frame as it was read in the pass that wrote it.
  const std::vector<ULONG>& LastWritten() const { return m_lastWritten; }
  const std::vector<ULONG>& ReadOfLastWritten() const { return m_readOfLastWritten; }
  std::vector<Event> EventsNow(Stream s = kVideo) {
    std::lock_guard lock(m_mutex);
    return m_events[s];
  }

 private:
  static constexpr size_t kFrameWords = nxsim::kVideoFrameBytes / 4;
  template <typename F>
  void Note(F change) {
    {
      std::lock_guard lock(m_mutex);
      change();
    }
    m_changed.notify_all();
  }
  // Under the tap's lock.
  void NoteRead(Stream s, LONGLONG llStamp, ULONG ulNumber) {
    m_events[s].push_back({false, llStamp, ulNumber});
    m_reader[s] = std::this_thread::get_id();
  }
  template <typename Call>
  BOOL NoteEmpty(Stream s, const UINT* p, Call status) {
    const bool bMarked = m_bMarked;
    const BOOL ok = status();
    if (ok && *p == NX4K_BUFFER_STATUS_EMPTY && bMarked) Note([&] { m_bEmptySinceMark[s] = true; });
    return ok;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bGateOpen = true;
  int m_nAtGate = 0;
  int m_nTimeReads = 0;
  std::atomic<bool> m_bMarked{false};
  std::array<bool, 2> m_bEmptySinceMark{};
  std::array<std::optional<std::thread::id>, 2> m_reader;
  std::set<std::thread::id> m_timeReaders;
  std::array<std::vector<Event>, 2> m_events;
  std::vector<ULONG> m_lastRead, m_lastWritten, m_readOfLastWritten;
};

// The frames (or audio blocks) missing between those played back (read, then written)
// from event `from` on, by the simulated card's numbers of them; only those numbered
// ulFirst or later count.
UINT MissingFrames(const std::vector<TappedCard::Event>& events, size_t from, ULONG ulFirst = 0) {
  UINT missing = 0;
  std::optional<ULONG> last;
  for (size_t i = from + 1; i < events.size(); ++i) {
    if (!events[i].bWrite || events[i - 1].bWrite) continue;
    const ULONG number = events[i - 1].ulFirst;
    if (last) missing += number - std::min(number, std::max(*last + 1, ulFirst));
    last = number;
  }
  return missing;
}

class DemoOnCard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nxsim::Configure("cards=1")); }

  // Waits (with the event loop running) until the video loop has read n more frames.
  bool MoreFrames(MainDialogWindow& window, UINT n) {
    const UINT target = window.Logic().CapturedFrames() + n;
    return QTest::qWaitFor([&] { return window.Logic().CapturedFrames() >= target; }, kBoundMs);
  }
  void Click(MainDialogWindow& window, int id) { QTest::mouseClick(Find(window, id), Qt::LeftButton); }
  static QImage Preview(MainDialogWindow& window) { return window.findChild<QLabel*>("preview")->pixmap().toImage(); }
  static bool CaptureEmpty() {
    UINT status = 0;
    return Corvane_Nx4kio_GetVideoCaptureBufferStatus(&status, 0) && status == NX4K_BUFFER_STATUS_EMPTY;
  }
  // Stops capture and waits until the video loop has read out what the ring held and
  // ended its field: the normal-mode handler (the mode in force) waits for the field in
  // progress, so the loop's counts stand still from then on.
  bool StopCaptureAndDrain(MainDialogWindow& window) {
    Click(window, kIdcVideoCaptureControl);
    if (Find<QPushButton>(window, kIdcVideoCaptureControl)->text() != "Start") return false;
    if (!QTest::qWaitFor(CaptureEmpty, kBoundMs)) return false;
    Click(window, kIdcNormalMode);
    return true;
  }

  TappedCard api;
};

TEST_F(DemoOnCard, OpensStreamsAndFollowsStandardSyncSourceCaptureAndKeyMode) {
  auto window = std::make_unique<MainDialogWindow>(api, DemoDialogSettings{0, 1, NX_DEMO_BIN_DIR});
  ASSERT_TRUE(window->Initialise());
  window->show();
  CNx4400ioDemoDlg& logic = window->Logic();
  EXPECT_EQ(Find<QLabel>(*window, kIdcCardTypeStatic)->text(), "Nx4400");
  EXPECT_EQ(Find<QLineEdit>(*window, kIdcSerial)->text(), "000003e9");
  // The key picture comes from the program's folder, whatever the current folder.
  EXPECT_TRUE(std::any_of(logic.Picture(), logic.Picture() + CPictureMove::kFramePixels, [](ULONG p) { return p; }));

  // Frames come in, go back out, and the preview moves with the picture.
  ASSERT_TRUE(MoreFrames(*window, 3));
  QTest::qWait(50);
  const QImage first = Preview(*window);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Preview(*window) != first; }, kBoundMs))
      << "the captured picture does not move";
  EXPECT_GT(logic.VideoTimeStamp(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return logic.AudioTimeStamp() > 0; }, kBoundMs));
  nxsim::StreamRecord record{};
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &record));
  EXPECT_GT(record.air[nxsim::kVideoPlayback0].frames, 0u) << "the loop plays nothing";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>(*window, kIdcVideoStatus)->text() == "Locked"; }, kBoundMs));

  // Standard, sync and source reach the card; frames keep coming.
  Click(*window, kIdcModeNtsc);
  UINT value = 99;
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoMode(&value, 0));
  EXPECT_EQ(value, UINT{NX4K_VIDEO_MODE_NTSC});
  Click(*window, kIdcSyncCvbs);
  ASSERT_TRUE(Corvane_Nx4kio_GetSyncSource(&value, 0));
  EXPECT_EQ(value, UINT{NX4K_SYNC_COMPOSITE});
  Click(*window, kIdcVideoSvideo);
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoSource(&value, 0));
  EXPECT_EQ(value, UINT{NX4K_VIDEO_SOURCE_SVIDEO});
  ASSERT_TRUE(MoreFrames(*window, 5));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Find<QLabel>(*window, kIdcSyncStatus)->text() == "Locked"; }, kBoundMs));

  // Capture stopped: no frames; started again: frames, and the pause is no loss.
  ASSERT_TRUE(StopCaptureAndDrain(*window));
  const UINT stopped = logic.CapturedFrames(), lostBefore = logic.VideoLost();
  QTest::qWait(700);  // some 80 NTSC frames at this clock
  EXPECT_EQ(logic.CapturedFrames(), stopped);
  const size_t restart = api.EventsNow().size();
  Click(*window, kIdcVideoCaptureControl);
  EXPECT_EQ(Find<QPushButton>(*window, kIdcVideoCaptureControl)->text(), "Stop");
  ASSERT_TRUE(MoreFrames(*window, 5));
  // Lost are the frames missing between those played after the restart (none, unless
  // the card dropped some at a full ring): the pause itself counts nothing.
  ASSERT_TRUE(StopCaptureAndDrain(*window));
  EXPECT_EQ(logic.VideoLost() - lostBefore, MissingFrames(api.EventsNow(), restart))
      << "the pause was counted as lost frames";
  Click(*window, kIdcVideoCaptureControl);

  // Key mode: fill and key go on air; normal mode again ends it.
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &record));
  const uint64_t keyFrames = record.output.frames;
  Click(*window, kIdcKeyMode);
  ASSERT_TRUE(MoreFrames(*window, 10));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return nxsim::ReadStreamRecord(0, &record) && record.output.keyPairs > 0 && record.output.frames > keyFrames;
      },
      kBoundMs))
      << "key pairs " << record.output.keyPairs << ", output frames " << record.output.frames;
  Click(*window, kIdcNormalMode);
  ASSERT_TRUE(MoreFrames(*window, 3));

  // Own data: the pattern's clock starts when it is switched on, so its first frame is
  // due then (not at the loop's start, seconds ago), the next one a frame later, and the
  // pattern goes on air.
  LONGLONG llSwitched = 0;
  ASSERT_TRUE(Corvane_Nx4kio_GetCardTimeStamp(&llSwitched, 0));
  Click(*window, kIdcOwnData);
  const auto patternFrame = [](const TappedCard::Event& e, ULONG ulFirst) { return e.bWrite && e.ulFirst == ulFirst; };
  ASSERT_TRUE(api.Await([&](const TappedCard& tap) {
    const auto& events = tap.Events();
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return patternFrame(e, 0x777762B3u); });
  }));
  const auto written = api.EventsNow();
  const auto pattern0 =
      std::find_if(written.begin(), written.end(), [&](const auto& e) { return patternFrame(e, 0xEEEEC566u); });
  ASSERT_NE(pattern0, written.end());
  EXPECT_GE(pattern0->llStamp, llSwitched) << "the pattern's frames are due before it was switched on";
  const auto pattern1 = std::find_if(pattern0 + 1, written.end(), [](const auto& e) { return e.bWrite; });
  ASSERT_NE(pattern1, written.end());
  EXPECT_EQ(pattern1->ulFirst, 0x777762B3u);
  EXPECT_EQ(pattern1->llStamp, pattern0->llStamp + CNx4400ioDemoDlg::FramesToTime(NX4K_VIDEO_MODE_NTSC, 1));
  std::vector<ULONG> onAir(nxsim::kVideoFrameBytes / 4);
  constexpr size_t kLineWords = 360;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return nxsim::ReadVideoOutput(0, 0, onAir.data()) && onAir[300 * kLineWords] == 0x80108010u &&
               onAir[450 * kLineWords + 100] == 0x80108010u && onAir[20 * kLineWords] != 0x80108010u;
      },
      kBoundMs))
      << "the test pattern is not on air";
  Click(*window, kIdcCaptureData);
  ASSERT_TRUE(MoreFrames(*window, 3));

  // Exit: every worker ends before the card closes.
  Click(*window, kIdcOk);
  EXPECT_FALSE(logic.ThreadsRunning());
  BOOL bOpened = FALSE;
  EXPECT_FALSE(Corvane_Nx4kio_CardIsOpened(&bOpened, 0) && bOpened);
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &record));
  EXPECT_EQ(record.violations.releaseWithoutLock + record.violations.releaseOnEmpty + record.violations.commitToFull +
                record.violations.dmaIntoOnAir,
            0u);
}

// The own-data loop, which the program never starts, in place of the video thread: each
// frame it reads goes out 320 ms later with four grey bars over its upper half.
TEST_F(DemoOnCard, OwnDataLoopPlaysEachCapturedFrameUnderFourBars) {
  api.bStopEvent = false;  // the dialog starts none of its own workers
  demotest::RecordingView view;
  CNx4400ioDemoDlg dlg(api, view, DemoDialogSettings{0, 1, NX_DEMO_BIN_DIR});
  ASSERT_FALSE(dlg.OnInitDialog());
  ASSERT_FALSE(dlg.ThreadsRunning());
  ASSERT_EQ(dlg.VideoMode(), UINT{NX4K_VIDEO_MODE_PAL});

  // A fresh start: capture has run since the open, the ring is full and the card drops
  // every frame it cannot hold. The loop starts in the middle of a frame: the card's time
  // is held where the last field run began frame N, so the card's time (the next field)
  // lies halfway to frame N + 1, until the loop has read its first frame and taken the
  // card's time as its start. Frames up to N came before the start. The hold is taken
  // right after a field event of the test's own: the field thread sets the events in
  // the order they were made, so the loop's, made before, is set then and waits for it.
  HANDLE hTestField = nullptr;
  ASSERT_TRUE(Corvane_Nx4kio_InitialFieldEvent("own data test field", &hTestField, 0));
  std::unique_ptr<nxsim::CardTimeHold> hold;
  UINT uiField = 1, uiCapture = 0;
  for (int tries = 0; tries < 100 && (uiField % 2 != 0 || uiCapture != NX4K_BUFFER_STATUS_FULL); ++tries) {
    hold.reset();
    ASSERT_EQ(NxPlat_WaitForObject(hTestField, kBoundMs), NXPLAT_WAIT_SIGNALLED);  // one field on
    hold = std::make_unique<nxsim::CardTimeHold>(0);
    ASSERT_TRUE(hold->held());
    ASSERT_TRUE(Corvane_Nx4kio_GetFieldNumber(&uiField, 0));
    ASSERT_TRUE(Corvane_Nx4kio_GetVideoCaptureBufferStatus(&uiCapture, 0));
  }
  ASSERT_EQ(uiField % 2, 0u) << "no hold in the middle of a frame";
  ASSERT_EQ(uiCapture, UINT{NX4K_BUFFER_STATUS_FULL}) << "the ring never filled";
  EXPECT_TRUE(Corvane_Nx4kio_CloseFieldEvent(hTestField, 0));
  const ULONG ulLastBefore = uiField / 2;
  LONGLONG llStart = 0;
  ASSERT_TRUE(Corvane_Nx4kio_GetCardTimeStamp(&llStart, 0));
  ASSERT_TRUE(dlg.StartOwnDataThread());
  ASSERT_TRUE(api.Await([](const TappedCard& tap) { return tap.TimeReads() > 0; }));  // its start
  hold.reset();
  // The ring's eight frames, then live ones.
  ASSERT_TRUE(api.Await([](const TappedCard& tap) { return tap.Writes() >= 13; }));
  // Capture stopped and the ring found empty: the pass that read the last frame is over.
  ASSERT_TRUE(Corvane_Nx4kio_VideoCaptureStop(0));
  api.MarkCaptureStopped();
  ASSERT_TRUE(api.Await([](const TappedCard& tap) { return tap.EmptySinceMark(); }));

  // Each frame written is the one read just before, 3,200,000 later.
  const auto events = api.EventsNow();
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].bWrite) continue;
    ASSERT_GT(i, 0u);
    ASSERT_FALSE(events[i - 1].bWrite) << "a frame written twice";
    EXPECT_EQ(events[i].llStamp, events[i - 1].llStamp + 3200000);
  }
  const auto lastRead = std::find_if(events.rbegin(), events.rend(), [](const auto& e) { return !e.bWrite; });
  EXPECT_EQ(dlg.VideoTimeStamp(), lastRead->llStamp);
  // The first frame after the start is stamped as its number says: the start lay
  // halfway through frame N, and the card dropped frames before it.
  const auto firstAfter = std::find_if(events.begin(), events.end(),
                                       [&](const auto& e) { return !e.bWrite && e.ulFirst > ulLastBefore; });
  ASSERT_NE(firstAfter, events.end());
  EXPECT_EQ(firstAfter->llStamp, llStart + 200000 + LONGLONG(firstAfter->ulFirst - ulLastBefore - 1) * 400000);
  EXPECT_GT(MissingFrames(events, 0), MissingFrames(events, 0, ulLastBefore + 1)) << "nothing dropped before the start";
  // Lost: every frame missing between the first and the last played that the card would
  // have captured after the loop began (none, unless the loop fell behind).
  EXPECT_EQ(dlg.VideoLost(), MissingFrames(events, 0, ulLastBefore + 1));

  // The last one goes on air: bars over the upper 288 lines, the captured picture below.
  std::vector<ULONG> onAir(nxsim::kVideoFrameBytes / 4);
  EXPECT_TRUE(QTest::qWaitFor([&] { return nxsim::ReadVideoOutput(0, 0, onAir.data()) && onAir == api.LastWritten(); },
                              kBoundMs))
      << "the last frame written is not on air";
  constexpr size_t kLineWords = 360;
  const ULONG bars[] = {0x80208020u, 0x80308030u, 0x80288028u, 0x80188018u};
  for (size_t line : {size_t{0}, size_t{143}, size_t{287}})
    for (size_t word = 0; word < kLineWords; ++word)
      ASSERT_EQ(onAir[line * kLineWords + word], bars[word / 90]) << "line " << line << " word " << word;
  EXPECT_TRUE(
      std::equal(onAir.begin() + 288 * kLineWords, onAir.end(), api.ReadOfLastWritten().begin() + 288 * kLineWords))
      << "the lower half is not the captured picture";
  dlg.OnDestroy();
}

// The program's own video and audio threads, as its dialog starts them, on a fresh card
// from a start in the middle of a frame: capture has run since the card's open, both
// rings are full and the card drops every frame and audio block it cannot hold. What it
// dropped before the loops' start is no loss of theirs; what goes missing after it is.
TEST_F(DemoOnCard, ProgramLoopsStartedMidFrameCountOnlyWhatGoesMissingAfterTheirStart) {
  // The card is opened here first, so that capture runs and both rings fill; the dialog's
  // open joins it. The dialog starts its threads, whose first waits for their field
  // events stop at the tap's gate. The card's time is then held right after a field
  // event of the test's own at an even field number, where frame N began, so that the
  // card's time lies halfway to frame N + 1 (and audio block N + 1, which begins with
  // it) until the loops have read their first frame and taken the card's time as their
  // start; the hold waits for both rings to be full and to have dropped something.
  ASSERT_TRUE(Corvane_Nx4kio_OpenCard(0));
  HANDLE hTestField = nullptr;
  ASSERT_TRUE(Corvane_Nx4kio_InitialFieldEvent("program loops test field", &hTestField, 0));
  api.CloseGate();
  demotest::RecordingView view;
  CNx4400ioDemoDlg dlg(api, view, DemoDialogSettings{0, 1, NX_DEMO_BIN_DIR});
  const struct GateOpener {
    TappedCard& tap;
    ~GateOpener() { tap.OpenGate(); }  // before the dialog goes, which ends its loops
  } opener{api};
  ASSERT_TRUE(dlg.OnInitDialog());
  ASSERT_TRUE(dlg.ThreadsRunning());
  ASSERT_EQ(dlg.VideoMode(), UINT{NX4K_VIDEO_MODE_PAL});
  ASSERT_TRUE(api.Await([](const TappedCard& tap) { return tap.AtGate() == 2; }));  // the video and audio loops

  std::unique_ptr<nxsim::CardTimeHold> hold;
  UINT uiField = 1;
  bool bReady = false;
  for (int tries = 0; tries < 500 && !bReady; ++tries) {
    hold.reset();
    ASSERT_EQ(NxPlat_WaitForObject(hTestField, kBoundMs), NXPLAT_WAIT_SIGNALLED);  // one field on
    hold = std::make_unique<nxsim::CardTimeHold>(0);
    ASSERT_TRUE(hold->held());
    UINT uiVideo = 0, uiAudio = 0;
    nxsim::StreamRecord record{};
    ASSERT_TRUE(Corvane_Nx4kio_GetFieldNumber(&uiField, 0));
    ASSERT_TRUE(Corvane_Nx4kio_GetVideoCaptureBufferStatus(&uiVideo, 0));
    ASSERT_TRUE(Corvane_Nx4kio_GetAudioCaptureBufferStatus(&uiAudio, 0));
    ASSERT_TRUE(nxsim::ReadStreamRecord(0, &record));
    bReady = uiField % 2 == 0 && uiVideo == NX4K_BUFFER_STATUS_FULL && uiAudio == NX4K_BUFFER_STATUS_FULL &&
             record.overruns[nxsim::kVideoCapture0] > 0 && record.overruns[nxsim::kAudioCapture0] > 0;
  }
  ASSERT_TRUE(bReady) << "no hold in the middle of a frame with both rings full";
  EXPECT_TRUE(Corvane_Nx4kio_CloseFieldEvent(hTestField, 0));
  LONGLONG llStart = 0;
  ASSERT_TRUE(Corvane_Nx4kio_GetCardTimeStamp(&llStart, 0));
  const ULONG ulFirstFrame = uiField / 2 + 1;  // the first frame to begin after the start
  // Audio is counted by its stamps against the card's held time: the first block stamped
  // at or after it.
  const ULONG ulFirstBlock = TappedCard::AudioBlockNumber(llStart + CNx4400ioDemoDlg::kAudioFrameTime - 1);

  // No field comes while the time is held: the test sets the video and audio loops'
  // events, as the library's field thread does at every field, and lets the loops go.
  for (int n : {0, 1}) {
    HANDLE hEvent = NxPlat_OpenEvent(dlg.FieldEventName(n).c_str());
    ASSERT_NE(hEvent, nullptr) << dlg.FieldEventName(n);
    EXPECT_TRUE(NxPlat_SetEvent(hEvent));
    EXPECT_TRUE(NxPlat_CloseHandle(hEvent));
  }
  api.OpenGate();
  ASSERT_TRUE(api.Await(
      [](const TappedCard& tap) { return tap.StartTaken(TappedCard::kVideo) && tap.StartTaken(TappedCard::kAudio); }));
  hold.reset();
  // The rings' eight old ones, then live ones.
  ASSERT_TRUE(api.Await([](const TappedCard& tap) {
    return tap.Writes(TappedCard::kVideo) >= 13 && tap.Writes(TappedCard::kAudio) >= 13;
  }));
  // Capture stopped and both rings found empty by the loops: the passes that read their
  // last frames are over. The dialog's close then ends the loops.
  ASSERT_TRUE(Corvane_Nx4kio_VideoCaptureStop(0));
  ASSERT_TRUE(Corvane_Nx4kio_AudioCaptureStop(0));
  api.MarkCaptureStopped();
  ASSERT_TRUE(api.Await([](const TappedCard& tap) {
    return tap.EmptySinceMark(TappedCard::kVideo) && tap.EmptySinceMark(TappedCard::kAudio);
  }));
  dlg.OnDestroy();

  // Each loop's first frame is one the ring kept from before the start; the first frame
  // after the start is stamped as its number says: the start lay halfway through frame N.
  const auto video = api.EventsNow(TappedCard::kVideo), audio = api.EventsNow(TappedCard::kAudio);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_LT(video.front().ulFirst, ulFirstFrame);
  EXPECT_LT(audio.front().ulFirst, ulFirstBlock);
  const auto firstAfter =
      std::find_if(video.begin(), video.end(), [&](const auto& e) { return !e.bWrite && e.ulFirst >= ulFirstFrame; });
  ASSERT_NE(firstAfter, video.end());
  EXPECT_EQ(firstAfter->llStamp, llStart + 200000 + LONGLONG(firstAfter->ulFirst - ulFirstFrame) * 400000);
  // Lost: the frames and blocks missing between those played that began after the start
  // (none, unless the loops fell behind); the card dropped others before it.
  EXPECT_GT(MissingFrames(video, 0), MissingFrames(video, 0, ulFirstFrame)) << "no frame dropped before the start";
  EXPECT_EQ(dlg.VideoLost(), MissingFrames(video, 0, ulFirstFrame));
  EXPECT_GT(MissingFrames(audio, 0), MissingFrames(audio, 0, ulFirstBlock)) << "no block dropped before the start";
  EXPECT_EQ(dlg.AudioLost(), MissingFrames(audio, 0, ulFirstBlock));
}

// Own data leaves the capture ring unread: it keeps its eight frames while the card drops
// every later one. Back to capture, the jump from those old frames to live ones is no
// loss: whatever the dialog counts after the switch, the card dropped after it.
TEST_F(DemoOnCard, BackFromOwnDataTheLostCountStartsAfresh) {
  MainDialogWindow window(api, DemoDialogSettings{0, 1, NX_DEMO_BIN_DIR});
  ASSERT_TRUE(window.Initialise());
  window.show();
  CNx4400ioDemoDlg& logic = window.Logic();
  ASSERT_TRUE(MoreFrames(window, 3));
  nxsim::StreamRecord record{};
  auto dropped = [&] {
    EXPECT_TRUE(nxsim::ReadStreamRecord(0, &record));
    return record.overruns[nxsim::kVideoCapture0];
  };
  const uint64_t droppedAtOwnData = dropped();
  Click(window, kIdcOwnData);
  // A second of frames (at this clock) the ring could not hold.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dropped() >= droppedAtOwnData + 25; }, kBoundMs));
  const UINT lostBefore = logic.VideoLost();
  const uint64_t droppedBefore = dropped();
  Click(window, kIdcCaptureData);
  ASSERT_TRUE(MoreFrames(window, 20));  // the ring's eight, then live ones
  const UINT lost = logic.VideoLost() - lostBefore;
  EXPECT_LE(lost, dropped() - droppedBefore) << "frames dropped during own data were counted as lost";
  Click(window, kIdcOk);
}

TEST_F(DemoOnCard, SlidersRestoreDefaultsAndTestBoxOnTheCard) {
  MainDialogWindow window(api, DemoDialogSettings{0, 1, NX_DEMO_BIN_DIR});
  ASSERT_TRUE(window.Initialise());
  window.show();

  // A dragged slider leaves the card as it is until the thumb is let go; then the card
  // takes what the thumb shows, and an arrow steps from there.
  auto* bright = Find<QScrollBar>(window, kIdcBright);
  UINT before = 0, value = 0;
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoInputBrightness(&before, 0));
  ASSERT_NE(before, 40u);
  bright->setSliderDown(true);
  bright->setSliderPosition(40);
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoInputBrightness(&value, 0));
  EXPECT_EQ(value, before);
  EXPECT_EQ(Find<QLabel>(window, kIdcBrightText)->text(), "40");
  bright->setSliderDown(false);
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoInputBrightness(&value, 0));
  EXPECT_EQ(value, 40u);
  bright->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_TRUE(Corvane_Nx4kio_GetVideoInputBrightness(&value, 0));
  EXPECT_EQ(value, 41u);
  EXPECT_EQ(Find<QLabel>(window, kIdcBrightText)->text(), "41");

  // Restore Defaults shows, and uses, what the card has now.
  Click(window, kIdcSyncCvbs);
  Click(window, kIdcVideoYuv);
  Click(window, kIdcRestoreDefaults);
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcSyncInternal)->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcVideoCvbs)->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(window, kIdcVideoYuv)->isChecked());
  EXPECT_EQ(window.Logic().VideoSourceCode(), UINT{NX4K_VIDEO_SOURCE_CVBS});
  EXPECT_EQ(bright->value(), 128);
  EXPECT_EQ(Find<QLabel>(window, kIdcBrightText)->text(), "128");

  // The Test box reads FPGA register 0x14 and refuses bad hexadecimal.
  stTestCommand read{0xF2, 0x14, 0, 0};
  ASSERT_TRUE(Corvane_Nx4kio_Test(&read, sizeof read, 0));
  Find<QLineEdit>(window, kIdcTestCommand)->setText("f2");
  Find<QLineEdit>(window, kIdcTestAddress)->setText("14");
  Find<QLineEdit>(window, kIdcTestValue)->setText("0");
  Click(window, kIdcTest);
  EXPECT_EQ(Find<QLineEdit>(window, kIdcTestResult)->text(), QString::number(read.uiResult, 16));
  Find<QLineEdit>(window, kIdcTestResult)->clear();
  Find<QLineEdit>(window, kIdcTestAddress)->setText("1g");
  Click(window, kIdcTest);
  QApplication::processEvents();
  auto* box = window.findChild<QMessageBox*>("demoMessage");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(Find<QLineEdit>(window, kIdcTestResult)->text().isEmpty());
  box->accept();
}

TEST_F(DemoOnCard, FailedOpenShowsItsMessageAndStartsNothing) {
  MainDialogWindow window(api, DemoDialogSettings{3, 1, NX_DEMO_BIN_DIR});  // no card 3
  EXPECT_FALSE(window.Initialise());
  window.show();
  QApplication::processEvents();
  auto* box = window.findChild<QMessageBox*>("demoMessage");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Card open failed!");
  EXPECT_FALSE(window.Logic().ThreadsRunning());
  EXPECT_TRUE(window.Logic().FieldEventName(0).empty());
  box->accept();
  Click(window, kIdcOk);
}

TEST(DemoCaptions, ChineseCaptionsHaveAFont) {
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
      << "no font for the Chinese captions (tools/setup installs fonts-wqy-microhei)";
  CSelectedCardDlg select(2);
  select.show();
  EXPECT_TRUE(select.grab().save(QString::fromStdString(Artefact("card_selection.png")), "PNG"));
}

// ---- The program -----------------------------------------------------------------------

// What a scripted run printed: "Name: value" lines up to the end of its output.
std::map<std::string, std::string> Printed(nxtest::ChildProcess& demo, int boundMs) {
  std::map<std::string, std::string> lines;
  for (std::string line = demo.ReadLine(boundMs); !line.empty(); line = demo.ReadLine(boundMs)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return lines;
}

long long Number(const std::map<std::string, std::string>& printed, const std::string& name) {
  auto it = printed.find(name);
  return it == printed.end() ? -1 : std::atoll(it->second.c_str());
}

// A virtual X display of the test's own; the display number Xvfb picked, or "".
class VirtualDisplay {
 public:
  VirtualDisplay()
      : m_xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}) {
    m_display = m_xvfb.ReadLine(30000);
  }
  const std::string& Number() const { return m_display; }

 private:
  nxtest::ChildProcess m_xvfb;  // killed when the test ends
  std::string m_display;
};

TEST(DemoProgram, RunsOnAVirtualDisplayPicksTheCardStreamsAndCloses) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/setup installs it)";
  VirtualDisplay display;
  ASSERT_FALSE(display.Number().empty()) << "Xvfb did not start";
  const std::string shot = Artefact("xvfb_run.png");
  // Two cards: the second is chosen in the selection dialog.
  nxtest::ChildProcess demo(
      {NX_DEMO_PROGRAM, "--card=1", "--seconds=90", "--frames=10", "--screenshot=" + shot, "--print-counters"},
      {"DISPLAY=:" + display.Number(), "QT_QPA_PLATFORM=xcb", "NX4K_SIM=cards=2"},
      nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
  const auto printed = Printed(demo, 120000);
  EXPECT_EQ(demo.Wait(), 0);
  // Nothing to complain of: TestAlpha.tga found beside the program (the test runs in
  // another folder), the card opened, the frames came.
  EXPECT_EQ(printed.count("Nx4400ioDemo"), 0u) << printed.at("Nx4400ioDemo");
  EXPECT_EQ(printed.count("Screenshot"), 1u);
  EXPECT_GT(Number(printed, "Video frame time stamp"), 0);
  EXPECT_EQ(QImage(QString::fromStdString(shot)).isNull(), false);
  EXPECT_GT(QImage(QString::fromStdString(shot)).width(), 1000);
}

TEST(DemoProgram, TwoDemosShareOneCardBothStreamAndClose) {
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  std::vector<std::unique_ptr<nxtest::ChildProcess>> demos;
  for (const char* name : {"two_demos_a.png", "two_demos_b.png"}) {
    demos.push_back(std::make_unique<nxtest::ChildProcess>(
        std::vector<std::string>{NX_DEMO_PROGRAM, "--card=0", "--seconds=90", "--frames=25",
                                 "--screenshot=" + Artefact(name), "--print-counters"},
        env));
  }
  for (auto& demo : demos) {
    const auto printed = Printed(*demo, 120000);
    EXPECT_EQ(demo->Wait(), 0);
    EXPECT_GT(Number(printed, "Video frame time stamp"), 0);
    EXPECT_GT(Number(printed, "Field time stamp"), 0);
  }
}

// A scripted run that leaves the card to the user, and no user: --seconds closes the
// selection as Cancel does, and the run fails and says why, with no main dialog.
TEST(DemoProgram, SecondsWithoutCardEndsAnUnansweredSelection) {
  nxtest::ChildProcess demo({NX_DEMO_PROGRAM, "--seconds=1", "--print-counters"}, {"QT_QPA_PLATFORM=offscreen"},
                            nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
  const auto printed = Printed(demo, 120000);
  ASSERT_EQ(printed.count("Nx4400ioDemo"), 1u) << "the run did not end at the selection";
  EXPECT_EQ(printed.at("Nx4400ioDemo"), "no card chosen within 1 s");
  EXPECT_EQ(printed.count("Video frame time stamp"), 0u);
  EXPECT_EQ(demo.Wait(), 1);
}

// The command line as a user types it: a value as the next argument, the help and the
// version (the library's) on standard output with 0, a refused command line with 2 and
// nothing on standard output.
TEST(DemoProgram, CommandLineTakesEitherFormHelpAndVersion) {
  UINT uiVersion = 0;
  ASSERT_TRUE(Corvane_Nx4kio_GetSdkVersion(&uiVersion));
  const std::string version = "Nx4400ioDemo " + std::to_string(uiVersion >> 16 & 0xFF) + "." +
                              std::to_string(uiVersion >> 8 & 0xFF) + "." + std::to_string(uiVersion & 0xFF);
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string line;  // the start of a line on standard output; "" for nothing there
  };
  const Run runs[] = {
      {{"--card", "0", "--seconds", "1", "--print-counters"}, 0, "Video lost frames: "},
      {{"--version"}, 0, version},
      {{"--help"}, 0, "  --card <N>"},
      {{"--help-all"}, 0, "  --platform <"},  // Qt's own options too
      {{"--card", "16"}, 2, ""},
      {{"--frobnicate"}, 2, ""},
  };
  for (const Run& run : runs) {
    std::vector<std::string> args{NX_DEMO_PROGRAM};
    std::string typed;
    for (const std::string& arg : run.args) args.push_back(arg), typed += " " + arg;
    SCOPED_TRACE(typed);
    nxtest::ChildProcess demo(args, {"QT_QPA_PLATFORM=offscreen"});
    if (run.line.empty()) {
      EXPECT_EQ(demo.ReadLine(120000), "");
    } else {
      EXPECT_TRUE(demo.Expect(run.line, 120000).starts_with(run.line)) << run.line;
    }
    EXPECT_EQ(demo.Wait(), run.status);
  }
}

TEST(DemoProgram, MainJobWithoutDisplayLeavesAScreenshotAndExitsZero) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (tools/setup installs it)";
  const std::string shot = Artefact("main_job.png");
  nxtest::ChildProcess run({"/bin/bash", NX_DEMO_HEADLESS, NX_DEMO_BIN_DIR, shot, "3"},
                           {"DISPLAY=", "WAYLAND_DISPLAY="});
  const auto printed = Printed(run, 120000);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(printed.count("Screenshot") ? printed.at("Screenshot") : "", shot);
  EXPECT_EQ(printed.count("Video lost frames"), 1u);
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
}

}  // namespace

// The demo's Qt dialogs on the offscreen platform with the recording card: every control
// by its object name, clicks, slider actions and keys reaching the card, the layout on a
// laptop screen, the Test box's refusal, the close, the wait for the card's open, the
// scripted run that saves a screenshot, and the command line that asks for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>

#include "../qt_app.h"
#include "../recording_card.h"
#include "../temp_dir.h"
#include "DemoApp.h"
#include "DemoCommandLine.h"
#include "DemoControls.h"
#include "MainDialogWindow.h"
#include "SelectedCardDlg.h"

using demotest::RecordingCard;
using Calls = std::vector<std::string>;

namespace {

using demotest::Find;

// The command line as the program reads it, its path first.
DemoCommandLine Read(const QStringList& arguments) {
  return ReadDemoCommandLine(QStringList{"Nx4400ioDemo"} + arguments);
}

// The options of a command line that runs the program; none when it ends at once.
std::optional<DemoOptions> RunOptions(const QStringList& arguments) {
  const DemoCommandLine line = Read(arguments);
  if (line.exitCode) return std::nullopt;
  return line.options;
}

class DialogsTest : public ::testing::Test {
 protected:
  DemoDialogSettings Settings() const { return {0, 1, m_folder}; }

  demotest::TempDir m_dir;
  const std::string m_folder = m_dir.Path();
  RecordingCard card;
};

TEST_F(DialogsTest, EveryControlHasItsNameKindAndCaption) {
  MainDialogWindow window(card, Settings());
  EXPECT_EQ(window.windowTitle(), "Nx4400ioDemo");
  EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
  for (const DemoControl& c : MainDialogControls()) {
    SCOPED_TRACE(c.id);
    QWidget* w = Find(window, c.id);
    ASSERT_NE(w, nullptr);
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
      case DemoControlKind::kRadio: ASSERT_NE(qobject_cast<QRadioButton*>(w), nullptr); break;
      case DemoControlKind::kButton: ASSERT_NE(qobject_cast<QPushButton*>(w), nullptr); break;
      case DemoControlKind::kCheck: ASSERT_NE(qobject_cast<QCheckBox*>(w), nullptr); break;
      case DemoControlKind::kStatic: ASSERT_NE(qobject_cast<QLabel*>(w), nullptr); break;
      case DemoControlKind::kEdit: ASSERT_NE(qobject_cast<QLineEdit*>(w), nullptr); break;
      case DemoControlKind::kSlider: {
        auto* bar = qobject_cast<QScrollBar*>(w);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 255);
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        break;
      }
    }
    if (c.kind != DemoControlKind::kSlider) {
      EXPECT_EQ(QString::fromStdString(window.GetText(c.id)), text);
    }
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->isHidden(), !c.visible);
  }
}

TEST_F(DialogsTest, EveryLabelHasItsExactText) {
  MainDialogWindow window(card, Settings());
  QStringList labels;
  for (QLabel* label : window.findChildren<QLabel*>())
    if (!label->objectName().startsWith("idc")) labels << label->text();
  for (const char* text : {"CardType:",
                           "Video Mode:",
                           "Current Field Number:",
                           "Synchronous Mode:",
                           "Synchronous Status:",
                           "Video Source:",
                           "Audio Source:",
                           "WorkMode:",
                           "VideoFormat:",
                           "Source:",
                           "MoveDirection:",
                           "Relay AudioRCA",
                           "AudioXLR",
                           "VideoCVBS",
                           "VideoSDI",
                           "Source Status:",
                           "Sync2Frame:",
                           "Capture Control:",
                           "Playback Control:",
                           "FieldPhase:",
                           "LinePhase:",
                           "Subcarrier:",
                           "KeyDelay:",
                           "Bright:",
                           "Hue:",
                           "Contrast:",
                           "Saturation1:",
                           "Saturation2:",
                           "Serial:",
                           "FPGAVer:",
                           "BoardVer:",
                           "SDKVer:"})
    EXPECT_TRUE(labels.contains(text)) << text;
  EXPECT_EQ(labels.count("CardType:"), 2);  // beside the card's name and beside its edit
}

TEST_F(DialogsTest, CardSelectionListsTheCardsInOrder) {
  CSelectedCardDlg three(3);
  three.show();
  EXPECT_EQ(three.windowTitle(), QString::fromUtf8("对话框"));
  EXPECT_EQ(Find<QPushButton>(three, kIdcOk)->text(), QString::fromUtf8("确定"));
  EXPECT_EQ(Find<QPushButton>(three, kIdcCancel)->text(), QString::fromUtf8("取消"));
  EXPECT_NE(three.findChild<QLabel*>(), nullptr);
  EXPECT_EQ(three.findChild<QLabel*>()->text(), QString::fromUtf8("板卡号:"));
  auto* combo = Find<QComboBox>(three, kIdcCardCombo);
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2), "2");
  EXPECT_EQ(combo->currentIndex(), 0);
  QTest::mouseClick(Find<QPushButton>(three, kIdcOk), Qt::LeftButton);
  EXPECT_EQ(three.result(), QDialog::Accepted);
  EXPECT_EQ(three.m_nSelected, 0);

  CSelectedCardDlg twelve(12);
  twelve.show();
  EXPECT_EQ(Find<QComboBox>(twelve, kIdcCardCombo)->itemText(11), "11");
  EXPECT_FALSE(twelve.Select(12));
  ASSERT_TRUE(twelve.Select(11));
  EXPECT_EQ(twelve.m_nSelected, 11);
  QTest::mouseClick(Find<QPushButton>(twelve, kIdcOk), Qt::LeftButton);
  EXPECT_EQ(twelve.m_nSelected, 11);
}

TEST_F(DialogsTest, RadiosShowTheCardAndClicksReachIt) {
  card.values["GetSyncSource"] = 32;
  card.values["GetAudioSource"] = 2;
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  window.show();
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcSyncGenlock)->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcAudioXlr)->isChecked());
  EXPECT_EQ(Find<QLineEdit>(window, kIdcSdkVersion)->text(), "2.3.2");
  card.Forget();
  QTest::mouseClick(Find(window, kIdcSyncCvbs), Qt::LeftButton);
  EXPECT_EQ(card.DialogCalls(), Calls{"SetSyncSource(0)"});
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcSyncCvbs)->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(window, kIdcSyncGenlock)->isChecked());

  // Restoring defaults moves the check within the group.
  card.SetValue("GetSyncSource", 128);
  QTest::mouseClick(Find(window, kIdcRestoreDefaults), Qt::LeftButton);
  EXPECT_TRUE(Find<QRadioButton>(window, kIdcSyncInternal)->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(window, kIdcSyncCvbs)->isChecked());

  card.Forget();
  QTest::mouseClick(Find(window, kIdcVideoCaptureControl), Qt::LeftButton);
  EXPECT_EQ(Find<QPushButton>(window, kIdcVideoCaptureControl)->text(), "Start");
  EXPECT_EQ(card.DialogCalls(), Calls{"VideoCaptureStop()"});
}

TEST_F(DialogsTest, SliderArrowsPagesAndDrags) {
  card.values["GetKeyDelay"] = 255;
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  auto* bar = Find<QScrollBar>(window, kIdcKeyDelay);
  auto* text = Find<QLabel>(window, kIdcKeyDelayText);
  EXPECT_EQ(bar->value(), 255);
  card.Forget();
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // the right arrow at the top
  EXPECT_EQ(card.DialogCalls(), Calls{"SetKeyDelay(255)"});
  EXPECT_EQ(text->text(), "255");

  card.Forget();
  bar->setSliderDown(true);
  bar->setSliderPosition(40);  // dragging the thumb
  bar->setSliderDown(false);
  EXPECT_EQ(card.DialogCalls(), Calls{"SetKeyDelay(40)"});
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(text->text(), "40");

  card.Forget();
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(card.DialogCalls(), Calls{"SetKeyDelay(30)"});
  EXPECT_EQ(bar->value(), 30);
}

// A mouse drag of the thumb: its text follows every step, the card is set once, on release.
TEST_F(DialogsTest, DraggingAThumbSetsTheCardOnceOnRelease) {
  card.values["GetVideoInputBrightness"] = 128;
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  window.show();
  auto* bar = Find<QScrollBar>(window, kIdcBright);
  auto* text = Find<QLabel>(window, kIdcBrightText);
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Horizontal;
  option.state |= QStyle::State_Horizontal;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.subControls = QStyle::SC_All;
  const QPoint thumb =
      bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).center();
  auto mouse = [bar](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(bar, &event);
  };

  card.Forget();
  mouse(QEvent::MouseButtonPress, thumb, Qt::LeftButton);
  ASSERT_TRUE(bar->isSliderDown());
  for (int dx = 5; dx <= 60; dx += 5) {
    mouse(QEvent::MouseMove, thumb + QPoint(dx, 0), Qt::LeftButton);
    EXPECT_EQ(text->text(), QString::number(bar->sliderPosition())) << dx;
  }
  const int dropped = bar->sliderPosition();
  EXPECT_GT(dropped, 128);
  EXPECT_TRUE(card.DialogCalls().empty()) << "the card was set during the drag";
  mouse(QEvent::MouseButtonRelease, thumb + QPoint(60, 0), Qt::NoButton);
  EXPECT_EQ(card.DialogCalls(), Calls{"SetVideoInputBrightness(" + std::to_string(dropped) + ")"});
  EXPECT_EQ(bar->value(), dropped);
  EXPECT_EQ(text->text(), QString::number(dropped));
}

// Tab stops on every slider, in the order they are read, and the keys step the one that
// has the focus as its arrows and page areas do.
TEST_F(DialogsTest, TabReachesEverySliderAndKeysStepIt) {
  card.values["GetCardTypeNumber"] = kCardTypeNx4420;  // every slider enabled
  card.values["GetVideoInputBrightness"] = 128;
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const QList<QScrollBar*> bars = window.findChildren<QScrollBar*>();
  // The slider the keys step, and only it, shows a frame in the highlight colour.
  const auto expectFrameOn = [&](QWidget* focus) {
    for (QScrollBar* bar : bars) {
      const QColor corner = bar->grab().toImage().pixelColor(1, 1);
      EXPECT_EQ(corner == bar->palette().color(QPalette::Highlight), bar == focus) << bar->objectName().toStdString();
    }
  };

  // One round of Tab from where the focus starts.
  QWidget* start = window.focusWidget();
  ASSERT_NE(start, nullptr);
  std::vector<QWidget*> round{start};
  for (int n = 0; n < 200; ++n) {
    QTest::keyClick(round.back(), Qt::Key_Tab);
    QWidget* now = window.focusWidget();
    expectFrameOn(now);
    if (now == start) break;
    round.push_back(now);
  }
  std::vector<int> sliders;
  for (QWidget* w : round)
    if (qobject_cast<QScrollBar*>(w)) sliders.push_back(w->objectName().mid(3).toInt());
  EXPECT_EQ(sliders, (std::vector<int>{kIdcFieldPhase, kIdcLinePhase, kIdcSubcarrier, kIdcKeyDelay, kIdcBright, kIdcHue,
                                       kIdcContrast, kIdcSaturation1, kIdcSaturation2}));

  // Box by box as they are read, each in one stretch, and in each box row by row, left
  // to right (the bottom line's controls sit in the dialog itself).
  std::rotate(round.begin(),
              std::find_if(round.begin(), round.end(),
                           [](QWidget* w) { return w->parentWidget()->objectName() != "Nx4400ioDemoDlg"; }),
              round.end());
  std::vector<std::string> boxes;
  for (size_t i = 0; i < round.size(); ++i) {
    QWidget* box = round[i]->parentWidget();
    auto* group = qobject_cast<QGroupBox*>(box);
    const std::string name = (group ? group->title() : box->objectName()).toStdString();
    if (boxes.empty() || boxes.back() != name) boxes.push_back(name);
    if (i == 0 || round[i - 1]->parentWidget() != box) continue;
    const QPoint before = round[i - 1]->geometry().center(), here = round[i]->geometry().center();
    EXPECT_TRUE(here.y() > before.y() + 2 || (std::abs(here.y() - before.y()) <= 2 && here.x() > before.x()))
        << round[i - 1]->objectName().toStdString() << " then " << round[i]->objectName().toStdString();
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"System", "Video Channel 0", "Audio Channel 0", "Timing", "Picture",
                                             "Test", "Nx4400ioDemoDlg"}));

  // Each key sets the card once with the value the bar and its text then show. Home and
  // End are no step: the card is set again with the value it has.
  struct KeyStep {
    Qt::Key key;
    int value;
  };
  const KeyStep steps[] = {{Qt::Key_Left, 127}, {Qt::Key_Right, 128}, {Qt::Key_PageUp, 118}, {Qt::Key_PageDown, 128},
                           {Qt::Key_Up, 127},   {Qt::Key_Down, 128},  {Qt::Key_Home, 128},   {Qt::Key_End, 128}};
  auto* bar = Find<QScrollBar>(window, kIdcBright);
  bar->setFocus();
  expectFrameOn(bar);
  for (const KeyStep& step : steps) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    card.Forget();
    QTest::keyClick(bar, step.key);
    EXPECT_EQ(card.DialogCalls(), Calls{"SetVideoInputBrightness(" + std::to_string(step.value) + ")"});
    EXPECT_EQ(bar->value(), step.value);
    EXPECT_EQ(Find<QLabel>(window, kIdcBrightText)->text(), QString::number(step.value));
  }
}

// A 1366 x 768 laptop screen less a 48-pixel panel, and a window frame of 10-pixel
// borders and a 30-pixel title bar.
constexpr QSize kLaptopBudget{1366 - 2 * 10, 768 - 48 - 30 - 10};

// After texts change, every level of boxes within boxes is laid out again.
void LayOut() {
  for (int level = 0; level < 3; ++level) QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

TEST_F(DialogsTest, FitsALaptopScreenAndNewTextsMoveNothing) {
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  window.show();
  for (QSize size : {window.minimumSizeHint(), window.sizeHint(), window.size()}) {
    EXPECT_LE(size.width(), kLaptopBudget.width());
    EXPECT_LE(size.height(), kLaptopBudget.height());
  }

  // Every control that is shown, and the captured picture, lie inside; none covers another.
  std::vector<QWidget*> shown{window.findChild<QLabel*>("preview")};
  for (const DemoControl& c : MainDialogControls())
    if (c.visible) shown.push_back(Find(window, c.id));
  auto place = [&window](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
  auto at = [&](QWidget* w) {  // printable
    const QRect r = place(w);
    return std::array{r.x(), r.y(), r.width(), r.height()};
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i]->objectName().toStdString());
    EXPECT_TRUE(shown[i]->isVisible());
    EXPECT_TRUE(window.rect().contains(place(shown[i])));
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(place(shown[i]).intersects(place(shown[j]))) << shown[j]->objectName().toStdString();
  }

  // The widest texts the dialog shows move nothing, nor does going back.
  const QList<QWidget*> all = window.findChildren<QWidget*>();
  std::vector<std::array<int, 4>> before;
  for (QWidget* w : all) before.push_back(at(w));
  auto expectUnmoved = [&] {
    LayOut();
    for (qsizetype i = 0; i < all.size(); ++i) {
      EXPECT_EQ(at(all[i]), before[size_t(i)])
          << all[i]->metaObject()->className() << " " << all[i]->objectName().toStdString();
    }
  };
  for (int id : {kIdcVideoLoopback, kIdcVideoCaptureControl, kIdcAudioCaptureControl, kIdcSetData})
    QTest::mouseClick(Find(window, id), Qt::LeftButton);
  EXPECT_EQ(window.GetText(kIdcVideoLoopback), "VideoLoopback");
  EXPECT_EQ(window.GetText(kIdcVideoCaptureControl), "Start");
  EXPECT_EQ(window.GetText(kIdcSetData), "SetData");
  window.SetText(kIdcCardTypeStatic, "Nx4400Analog");
  for (int id : {kIdcVideoStatus, kIdcSyncStatus}) window.SetText(id, "Locked");
  for (int id : {kIdcFieldNumber, kIdcVideoTimeStamp, kIdcVideoLost, kIdcSync2Frame, kIdcAudioTimeStamp, kIdcAudioLost})
    window.SetText(id, "-2147483648");
  expectUnmoved();
  QTest::mouseClick(Find(window, kIdcVideoLoopback), Qt::LeftButton);
  EXPECT_EQ(window.GetText(kIdcVideoLoopback), "VideoNormal");
  expectUnmoved();
}

TEST_F(DialogsTest, TestBoxRefusesBadHexInTheDialog) {
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  window.show();
  QTest::keyClicks(Find(window, kIdcTestCommand), "f2");
  QTest::keyClicks(Find(window, kIdcTestAddress), "1x4");
  QTest::keyClicks(Find(window, kIdcTestValue), "0");
  card.Forget();
  QTest::mouseClick(Find(window, kIdcTest), Qt::LeftButton);
  QApplication::processEvents();
  auto* box = window.findChild<QMessageBox*>("demoMessage");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(card.DialogCalls().empty());
  box->accept();

  Find<QLineEdit>(window, kIdcTestAddress)->setText("14");
  QTest::mouseClick(Find(window, kIdcTest), Qt::LeftButton);
  EXPECT_EQ(card.DialogCalls(), Calls{"Test(f2,14,0,4)"});
  EXPECT_EQ(Find<QLineEdit>(window, kIdcTestResult)->text(), "1234");
}

TEST_F(DialogsTest, ExitStopsTheWorkersBeforeTheCardCloses) {
  MainDialogWindow window(card, Settings());
  ASSERT_TRUE(window.Initialise());
  QTimer::singleShot(50, &window, [&] {
    card.Forget();
    QTest::mouseClick(Find(window, kIdcOk), Qt::LeftButton);
  });
  EXPECT_EQ(window.exec(), QDialog::Accepted);
  EXPECT_EQ(card.DialogCalls(), (Calls{"SetEvent(stop)", "CloseHandle(stop)", "CloseFieldEvent(0)", "CloseCard()"}));
  EXPECT_EQ(card.nWorkersInsideAtCloseCard, 0);
  EXPECT_FALSE(window.Logic().ThreadsRunning());
}

TEST_F(DialogsTest, ScriptedRunPicksTheCardAndLeavesScreenshotAndCounters) {
  RecordingCard second(1);
  second.uiCardCount = 2;
  const auto options = RunOptions({"--card=1", "--seconds", "0.3", "--screenshot",
                                   QString::fromStdString(m_folder + "/shot.png"), "--print-counters"});
  ASSERT_TRUE(options);
  CNx4400ioDemoApp app(second, *options, m_folder);
  testing::internal::CaptureStdout();
  const int status = app.InitInstance();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(QCoreApplication::organizationName(), "Corvane Electronics");
  EXPECT_TRUE(second.Called("SetWriteFlag(1)"));
  EXPECT_EQ(second.nWrongCard, 0);
  EXPECT_TRUE(second.Called("OpenCard()"));
  EXPECT_TRUE(second.Called("CloseCard()"));
  const QImage shot(QString::fromStdString(m_folder + "/shot.png"));
  EXPECT_GT(shot.width(), 400);
  EXPECT_NE(out.find("Screenshot: " + m_folder + "/shot.png\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Video lost frames: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Audio frame time stamp: 0\n"), std::string::npos) << out;
}

// Opening the card takes seconds: from the choice until the main dialog shows, the
// selection stays on screen, disabled, under a wait cursor.
TEST_F(DialogsTest, WaitCursorFromTheCardsChoiceUntilTheMainDialogShows) {
  struct Seen {
    int cursor = -1;  // the override cursor's shape, -1 for none
    bool bSelectionShown = false, bSelectionEnabled = false;
  };
  class WatchingCard : public RecordingCard {
   public:
    BOOL OpenCard(UINT c) override { return atOpen = Now(), RecordingCard::OpenCard(c); }
    BOOL CloseCard(UINT c) override { return atClose = Now(), RecordingCard::CloseCard(c); }
    Seen atOpen, atClose;  // both on the dialog thread

   private:
    static Seen Now() {
      Seen seen;
      if (const QCursor* cursor = QGuiApplication::overrideCursor()) seen.cursor = cursor->shape();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SelectedCardDlg") seen = {seen.cursor, w->isVisible(), w->isEnabled()};
      return seen;
    }
  } watching;
  const auto options = RunOptions({"--card=0", "--seconds=0.2"});
  ASSERT_TRUE(options);
  EXPECT_EQ(CNx4400ioDemoApp(watching, *options, m_folder).InitInstance(), 0);
  EXPECT_EQ(watching.atOpen.cursor, Qt::WaitCursor);
  EXPECT_TRUE(watching.atOpen.bSelectionShown);
  EXPECT_FALSE(watching.atOpen.bSelectionEnabled);
  // Closed from the main dialog, which has been shown.
  EXPECT_EQ(watching.atClose.cursor, -1);
  EXPECT_FALSE(watching.atClose.bSelectionShown);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DialogsTest, ScriptedRunFailsWhereTheUserWouldSeeNothing) {
  auto scripted = RunOptions({"--card", "3", "--seconds", "0.05"});
  ASSERT_TRUE(scripted);
  card.uiCardCount = 2;
  EXPECT_EQ(CNx4400ioDemoApp(card, *scripted, m_folder).InitInstance(), 1);  // no card 3
  EXPECT_FALSE(card.Called("OpenCard()"));

  card.uiCardCount = 0;
  EXPECT_EQ(CNx4400ioDemoApp(card, *scripted, m_folder).InitInstance(), 1);
  EXPECT_EQ(CNx4400ioDemoApp(card, DemoOptions{}, m_folder).InitInstance(), 0);  // quietly, no window

  card.uiCardCount = 1;
  card.bOpen = false;
  scripted = RunOptions({"--seconds=0.05", "--card=0"});
  ASSERT_TRUE(scripted);
  EXPECT_EQ(CNx4400ioDemoApp(card, *scripted, m_folder).InitInstance(), 1);
  EXPECT_TRUE(card.Called("CloseCard()"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Frames asked for that do not come in time.
  card.bOpen = true;
  scripted = RunOptions({"--card=0", "--seconds=0.2", "--frames", "5"});
  ASSERT_TRUE(scripted);
  EXPECT_EQ(CNx4400ioDemoApp(card, *scripted, m_folder).InitInstance(), 1);
}

// Without --card the user chooses; a card chosen within --seconds has the main dialog's
// own --seconds, and the bound on the choice ends with it. The bound counts from the
// selection on screen: the selection here takes longer than the bound to show, as on a
// loaded machine.
TEST_F(DialogsTest, ScriptedRunWithoutCardTakesTheCardTheUserChoseInTime) {
  RecordingCard second(1);
  second.uiCardCount = 2;
  const auto options = RunOptions({"--seconds", "0.3"});
  ASSERT_TRUE(options);
  class SlowToShow : public QObject {
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Show && qobject_cast<CSelectedCardDlg*>(object))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return false;
    }
  } slowToShow;
  qApp->installEventFilter(&slowToShow);
  // Posted before the run: the selection's first pass of its event loop makes the choice
  // before the bound on it starts, however slowly the selection came on screen.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* select = qobject_cast<CSelectedCardDlg*>(w); select && select->isVisible()) {
        select->Select(1);
        QTest::mouseClick(Find<QPushButton>(*select, kIdcOk), Qt::LeftButton);
      }
  });
  testing::internal::CaptureStderr();
  const int status = CNx4400ioDemoApp(second, *options, m_folder).InitInstance();
  const std::string errors = testing::internal::GetCapturedStderr();
  qApp->removeEventFilter(&slowToShow);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(second.Called("OpenCard()"));
  EXPECT_EQ(second.nWrongCard, 0);
  // The main dialog's S seconds end after the choice's would have.
  EXPECT_EQ(errors.find("no card chosen"), std::string::npos) << errors;
}

// The program's name and version, as main sets them, for the version's text.
class DemoCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QCoreApplication::setApplicationName("Nx4400ioDemo");
    QCoreApplication::setApplicationVersion("2.3.2");
  }
  void TearDown() override {
    QCoreApplication::setApplicationName(m_name);
    QCoreApplication::setApplicationVersion(m_version);
  }

 private:
  const QString m_name = QCoreApplication::applicationName(), m_version = QCoreApplication::applicationVersion();
};

auto Fields(const DemoOptions& o) {
  return std::tuple(o.nCard, o.dSeconds, o.uiFrames, o.strScreenshot, o.bPrintCounters);
}

// A value after '=' or as the next argument, for every option that takes one.
TEST_F(DemoCommandLineTest, ReadsEitherFormOfEveryValue) {
  struct Case {
    QStringList args;
    DemoOptions expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--card=0", "--seconds=2.5", "--frames=12", "--screenshot=/tmp/x.png", "--print-counters"},
       {0, 2.5, 12, "/tmp/x.png", true}},
      {{"--card", "0", "--seconds", "2.5", "--frames", "12", "--screenshot", "/tmp/x.png", "--print-counters"},
       {0, 2.5, 12, "/tmp/x.png", true}},
      {{"--card", "15", "--seconds=86400", "--frames", "1000000"}, {15, 86400, 1000000, "", false}},
      {{"--seconds", "0.001"}, {-1, 0.001, 0, "", false}},
      // The next argument is the value whatever it looks like; the last one given counts.
      {{"--seconds=1", "--screenshot", "-shot.png"}, {-1, 1, 0, "-shot.png", false}},
      {{"--card=3", "--card", "4"}, {4, 0, 0, "", false}},
      // A lone "--" ends the options.
      {{"--card", "1", "--seconds=2", "--"}, {1, 2, 0, "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const DemoCommandLine line = Read(c.args);
    EXPECT_FALSE(line.exitCode) << line.strErrors;
    EXPECT_EQ(line.strOutput, "");
    EXPECT_EQ(line.strErrors, "");
    EXPECT_EQ(Fields(line.options), Fields(c.expected));
  }
  EXPECT_FALSE(Read({}).options.Scripted());
}

// The help and the version end the program with 0, on standard output, before any value
// is judged.
TEST_F(DemoCommandLineTest, HelpAndVersionEndWithZero) {
  const std::string help = Read({"--help"}).strOutput;
  EXPECT_TRUE(help.starts_with("Usage: ")) << help;
  for (const char* part : {"-h, --help", "-v, --version", "--card <N>", "--seconds <S>", "--frames <N>",
                           "--screenshot <PATH>", "--print-counters", "--card=0 and --card 0 are the same"})
    EXPECT_NE(help.find(part), std::string::npos) << part << " missing in\n" << help;
  struct Case {
    QStringList args;
    std::string output;
  };
  const Case cases[] = {{{"--help"}, help},
                        {{"-h"}, help},
                        {{"--card=99", "--help"}, help},
                        {{"--version"}, "Nx4400ioDemo 2.3.2\n"},
                        {{"-v"}, "Nx4400ioDemo 2.3.2\n"},
                        {{"--frames", "0", "--version"}, "Nx4400ioDemo 2.3.2\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const DemoCommandLine line = Read(c.args);
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_EQ(line.strOutput, c.output);
    EXPECT_EQ(line.strErrors, "");
  }
}

// A refused command line ends with 2: the reason, then the help, on standard error.
TEST_F(DemoCommandLineTest, RefusedCommandLineEndsWithTwoAndTheReason) {
  const std::string help = Read({"--help"}).strOutput;
  const std::string card = "--card takes a card number 0..15",
                    seconds = "--seconds takes a time above 0 and at most 86400",
                    frames = "--frames takes a count 1..1000000", path = "--screenshot takes a path",
                    alone = "--frames, --screenshot and --print-counters need --seconds";
  struct Case {
    QStringList args;
    std::string reason;  // in the first line; Qt's own reasons by the argument they name
  };
  const Case cases[] = {
      {{"--card=16"}, card},
      {{"--card", "x"}, card},
      {{"--card="}, card},
      {{"--card", "-1"}, card},
      {{"--card"}, "'--card'"},
      {{"--seconds=0"}, seconds},
      {{"--seconds", "-1"}, seconds},
      {{"--seconds=nan"}, seconds},
      {{"--seconds", "86400.5"}, seconds},
      {{"--frames=0", "--seconds=1"}, frames},
      {{"--frames", "x", "--seconds", "1"}, frames},
      {{"--frames=1000001", "--seconds=1"}, frames},
      {{"--screenshot=", "--seconds=1"}, path},
      {{"--seconds", "1", "--screenshot", ""}, path},
      {{"--frames=10"}, alone},
      {{"--card=3", "--screenshot", "a.png"}, alone},
      {{"--print-counters"}, alone},
      {{"--print-counters=1", "--seconds=1"}, "'--print-counters'"},
      {{"--frobnicate"}, "'frobnicate'"},
      {{"--frobnicate", "--help"}, "'frobnicate'"},
      {{"-card", "0"}, "c, a, r, d"},
      {{"--card", "0", "extra"}, "unexpected argument extra"},
      {{"--", "--card", "0"}, "unexpected argument --card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const DemoCommandLine line = Read(c.args);
    EXPECT_EQ(line.exitCode, 2);
    EXPECT_EQ(line.strOutput, "");
    const size_t newline = line.strErrors.find('\n');
    ASSERT_NE(newline, std::string::npos) << line.strErrors;
    const std::string first = line.strErrors.substr(0, newline);
    EXPECT_TRUE(first.starts_with("Nx4400ioDemo: ")) << first;
    EXPECT_NE(first.find(c.reason), std::string::npos) << first;
    EXPECT_EQ(line.strErrors.substr(newline + 1), help);
    EXPECT_EQ(Fields(line.options), Fields(DemoOptions{}));
  }
}

}  // namespace

#include "DemoApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <utility>

#include "DemoControls.h"
#include "MainDialogWindow.h"
#include "SelectedCardDlg.h"

namespace {

// The wait cursor from the choice of a card until the main dialog shows (opening the card
// takes seconds); every way out takes it away.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { End(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void End() {
    if (std::exchange(m_bOn, false)) QGuiApplication::restoreOverrideCursor();
  }

 private:
  bool m_bOn = true;
};

}  // namespace

CNx4400ioDemoApp::CNx4400ioDemoApp(ICardApi& api, DemoOptions options, std::string strProgramFolder)
    : m_api(api), m_options(std::move(options)), m_strProgramFolder(std::move(strProgramFolder)) {}

int CNx4400ioDemoApp::InitInstance() {
  const int failed = m_options.Scripted() ? 1 : 0;
  // Where the program's settings would go; the demo stores none itself.
  QCoreApplication::setOrganizationName("Corvane Electronics");
  m_api.SetWriteFlag(TRUE);
  UINT uiCount = 0;
  if (!m_api.GetTotalCardNumber(&uiCount) || uiCount == 0) {
    if (failed) std::fprintf(stderr, "Nx4400ioDemo: no card\n");
    return failed;
  }

  CSelectedCardDlg select(uiCount);
  // A scripted run that leaves the card to the user waits --seconds for the choice, then
  // closes the selection as Cancel does: a script never waits on a dialog nobody answers.
  QTimer choiceBound;
  if (m_options.nCard >= 0) {
    QTimer::singleShot(0, &select, [this, &select] {
      if (select.Select(m_options.nCard)) return select.accept();
      std::fprintf(stderr, "Nx4400ioDemo: there is no card %d\n", m_options.nCard);
      select.reject();
    });
  } else if (m_options.dSeconds > 0) {
    choiceBound.setSingleShot(true);
    // Answered already, in the same pass of the event loop: chosen (the selection stays
    // on screen, its answer given) or cancelled (it went).
    const auto answered = [&select] { return select.result() == QDialog::Accepted || !select.isVisible(); };
    QObject::connect(&choiceBound, &QTimer::timeout, &select, [this, &select, answered] {
      if (answered()) return;
      std::fprintf(stderr, "Nx4400ioDemo: no card chosen within %g s\n", m_options.dSeconds);
      select.reject();
    });
    // Counted from the selection's first pass of its event loop, once it is on screen:
    // what was posted before (a choice included) comes first.
    QTimer::singleShot(0, &select, [this, &choiceBound, answered] {
      if (!answered()) choiceBound.start(int(std::lround(m_options.dSeconds * 1000)));
    });
  }
  const bool bChosen = select.Choose();
  choiceBound.stop();  // a card chosen in time has the main dialog's own --seconds
  if (!bChosen) return failed;

  // The selection stays on screen, disabled, under the wait cursor until the main dialog
  // shows: drawn once before the card's open holds this thread up.
  WaitCursor waiting;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  MainDialogWindow dialog(m_api, {UINT(select.m_nSelected), uiCount, m_strProgramFolder});
  const bool bStarted = dialog.Initialise();
  QTimer::singleShot(0, &dialog, [&] {  // the first thing once exec() has shown it
    select.hide();
    waiting.End();
  });
  // A scripted run ends after --seconds, or as soon as --frames frames came in.
  int status = 0;
  bool bFinished = false;
  const UINT uiFrames = m_options.uiFrames;
  const auto finish = [&](bool bInTime) {
    if (std::exchange(bFinished, true)) return;
    status = FinishScriptedRun(dialog, bStarted && bInTime);
    dialog.accept();
  };
  if (m_options.dSeconds > 0) {
    QTimer::singleShot(int(std::lround(m_options.dSeconds * 1000)), &dialog, [&] {
      if (uiFrames && !bFinished) {
        std::fprintf(stderr, "Nx4400ioDemo: %u of %u frames came in within %g s\n", dialog.Logic().CapturedFrames(),
                     uiFrames, m_options.dSeconds);
      }
      finish(uiFrames == 0);
    });
  }
  QTimer poll;
  if (uiFrames) {
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      if (dialog.Logic().CapturedFrames() >= uiFrames) finish(true);
    });
    poll.start(20);
  }
  dialog.exec();
  return status;
}

int CNx4400ioDemoApp::FinishScriptedRun(MainDialogWindow& dialog, bool bStarted) {
  int status = bStarted ? 0 : 1;
  dialog.Logic().OnTimer();  // the latest values on screen
  if (!m_options.strScreenshot.empty()) {
    if (dialog.grab().save(QString::fromStdString(m_options.strScreenshot), "PNG")) {
      std::printf("Screenshot: %s\n", m_options.strScreenshot.c_str());
    } else {
      std::fprintf(stderr, "Nx4400ioDemo: cannot save %s\n", m_options.strScreenshot.c_str());
      status = 1;
    }
  }
  if (m_options.bPrintCounters) {
    const std::pair<const char*, int> counters[] = {{"Video frame time stamp", kIdcVideoTimeStamp},
                                                    {"Video lost frames", kIdcVideoLost},
                                                    {"Audio frame time stamp", kIdcAudioTimeStamp},
                                                    {"Audio lost frames", kIdcAudioLost},
                                                    {"Field time stamp", kIdcFieldNumber},
                                                    {"Video source status", kIdcVideoStatus},
                                                    {"Sync status", kIdcSyncStatus}};
    for (const auto& [name, id] : counters) std::printf("%s: %s\n", name, dialog.GetText(id).c_str());
  }
  std::fflush(stdout);
  return status;
}

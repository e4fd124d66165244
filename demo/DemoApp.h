// The demo program: logging on, cards counted, a card chosen, the main dialog run on it.
// With the scripted options (DemoOptions) it picks the card itself, closes the dialog
// after the given time and leaves a screenshot and the counters behind.
#pragma once

#include <string>

#include "CardApi.h"
#include "DemoOptions.h"

class MainDialogWindow;

class CNx4400ioDemoApp {
 public:
  CNx4400ioDemoApp(ICardApi& api, DemoOptions options, std::string strProgramFolder);

  // Runs the dialogs; the program's exit status. No card, or a cancelled selection, ends
  // the interactive program quietly with 0; a scripted run then fails with 1, as it does
  // when the card does not open or the screenshot cannot be saved. A scripted run without
  // --card cancels the selection itself when no card was chosen within --seconds.
  int InitInstance();

 private:
  int FinishScriptedRun(MainDialogWindow& dialog, bool bStarted);

  ICardApi& m_api;
  DemoOptions m_options;
  std::string m_strProgramFolder;
};

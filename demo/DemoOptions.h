// The demo's command line. Without options it is the interactive program; the options
// run it from a script: pick a card, stream a while, save the main dialog as a picture,
// print the counters it shows and close.
#pragma once

#include <string>
#include <vector>

struct DemoOptions {
  int nCard = -1;               // --card=N: choose card N in the selection dialog
  double dSeconds = 0;          // --seconds=S: close the main dialog after S seconds, and
                                // without --card an unanswered selection after S seconds
  unsigned uiFrames = 0;        // --frames=N: close it once N video frames came in (S bounds the wait)
  std::string strScreenshot;    // --screenshot=PATH: the main dialog as a PNG, just before closing
  bool bPrintCounters = false;  // --print-counters: the dialog's time stamps and counts, at the close

  bool Scripted() const { return nCard >= 0 || dSeconds > 0; }
};

// args without the program name. false, with the reason in error, for anything unknown
// or malformed.
bool ParseDemoOptions(const std::vector<std::string>& args, DemoOptions& options, std::string& error);
const char* DemoUsage();

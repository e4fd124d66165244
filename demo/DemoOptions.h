// The demo's command line. Without options it is the interactive program; the options
// run it from a script: pick a card, stream a while, save the main dialog as a picture,
// print the counters it shows and close. DemoCommandLine reads the arguments with Qt's
// parser; the values it collects are judged here, without Qt.
#pragma once

#include <optional>
#include <string>

struct DemoOptions {
  int nCard = -1;               // --card=N: choose card N in the selection dialog
  double dSeconds = 0;          // --seconds=S: close the main dialog after S seconds, and
                                // without --card an unanswered selection after S seconds
  unsigned uiFrames = 0;        // --frames=N: close it once N video frames came in (S bounds the wait)
  std::string strScreenshot;    // --screenshot=PATH: the main dialog as a PNG, just before closing
  bool bPrintCounters = false;  // --print-counters: the dialog's time stamps and counts, at the close

  bool Scripted() const { return nCard >= 0 || dSeconds > 0; }
};

// The options' values as the command line gave them (the last one of an option given
// twice); empty for an option not given.
struct DemoOptionValues {
  std::optional<std::string> strCard, strSeconds, strFrames, strScreenshot;
  bool bPrintCounters = false;
};

// false, with the reason in error and options untouched, for a value out of range or
// malformed, or for --frames, --screenshot or --print-counters without --seconds.
bool ParseDemoOptions(const DemoOptionValues& values, DemoOptions& options, std::string& error);

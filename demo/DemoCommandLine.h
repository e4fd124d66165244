// The demo's command line read with Qt's parser, as Qt programs read theirs: an option's
// value after '=' or as the next argument (--card=0 and --card 0 are the same),
// -h/--help and --help-all for the help, -v/--version for the program's name and
// version. The values it collects are judged by ParseDemoOptions.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "DemoOptions.h"

struct DemoCommandLine {
  DemoOptions options;          // for a run
  std::optional<int> exitCode;  // set: the program ends at once with it, after the texts
  std::string strOutput;        // for standard output: the help or the version
  std::string strErrors;        // for standard error: why the command line was refused
};

// arguments as QCoreApplication::arguments() gives them, the program's path first. The
// help, or the version (QCoreApplication's name and version), ends with 0; a command line
// refused (an unknown option, a missing value, an extra argument, a value ParseDemoOptions
// refuses) ends with 2, "Nx4400ioDemo: <reason>" and the help. --help-all is left to Qt,
// which prints its own options too and ends the program with 0 before this returns.
DemoCommandLine ReadDemoCommandLine(const QStringList& arguments);

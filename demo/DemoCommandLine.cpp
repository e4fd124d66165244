/*
 * Reads the demo's arguments in one pass with Qt's parser and stops at the first outcome that ends
 * the program: a parse error, the version, the help, --help-all or a stray positional argument.
 * Only when none of these applies are the raw option strings gathered and handed to
 * ParseDemoOptions, which judges their ranges and dependencies and fills the run's options. Every
 * refusal shares one form: exit code 2 and the reason followed by the full help text.
 */
#include "DemoCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// An unset option gives nullopt rather than an empty string, so ParseDemoOptions can tell an
// absent option from one given an empty value.
std::optional<std::string> ValueOf(const QCommandLineParser& parser, const QCommandLineOption& option) {
  if (!parser.isSet(option)) return std::nullopt;
  return parser.value(option).toStdString();
}

}  // namespace

DemoCommandLine ReadDemoCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The demo program of the Nx4400io SDK. Without options the user chooses the\n"
      "card and closes the dialogs; the options run it from a script. --frames,\n"
      "--screenshot and --print-counters need --seconds. A value follows its option\n"
      "after '=' or as the next argument: --card=0 and --card 0 are the same.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption card("card", "Choose card N (0..15) in the card selection dialog.", "N");
  const QCommandLineOption seconds(
      "seconds",
      "Close the main dialog after S seconds (above 0, at most 86400, decimals allowed). "
      "Without --card, close the card selection dialog as Cancel does (exit status 1) when "
      "no card was chosen within S seconds.",
      "S");
  const QCommandLineOption frames("frames",
                                  "Close the main dialog as soon as the video loop has captured N frames (1..1000000); "
                                  "fail if that takes longer than S seconds.",
                                  "N");
  const QCommandLineOption screenshot("screenshot", "Save the main dialog as a PNG picture just before it closes.",
                                      "PATH");
  const QCommandLineOption printCounters(
      "print-counters",
      "Print the time stamps, lost-frame counts and lock states the main dialog shows, at the close.");
  parser.addOptions({card, seconds, frames, screenshot, printCounters});

  DemoCommandLine line;
  // Returns a copy of the whole line, so each refusal can be written as a single return statement.
  const auto refuse = [&](const std::string& reason) {
    line.exitCode = 2;
    line.strErrors = "Nx4400ioDemo: " + reason + "\n" + parser.helpText().toStdString();
    return line;
  };
  // Fails on an unknown option or an option missing its value; Qt's errorText carries the reason.
  if (!parser.parse(arguments)) return refuse(parser.errorText().toStdString());
  // Before the values are judged, as in every Qt program: the version, then the help.
  if (parser.isSet(version)) {
    line.exitCode = 0;
    line.strOutput =
        (QCoreApplication::applicationName() + ' ' + QCoreApplication::applicationVersion() + '\n').toStdString();
    return line;
  }
  if (parser.isSet(help)) {
    line.exitCode = 0;
    line.strOutput = parser.helpText().toStdString();
    return line;
  }
  // process() prints the help and exits the program for --help-all, so the code after this line
  // runs only without it.
  if (parser.isSet("help-all")) parser.process(arguments);  // prints Qt's options too; does not return
  if (!parser.positionalArguments().isEmpty())
    return refuse("unexpected argument " + parser.positionalArguments().constFirst().toStdString());

  // Aggregate initialisation: the order must match DemoOptionValues' members (card, seconds,
  // frames, screenshot, print-counters), or values land in the wrong fields.
  const DemoOptionValues values{ValueOf(parser, card), ValueOf(parser, seconds), ValueOf(parser, frames),
                                ValueOf(parser, screenshot), parser.isSet(printCounters)};
  std::string error;
  // On success exitCode stays unset, which tells the caller to run with line.options.
  if (!ParseDemoOptions(values, line.options, error)) return refuse(error);
  return line;
}

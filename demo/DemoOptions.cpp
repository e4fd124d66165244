/*
 * Checks each given value into a fresh DemoOptions and copies it into options only once every
 * check has passed, so a refused command line leaves the caller's options as they were.
 */
#include "DemoOptions.h"

#include <charconv>
#include <cmath>

namespace {

// The whole text as a number, or false.
template <typename T>
bool ReadNumber(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be read: "12x" leaves end short of the text's end, and for unsigned a sign
  // fails at once, so "-1" is refused instead of wrapping.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool ParseDemoOptions(const DemoOptionValues& values, DemoOptions& options, std::string& error) {
  DemoOptions parsed;
  if (values.strCard) {
    unsigned n = 0;
    if (!ReadNumber(*values.strCard, n) || n > 15) {
      error = "--card takes a card number 0..15";
      return false;
    }
    parsed.nCard = int(n);
  }
  if (values.strSeconds) {
    double s = 0;
    // from_chars reads "nan", which passes both range comparisons; isfinite refuses it, and "inf"
    // fails the 86400 bound.
    if (!ReadNumber(*values.strSeconds, s) || !std::isfinite(s) || s <= 0 || s > 86400) {
      error = "--seconds takes a time above 0 and at most 86400";
      return false;
    }
    parsed.dSeconds = s;
  }
  if (values.strFrames) {
    unsigned n = 0;
    if (!ReadNumber(*values.strFrames, n) || n == 0 || n > 1000000) {
      error = "--frames takes a count 1..1000000";
      return false;
    }
    parsed.uiFrames = n;
  }
  if (values.strScreenshot) {
    if (values.strScreenshot->empty()) {
      error = "--screenshot takes a path";
      return false;
    }
    parsed.strScreenshot = *values.strScreenshot;
  }
  parsed.bPrintCounters = values.bPrintCounters;
  // dSeconds keeps its default 0 unless --seconds was given, so, for example, --frames=10 alone
  // fails here.
  if ((!parsed.strScreenshot.empty() || parsed.bPrintCounters || parsed.uiFrames) && parsed.dSeconds <= 0) {
    error = "--frames, --screenshot and --print-counters need --seconds";
    return false;
  }
  options = parsed;
  return true;
}

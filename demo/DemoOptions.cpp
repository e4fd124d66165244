#include "DemoOptions.h"

#include <charconv>
#include <cmath>

namespace {

bool TakeValue(const std::string& arg, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + "=";
  if (arg.compare(0, prefix.size(), prefix) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

}  // namespace

const char* DemoUsage() {
  return "usage: Nx4400ioDemo [--card=N] [--seconds=S [--frames=N] [--screenshot=PATH] [--print-counters]]\n"
         "  --card=N          choose card N in the card selection dialog\n"
         "  --seconds=S       close the main dialog after S seconds (decimals allowed); without\n"
         "                    --card, close the card selection dialog as Cancel does (exit\n"
         "                    status 1) when no card was chosen within S seconds\n"
         "  --frames=N        close it as soon as the video loop has captured N frames; fail if\n"
         "                    that takes longer than S seconds\n"
         "  --screenshot=PATH save the main dialog as a PNG picture just before it closes\n"
         "  --print-counters  print the time stamps and lost-frame counts it shows, at the close\n";
}

bool ParseDemoOptions(const std::vector<std::string>& args, DemoOptions& options, std::string& error) {
  DemoOptions parsed;
  for (const std::string& arg : args) {
    std::string value;
    if (TakeValue(arg, "--card", value)) {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || value.empty() || n > 15) {
        error = "--card takes a card number 0..15";
        return false;
      }
      parsed.nCard = int(n);
    } else if (TakeValue(arg, "--seconds", value)) {
      double s = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
      if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(s) || s <= 0 || s > 86400) {
        error = "--seconds takes a time above 0 and at most 86400";
        return false;
      }
      parsed.dSeconds = s;
    } else if (TakeValue(arg, "--frames", value)) {
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || value.empty() || n == 0 || n > 1000000) {
        error = "--frames takes a count 1..1000000";
        return false;
      }
      parsed.uiFrames = n;
    } else if (TakeValue(arg, "--screenshot", value)) {
      if (value.empty()) {
        error = "--screenshot takes a path";
        return false;
      }
      parsed.strScreenshot = value;
    } else if (arg == "--print-counters") {
      parsed.bPrintCounters = true;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if ((!parsed.strScreenshot.empty() || parsed.bPrintCounters || parsed.uiFrames) && parsed.dSeconds <= 0) {
    error = "--frames, --screenshot and --print-counters need --seconds";
    return false;
  }
  options = parsed;
  return true;
}

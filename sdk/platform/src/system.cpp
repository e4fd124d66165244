#include "nxplatform/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace nxplat {

std::string HostProgramPath() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(size_t(n));
  return buf;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Walk the path and make each missing component; "a//b" and a trailing '/' are fine.
  std::string partial;
  partial.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && partial != "/") {
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
      }
    }
    if (i < path.size()) partial.push_back(path[i]);
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void DebugOutput(const std::string& text) {
  if (std::getenv("NX4K_DEBUG_OUTPUT")) std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::string> GetSetting(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace nxplat

#include <atomic>

namespace nxplat {
namespace {
std::atomic<int> g_forcedWow64{-1};
}

bool RunsAs32BitOn64BitHost() {
  int forced = g_forcedWow64.load();
  return forced >= 0 ? forced != 0 : false;
}

void ForceRunsAs32BitOn64BitHostForTest(int answer) { g_forcedWow64.store(answer < 0 ? -1 : (answer ? 1 : 0)); }

}  // namespace nxplat

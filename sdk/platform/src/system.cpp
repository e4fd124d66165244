#include "nxplatform/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_locks.h"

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

namespace detail {
namespace {
// Lines said while this thread holds one of the platform's process-wide locks: standard
// error may be a pipe that another process is slow to read, and those locks are held
// briefly (a fork waits for them).
thread_local int t_deferDepth = 0;
thread_local std::vector<std::string>* t_deferred = nullptr;
}  // namespace

void SayOnStandardError(const std::string& line) {
  if (t_deferDepth > 0) {
    if (!t_deferred) t_deferred = new std::vector<std::string>();
    t_deferred->push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

DeferredLines::DeferredLines() { ++t_deferDepth; }

DeferredLines::~DeferredLines() {
  if (--t_deferDepth > 0 || !t_deferred || t_deferred->empty()) return;
  std::vector<std::string> lines;
  lines.swap(*t_deferred);
  if (!m_discard)
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace detail

void DebugOutput(const std::string& text) {
  if (std::getenv("NX4K_DEBUG_OUTPUT")) detail::SayOnStandardError(text);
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

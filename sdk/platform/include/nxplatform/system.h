// Small services of the operating system that the SDK needs: its host program's path,
// folder creation, debugger output and environment settings.
#pragma once

#include <optional>
#include <string>

namespace nxplat {

// Full path of the host program (/proc/self/exe), or "" when it cannot be read.
std::string HostProgramPath();

// Creates a folder and any missing parents (mode 0700 for the ones it makes).
// True when the folder exists afterwards.
bool CreateDirectories(const std::string& path);

// Text for a debugger: written to standard error when NX4K_DEBUG_OUTPUT is set.
void DebugOutput(const std::string& text);

// An environment setting, or nothing when unset.
std::optional<std::string> GetSetting(const char* name);

}  // namespace nxplat

namespace nxplat {

// Whether the SDK runs as a 32-bit program on a 64-bit host, where the card search finds
// the bridge by its chip type instead. Always false on Linux; tests may force an answer
// (1 true, 0 false, -1 back to the system's answer).
bool RunsAs32BitOn64BitHost();
void ForceRunsAs32BitOn64BitHostForTest(int answer);

}  // namespace nxplat

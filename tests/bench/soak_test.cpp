// The soak program's end: interrupted (SIGINT) while it streams, or while it still opens
// its cards, it ends its workers and itself through exit, with the status it reports for
// a signal, and its namespace root holds only its own files (the guard and the members'
// file) and the stored images: nothing that the soak or a worker held stays there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

// Whether the process ends within the bound (a failure bound only); it is not reaped.
bool EndsWithin(pid_t pid, int timeoutMs) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, timeoutMs) == 1;
  close(fd);
  return ended;
}

// What the root holds beside its own files (the guard, the members) and the stored EEPROM
// and flash images.
std::set<std::string> ObjectFiles(const fs::path& root) {
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    const bool image = (name.starts_with("eeprom-card") || name.starts_with("epcs")) && name.ends_with(".bin");
    if (name != ".guard" && name != ".members" && !image) left.insert(name);
  }
  return left;
}

TEST(SoakEnd, AnInterruptLeavesOnlyTheGuardAndTheStoredImages) {
  struct Case {
    const char* name;
    const char* pause;  // the line after which the soak is interrupted
    bool holdGuard;
  };
  // While it opens: this process holds the root's guard, so the soak's first open, its
  // first use of the root, waits there until the interrupt has come; it then ends once
  // that open returns, without streaming.
  const Case cases[] = {{"streaming", "soak: 2 cards, 4 processes", false}, {"opening", "soak: opening 2 cards", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("interrupted while ") + c.name);
    const fs::path root = fs::path(std::getenv("NX4K_NAMESPACE")) / (std::string("soak-") + c.name);
    fs::create_directories(root);
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
    int guard = -1;
    if (c.holdGuard) {
      guard = open((root / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(guard, 0);
      ASSERT_EQ(flock(guard, LOCK_EX), 0);
    }
    // A long run at a high clock speed: only the interrupt ends it.
    nxtest::ChildProcess soak({NX_SOAK_PATH, "600", "20"}, {"NX4K_NAMESPACE=" + root.string()});
    const bool paused = !soak.Expect(c.pause, 60000).empty();
    const bool interrupted = paused && kill(soak.pid(), SIGINT) == 0;
    if (guard >= 0) close(guard);  // the open goes on, the interrupt already come
    ASSERT_TRUE(paused) << "the soak never got there";
    ASSERT_TRUE(interrupted);
    std::vector<std::string> lines;
    for (std::string line = soak.ReadLine(60000); !line.empty(); line = soak.ReadLine(60000)) lines.push_back(line);
    ASSERT_TRUE(EndsWithin(soak.pid(), 60000)) << "the soak did not end";
    EXPECT_EQ(soak.Wait(), 128 + SIGINT) << "it ends through exit, with the status a shell reports for SIGINT";
    const auto said = [&lines](const char* prefix) {
      return std::any_of(lines.begin(), lines.end(),
                         [prefix](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_TRUE(said("soak: ended early by"));
    if (c.holdGuard) {
      EXPECT_FALSE(said("soak: 2 cards")) << "it streamed";
    }
    EXPECT_EQ(ObjectFiles(root), std::set<std::string>{}) << "what the soak and its workers held stayed";
  }
}

}  // namespace

// Named objects shared with, and left behind by, another process (the helper program
// in child/). Steps are handshakes over the child's standard input and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nxplatform/kernel_objects.h"
#include "thread_probe.h"

extern char** environ;

using nxplat::UniqueHandle;
using nxplat::WaitResult;

namespace {

constexpr uint32_t kBound = 20000;  // failure bound (ms) for every handshake and wait

// One helper process; killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> all{NX_PLATFORM_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, NX_PLATFORM_CHILD, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
  }

  ~Child() {
    Kill();
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
  }

  bool running() const { return m_pid > 0; }

  // The next line the child says, or "" when it says nothing within the bound.
  std::string ReadLine() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    for (;;) {
      const size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{m_out, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
      char chunk[256];
      const ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return {};
      m_buffer.append(chunk, size_t(n));
    }
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(m_in, text.data(), text.size());
  }

  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

struct Counter {
  volatile uint32_t inside;
  volatile uint64_t count;
};

}  // namespace

TEST(CrossProcess, MutexExcludesTwoProcesses) {
  constexpr int kRounds = 300;
  UniqueHandle mutex(nxplat::CreateNamedMutex("contended"));
  UniqueHandle mapping(nxplat::CreateSharedMapping("contended counter", sizeof(Counter)));
  ASSERT_TRUE(mutex && mapping);
  auto* counter = static_cast<Counter*>(nxplat::MappingView(mapping.get()));

  Child child({"contend", "contended", "contended counter", std::to_string(kRounds)});
  ASSERT_EQ(child.ReadLine(), "ready");
  child.Send("go");
  int faults = 0;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(nxplat::WaitOn(mutex.get(), kBound), WaitResult::Signalled);
    if (counter->inside) ++faults;
    counter->inside = 1;
    const uint64_t before = counter->count;
    std::this_thread::yield();
    counter->count = before + 1;
    counter->inside = 0;
    ASSERT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  }
  EXPECT_EQ(child.ReadLine(), "done 0");
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(counter->count, uint64_t(2 * kRounds));
}

TEST(CrossProcess, MutexOfAnOwnerKilledGoesToTheWaiterAsAbandoned) {
  const struct {
    const char* what;
    bool kill;
    WaitResult expected;
  } cases[] = {{"owner releases", false, WaitResult::Signalled}, {"owner killed", true, WaitResult::Abandoned}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("owner who ") + (c.kill ? "dies" : "releases");
    Child child({"hold-mutex", name});
    ASSERT_EQ(child.ReadLine(), "held");
    UniqueHandle mutex(nxplat::OpenNamedMutex(name));
    ASSERT_TRUE(mutex);
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::TimedOut);

    std::atomic<WaitResult> got{WaitResult::Failed};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
      tid = gettid();
      got = nxplat::WaitOn(mutex.get(), kBound);
      if (got != WaitResult::Failed && got != WaitResult::TimedOut) nxplat::ReleaseNamedMutex(mutex.get());
    });
    EXPECT_TRUE(nxtest::Eventually([&] { return tid.load() != 0; }) && nxtest::SleepsInKernel(tid));
    if (c.kill) {
      child.Kill();
    } else {
      child.Send("release");
      EXPECT_EQ(child.ReadLine(), "released");
    }
    waiter.join();
    EXPECT_EQ(got.load(), c.expected);
    // Given back by the waiter: free and sound again.
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  }
}

TEST(CrossProcess, MappingOfAKilledLastHolderStartsAfreshZeroFilled) {
  constexpr size_t kSize = 8192;
  Child child({"hold-mapping", "left behind", std::to_string(kSize)});
  ASSERT_EQ(child.ReadLine(), "held");
  {
    bool existed = false;
    UniqueHandle mapping(nxplat::CreateSharedMapping("left behind", kSize, &existed));
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(existed);
    EXPECT_EQ(static_cast<unsigned char*>(nxplat::MappingView(mapping.get()))[kSize - 1], 0xAB);
  }
  child.Kill();

  EXPECT_EQ(nxplat::OpenSharedMapping("left behind"), nullptr);
  bool existed = true;
  UniqueHandle mapping(nxplat::CreateSharedMapping("left behind", kSize, &existed));
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(existed);
  const auto* bytes = static_cast<unsigned char*>(nxplat::MappingView(mapping.get()));
  EXPECT_EQ(std::count(bytes, bytes + kSize, 0), std::ptrdiff_t(kSize));
}

TEST(CrossProcess, EventLivesWhileAProcessHoldsIt) {
  Child child({"hold-event", "held by the child"});
  ASSERT_EQ(child.ReadLine(), "held");
  {
    UniqueHandle opened(nxplat::OpenNamedEvent("held by the child"));
    EXPECT_TRUE(opened);
  }
  EXPECT_NE(UniqueHandle(nxplat::OpenNamedEvent("held by the child")).get(), nullptr);
  child.Kill();
  EXPECT_EQ(nxplat::OpenNamedEvent("held by the child"), nullptr);
}

TEST(CrossProcess, EventSetInOneProcessWakesAnother) {
  const struct {
    const char* what;
    bool set;
    uint32_t ms;
    WaitResult expected;
  } cases[] = {{"set", true, kBound, WaitResult::Signalled}, {"never set", false, 50, WaitResult::TimedOut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHandle event(nxplat::CreateNamedEvent("across processes", false, false));
    ASSERT_TRUE(event);
    Child child({"wait-event", "across processes", std::to_string(c.ms)});
    ASSERT_EQ(child.ReadLine(), "ready");
    if (c.set) {
      EXPECT_TRUE(nxplat::SignalEvent(event.get()));
    }
    EXPECT_EQ(child.ReadLine(), std::to_string(uint32_t(c.expected)));
    // The child took the set: nothing is left for us.
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
  }
}

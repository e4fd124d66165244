// Named objects shared with, and left behind by, another process (the helper program
// in child/). Steps are handshakes over the child's standard input and output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "nxplatform/kernel_objects.h"
#include "thread_probe.h"

using nxplat::UniqueHandle;
using nxplat::WaitResult;

namespace {

constexpr uint32_t kBound = 20000;  // failure bound (ms) for every handshake and wait

// One helper process, talked to over its standard input and output.
class Child : public nxtest::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& args) : ChildProcess(WithProgram(args), {}, kOutput | kInput) {}
  // Killed and reaped: what it held is let go once this returns.
  void Kill() {
    ChildProcess::Kill();
    Wait();
  }

 private:
  static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all{NX_PLATFORM_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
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

// What killed holders left behind goes when asked for by the names' prefix; mappings a
// live process holds (this one or another) and other names stay.
TEST(CrossProcess, UnheldMappingsOfAPrefixAreRemoved) {
  const auto there = [](const std::string& name) {
    return std::filesystem::exists(std::filesystem::path(nxplat::NamespaceRoot()) / ("mapping-" + name));
  };
  Child killed({"hold-mapping", "user_1", "64"}), alive({"hold-mapping", "user_2", "64"}),
      otherName({"hold-mapping", "other_1", "64"});
  for (Child* child : {&killed, &alive, &otherName}) ASSERT_EQ(child->ReadLine(), "held");
  UniqueHandle mine(nxplat::CreateSharedMapping("user_3", 64));
  ASSERT_TRUE(mine);
  killed.Kill();  // and reaped
  otherName.Kill();
  EXPECT_EQ(nxplat::RemoveUnheldMappings("user_"), 1u);
  EXPECT_FALSE(there("user_1"));
  EXPECT_TRUE(there("user_2") && there("user_3") && there("other_1"));
  alive.Kill();
  EXPECT_EQ(nxplat::RemoveUnheldMappings("user_"), 1u);
  EXPECT_FALSE(there("user_2"));
  EXPECT_TRUE(there("user_3") && there("other_1"));
  EXPECT_EQ(nxplat::RemoveUnheldMappings("other_"), 1u);
  EXPECT_FALSE(there("other_1"));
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

// A forked child takes a mutex it inherited, the parent closes
// its handle, and a third process must wait for the child rather than find the name
// free and make a new mutex of it. The mapping the child inherited stays too.
TEST(CrossProcess, ForkedChildKeepsWhatItsParentCloses) {
  UniqueHandle mutex(nxplat::CreateNamedMutex("forked"));
  UniqueHandle mapping(nxplat::CreateSharedMapping("forked", 64));
  ASSERT_TRUE(mutex && mapping);
  static_cast<char*>(nxplat::MappingView(mapping.get()))[0] = 'p';
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = nxplat::WaitOn(mutex.get(), kBound) == WaitResult::Signalled ? 'h' : 'f';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(2);
    _exit(nxplat::ReleaseNamedMutex(mutex.get()) ? 0 : 3);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');
  mutex.reset();
  mapping.reset();

  Child third({"hold-mutex", "forked"});
  EXPECT_EQ(third.ReadLine(500), "") << "the child still holds it";
  bool existed = false;
  UniqueHandle again(nxplat::CreateSharedMapping("forked", 64, &existed));
  EXPECT_TRUE(existed);
  ASSERT_TRUE(again);
  EXPECT_EQ(static_cast<char*>(nxplat::MappingView(again.get()))[0], 'p');

  ASSERT_EQ(write(toChild[1], "r", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(third.ReadLine(), "held") << "released by the child";
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// Named objects shared with, and left behind by, another process (the helper program
// in child/). Steps are handshakes over the child's standard input and output.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// What cannot be removed is not counted as removed: here the root folder refuses every
// removal (immutable as root, read-only otherwise) while a killed holder's file is left.
// A process makes two mappings, one that stands for it alone (ParentOnly), forks a child
// that goes on, and is killed: the child holds the other in its own right, and nothing
// of the first, which ends with its maker (its name opens no more), though the child
// still reads its bytes.
TEST(CrossProcess, AMappingThatStandsForItsProcessEndsWithItWhateverItsChildDoes) {
  int toTest[2], toChild[2];
  ASSERT_EQ(pipe(toTest), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    UniqueHandle own(nxplat::CreateSharedMapping("stands for its maker", 64, nullptr, nxplat::OnFork::ParentOnly));
    UniqueHandle shared(nxplat::CreateSharedMapping("shared with the child", 64));
    if (!own || !shared) _exit(1);
    static_cast<char*>(nxplat::MappingView(own.get()))[0] = 'm';
    if (fork() == 0) {
      close(toChild[1]);
      char c = static_cast<char*>(nxplat::MappingView(own.get()))[0];  // 'm': the copy's
      if (write(toTest[1], &c, 1) != 1) _exit(2);
      close(toTest[1]);
      while (read(toChild[0], &c, 1) > 0) {
      }
      _exit(0);  // once the test closes its end
    }
    pause();  // until killed
  }
  close(toTest[1]);
  close(toChild[0]);
  struct Ends {
    pid_t maker;
    int fds[2];
    ~Ends() {
      kill(maker, SIGKILL);
      waitpid(maker, nullptr, 0);
      for (int fd : fds) close(fd);
    }
  } ends{maker, {toTest[0], toChild[1]}};
  char c = 0;
  ASSERT_EQ(read(toTest[0], &c, 1), 1);
  EXPECT_EQ(c, 'm');
  kill(maker, SIGKILL);
  ASSERT_EQ(waitpid(maker, nullptr, 0), maker);
  EXPECT_FALSE(UniqueHandle(nxplat::OpenSharedMapping("stands for its maker"))) << "the child keeps it";
  EXPECT_TRUE(UniqueHandle(nxplat::OpenSharedMapping("shared with the child"))) << "the child holds it";
}

TEST(CrossProcess, AnUnheldMappingThatCannotBeRemovedIsNotCounted) {
  const std::string root = nxplat::NamespaceRoot();
  {
    Child killed({"hold-mapping", "stuck_1", "64"});
    ASSERT_EQ(killed.ReadLine(), "held");
  }  // killed and reaped
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = geteuid() == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable && geteuid() == 0) {
    close(fd);
    GTEST_SKIP() << "the root's file system cannot make a folder immutable here";
  }
  if (!immutable) {
    ASSERT_EQ(fchmod(fd, 0500), 0);
  }
  const size_t removed = nxplat::RemoveUnheldMappings("stuck_");
  const bool stillThere = std::filesystem::exists(std::filesystem::path(root) / "mapping-stuck_1");
  if (immutable) {
    flags &= ~FS_IMMUTABLE_FL;
    EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  } else {
    EXPECT_EQ(fchmod(fd, 0700), 0);
  }
  close(fd);
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(nxplat::RemoveUnheldMappings("stuck_"), 1u) << "once the folder takes removals again";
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

// A client that forks, through the exports: its children never hang, whatever lock a
// thread of the parent holds at the fork; a child never harms its parent's card,
// however it ends; and a child opens the card of its own, as any process that joins it,
// while the parent streams on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/message_sink.h>

#include "BoardSupport.h"
#include "Card.h"
#include "CardTable.h"
#include "JtagCable.h"
#include "LogFile.h"
#include "Nx4400io.h"
#include "card_sim.h"
#include "child_process.h"
#include "gate.h"
#include "hardware_test_access.h"

using namespace cardtest;

// ThreadSanitizer follows no thread started after a fork of a process that runs threads
// (it ends such a child): under it a child does not open the card, which starts threads.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

namespace {

// A child still running after this long hangs: its alarm ends it (SIGALRM).
constexpr unsigned kChildBoundS = 20;

// The normal speed: a field wait gives up after a second, which the waits of a parent
// and of its child, on a machine as busy as it gets, never come near.
constexpr const char* kClockSpeed = "1";

#if defined(__SANITIZE_ADDRESS__)
// The leak check at the exit of a child made by fork cannot see the stacks of its
// parent's other threads, and takes what only they refer to for leaked. A child of these
// tests that exits leaves just before that check, once the program's own exit handlers
// have run: this handler was registered as the program started, before all of them (the
// libraries' handlers, registered as they loaded, before it, do not run then).
std::atomic<bool> g_childExits{false};
[[maybe_unused]] const int g_beforeTheLeakCheck = std::atexit([] {
  if (g_childExits) _exit(0);
});
#endif

using nxtest::Gate;

// Forks; the child runs `child` under its alarm and leaves with _exit(its result).
pid_t ForkChild(const std::function<int()>& child) {
  std::fflush(nullptr);  // the child's exit must not write what this process has yet to
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildBoundS);
    _exit(child());
  }
  return pid;
}

// The child's exit code, or minus the signal that ended it.
int Reap(pid_t pid) {
  if (pid < 0) return -1000;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1001;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string Ending(int rc) {
  if (rc == -SIGALRM) return "the child hung";
  return rc < 0 ? "the child ended with signal " + std::to_string(-rc) : "the child's result " + std::to_string(rc);
}

// A captured frame of card 0, waiting a field at a time for one.
bool ReadAFrame(int fields = 50) {
  std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / sizeof(ULONG));
  LONGLONG llStamp = 0;
  for (int i = 0; i < fields; ++i) {
    if (Corvane_Nx4kio_ReadOneVideoFrame(&llStamp, frame.data(), 0)) return true;
    Corvane_Nx4kio_WaitForFieldInterrupt(0);
  }
  return false;
}

// What a child made by fork does first with the card: counts the cards, opens card 0,
// waits for a field and closes it. 0 when every call succeeded.
int FirstCalls() {
  UINT uiCards = 0;
  if (!Corvane_Nx4kio_GetTotalCardNumber(&uiCards) || uiCards != 1) return 1;
  if (!kChildMayStartThreads) return 0;
  if (!Corvane_Nx4kio_OpenCard(0)) return 2;
  if (!Corvane_Nx4kio_WaitForFieldInterrupt(0)) return 3;
  if (!Corvane_Nx4kio_CloseCard(0)) return 4;
  return 0;
}

// This process has card 0 open through the exports and captures on it.
class Fork : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", kClockSpeed, 0);
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    ASSERT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
    ASSERT_EQ(Corvane_Nx4kio_SetVideoCaptureFrameType(NX4K_FRAME_TYPE_YUV422, 0), 1);
    ASSERT_EQ(Corvane_Nx4kio_VideoCaptureStart(0), 1);
  }
  void TearDown() override { Corvane_Nx4kio_CloseCard(0); }

  // The parent's card after its children: ten field waits, a captured frame and, when
  // asked, the close all succeed.
  static ::testing::AssertionResult ParentStreamsOn(bool close) {
    for (int i = 0; i < 10; ++i)
      if (!Corvane_Nx4kio_WaitForFieldInterrupt(0)) return ::testing::AssertionFailure() << "field wait " << i;
    if (!ReadAFrame()) return ::testing::AssertionFailure() << "no frame";
    if (close && !Corvane_Nx4kio_CloseCard(0)) return ::testing::AssertionFailure() << "the close";
    return ::testing::AssertionSuccess();
  }
};

// A thread makes and closes field events without pause while another forks again and
// again; each child counts the cards, opens card 0, waits a field and closes it.
TEST_F(Fork, ChildrenOfAThreadedClientFinishTheirFirstCalls) {
#if defined(__SANITIZE_ADDRESS__)
  // Its allocator keeps no lock across a fork: a child forked while the other thread is
  // inside it waits for ever at its first allocation of that size.
  GTEST_SKIP() << "AddressSanitizer: a child forked while another thread allocates may hang in its allocator";
#endif
  constexpr int kForks = 40;
  std::atomic<bool> stop{false};
  int made = 0;
  std::mutex madeMutex;
  std::condition_variable madeMore;
  std::thread events([&] {
    for (int i = 0; !stop.load(); ++i) {
      HANDLE hEvent = nullptr;
      const std::string name = "fork test field event " + std::to_string(i % 4);
      if (Corvane_Nx4kio_InitialFieldEvent(name.c_str(), &hEvent, 0)) {
        {
          std::lock_guard<std::mutex> lock(madeMutex);
          ++made;
        }
        madeMore.notify_all();
        Corvane_Nx4kio_CloseFieldEvent(hEvent, 0);
      }
    }
  });
  // Each fork waits until the thread has made an event since the last one: the thread is
  // at work between the forks and across them, however the machine paces the two. (The
  // bound only ends a thread that makes none.)
  const auto madeMoreThan = [&](int count) {
    std::unique_lock<std::mutex> lock(madeMutex);
    return madeMore.wait_for(lock, std::chrono::seconds(60), [&] { return made > count; });
  };
  std::vector<int> endings;
  for (int i = 0; i < kForks && madeMoreThan(i); ++i) endings.push_back(Reap(ForkChild(FirstCalls)));
  const bool overlapped = madeMoreThan(kForks);
  stop = true;
  events.join();
  EXPECT_TRUE(overlapped) << "events were made and closed meanwhile: " << made;
  EXPECT_EQ(endings.size(), size_t(kForks));
  for (size_t i = 0; i < endings.size(); ++i) EXPECT_EQ(endings[i], 0) << "child " << i << ": " << Ending(endings[i]);
  EXPECT_TRUE(ParentStreamsOn(true));
}

// A lock a thread of the process may hold at a fork; whether a fork waits for it (the
// fork handlers take it) or the child never needs it (the child starts with state of
// its own); and what a child does that needs it (its first calls on the card unless
// said).
struct HeldLock {
  const char* name;
  std::function<void(const std::function<void()>& whileHeld)> hold;
  enum Fork { Waits, GoesOn } fork;
  std::function<int()> use = FirstCalls;
};

// How long a fork that waits for a held lock is seen to wait before the lock is let go.
// A fork that should wait and ends sooner did not wait; one that ends later on a slow
// machine only makes the check weaker, never wrong.
constexpr auto kForkWaitsFor = std::chrono::milliseconds(300);

// Armed by ForkWhileHeld: the test's fork handlers, which run before the library's at
// the start of a fork and after them at its end (they were registered last), open them.
std::atomic<Gate*> g_forkBegins{nullptr};
std::atomic<Gate*> g_forkEnds{nullptr};

struct ForkWhileHeldResult {
  bool forkEndedWhileHeld = false;
  int ending = -1000;  // the child's
};

// A thread holds the lock while another forks: the fork begins with the lock held (the
// test's fork handler says so). A fork that waits for the lock is let go on once it has
// been seen not to end; the holder of a lock the fork does not wait for lets go once
// the fork has ended.
ForkWhileHeldResult ForkWhileHeld(const HeldLock& lock) {
  static const int registered = pthread_atfork(
      [] {
        if (Gate* gate = g_forkBegins.exchange(nullptr)) gate->Open();
      },
      [] {
        if (Gate* gate = g_forkEnds.exchange(nullptr)) gate->Open();
      },
      nullptr);
  ForkWhileHeldResult result;
  if (registered != 0) return result;
  Gate held, forkBegins, forkEnds, letGo;
  std::thread holder([&] {
    lock.hold([&] {
      held.Open();
      letGo.Wait();
    });
  });
  held.Wait();
  g_forkBegins = &forkBegins;
  g_forkEnds = &forkEnds;
  std::thread forker([&] { result.ending = Reap(ForkChild(lock.use)); });
  forkBegins.Wait();
  result.forkEndedWhileHeld =
      forkEnds.WaitFor(lock.fork == HeldLock::Waits ? kForkWaitsFor : std::chrono::seconds(kChildBoundS));
  letGo.Open();
  forker.join();
  holder.join();
  return result;
}

std::function<void(const std::function<void()>&)> Platform(nxplat::ProcessLock lock) {
  return [lock](const std::function<void()>& whileHeld) { nxplat::HoldProcessLockForTest(lock, whileHeld); };
}

std::function<void(const std::function<void()>&)> Driver(nxsim::ProcessLock lock) {
  return [lock](const std::function<void()>& whileHeld) { nxsim::HoldProcessLockForTest(lock, whileHeld); };
}

// Every process-wide lock of the platform, the library and the simulated driver, held
// by a thread of the parent at a fork: the fork waits for it, or goes on without it,
// as the lock's row says, and the child's calls that need it finish.
TEST_F(Fork, AChildFindsEveryProcessWideLockFree) {
  const HeldLock locks[] = {
      {"namespace", Platform(nxplat::ProcessLock::Namespace), HeldLock::Waits},
      {"handle table", Platform(nxplat::ProcessLock::Handles), HeldLock::Waits},
      {"namespace root", Platform(nxplat::ProcessLock::Root), HeldLock::Waits},
      {"refused roots", Platform(nxplat::ProcessLock::RefusedRoots), HeldLock::Waits,
       [] {
         // A root of its own that is refused: the refusal is said.
         setenv("NX4K_NAMESPACE", "/dev/null", 1);
         nxplat::ForgetNamespaceRootForTest();
         return nxplat::CreateNamedEvent("refused", false, false) == nullptr ? 0 : 1;
       }},
      {"wall clock", Platform(nxplat::ProcessLock::WallClock), HeldLock::Waits,
       [] {
         nxplat::WallTime();
         return FirstCalls();
       }},
      {"message sink", Platform(nxplat::ProcessLock::MessageSink), HeldLock::Waits,
       [] {
         nxplat::ShowMessage("a message of a child made by fork", "Nx4400io");
         return 0;
       }},
      {"log file",
       [](const std::function<void()>& whileHeld) {
         g_LogFile.LockForFork();
         whileHeld();
         g_LogFile.UnlockAfterFork();
       },
       HeldLock::Waits},
      {"JTAG cable", HoldCableForTest, HeldLock::GoesOn,
       [] {
         InitCableDriver();  // no cable driver here: it says so and fails
         return 0;
       }},
      {"card 0's open and close",
       [](const std::function<void()>& whileHeld) {
         auto life = LockCardLife(0);
         whileHeld();
       },
       HeldLock::GoesOn},
      {"a call on card 0",
       [](const std::function<void()>& whileHeld) {
         CCardRef card(0);
         whileHeld();
       },
       HeldLock::GoesOn},
      {"driver attach", Driver(nxsim::ProcessLock::Attach), HeldLock::GoesOn},
      {"driver configuration", Driver(nxsim::ProcessLock::Configuration), HeldLock::GoesOn},
      {"driver detach", Driver(nxsim::ProcessLock::Detach), HeldLock::GoesOn},
      {"driver notifications", Driver(nxsim::ProcessLock::Notifications), HeldLock::GoesOn},
      {"driver notification thread", Driver(nxsim::ProcessLock::NotificationThread), HeldLock::GoesOn},
      {"driver device handles", Driver(nxsim::ProcessLock::DeviceHandles), HeldLock::GoesOn},
  };
  for (const HeldLock& lock : locks) {
    SCOPED_TRACE(lock.name);
    const ForkWhileHeldResult result = ForkWhileHeld(lock);
    EXPECT_EQ(result.forkEndedWhileHeld, lock.fork == HeldLock::GoesOn)
        << (lock.fork == HeldLock::Waits ? "the fork did not wait for the lock" : "the fork waited for the lock");
    EXPECT_EQ(result.ending, 0) << Ending(result.ending);
  }
  EXPECT_TRUE(ParentStreamsOn(true));
}

// A child that ends, by exit, _exit or a signal, while the parent is idle and while a
// thread of the parent is inside a card call (stopped in a Set): the child ends at once
// and closes, stops and unregisters nothing of the parent's, whose field waits, frame
// reads and close succeed afterwards.
TEST_F(Fork, AChildThatEndsLeavesItsParentsCardAlone) {
  const struct {
    const char* name;
    void (*end)();
  } endings[] = {
      {"exit",
       [] {
#if defined(__SANITIZE_ADDRESS__)
         g_childExits = true;
#endif
         std::exit(0);
       }},
      {"_exit", [] { _exit(0); }},
      {"a signal", [] { raise(SIGKILL); }},
  };
  for (bool inCall : {false, true}) {
    for (const auto& how : endings) {
      SCOPED_TRACE(std::string(how.name) + (inCall ? ", a thread of the parent in a card call" : ", the parent idle"));
      Gate paused, goOn;
      std::thread caller;
      if (inCall) {
        CCardRef card(0);
        ASSERT_TRUE(card);
        HardwareTestAccess::SettingPause(*(*card).GetBoardSupport()) = [&] {
          paused.Open();
          goOn.Wait();
        };
        caller = std::thread([] { Corvane_Nx4kio_SetVideoInputContrast(100, 0); });
        paused.Wait();
      }
      const int ending = Reap(ForkChild([&] {
        how.end();
        return 99;  // not reached
      }));
      EXPECT_EQ(ending, how.end == endings[2].end ? -SIGKILL : 0) << Ending(ending);
      if (inCall) {
        goOn.Open();
        caller.join();
        CCardRef card(0);
        ASSERT_TRUE(card);
        HardwareTestAccess::SettingPause(*(*card).GetBoardSupport()) = {};
      }
      EXPECT_TRUE(ParentStreamsOn(false));
    }
  }
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
}

// A child has no card open: its calls on card 0 fail as for a card not open, until it
// opens the card itself, which joins the parent's card (no bring-up, no FPGA reload);
// then its field waits and a frame read succeed, and its close closes only what it
// opened. A thread of the parent streams before and while the child runs (it stops at
// a gate for the fork itself, which the test of a child's ending covers; the child waits
// for five of its field waits before it closes) and afterwards.
TEST_F(Fork, AChildOpensTheCardOfItsOwn) {
  if (!kChildMayStartThreads) GTEST_SKIP() << "ThreadSanitizer: a child made by fork starts no thread";
  const CardLife life = ReadCardLife();
  std::atomic<bool> stop{false}, pause{false};
  std::atomic<int> failedWaits{0};
  Gate streaming, paused, goOn;
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  std::thread stream([&] {
    std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / sizeof(ULONG));
    LONGLONG llStamp = 0;
    int sinceTheFork = -1;
    while (!stop.load()) {
      if (pause.exchange(false)) {
        paused.Open();
        goOn.Wait();
        sinceTheFork = 0;
      }
      const bool waited = Corvane_Nx4kio_WaitForFieldInterrupt(0);
      if (!waited) ++failedWaits;
      if (waited && sinceTheFork >= 0 && ++sinceTheFork == 5) {
        [[maybe_unused]] const ssize_t n = write(toChild[1], "5", 1);
      }
      if (Corvane_Nx4kio_ReadOneVideoFrame(&llStamp, frame.data(), 0)) streaming.Open();
    }
  });
  streaming.Wait();
  pause = true;
  paused.Wait();
  const pid_t child = ForkChild([&] {
    BOOL bOpened = FALSE;
    UINT uiValue = 0;
    if (Corvane_Nx4kio_CardIsOpened(&bOpened, 0) || Corvane_Nx4kio_GetFieldNumber(&uiValue, 0) ||
        Corvane_Nx4kio_GetVideoMode(&uiValue, 0) || Corvane_Nx4kio_WaitForFieldInterrupt(0) ||
        Corvane_Nx4kio_CloseCard(0))
      return 1;
    if (!Corvane_Nx4kio_OpenCard(0)) return 2;
    if (!Corvane_Nx4kio_CardIsOpened(&bOpened, 0) || !bOpened) return 3;
    for (int i = 0; i < 20; ++i)
      if (!Corvane_Nx4kio_WaitForFieldInterrupt(0)) return 4;
    if (!ReadAFrame()) return 5;
    char c = 0;
    if (read(toChild[0], &c, 1) != 1) return 6;  // the parent's five waits meanwhile
    if (!Corvane_Nx4kio_CloseCard(0)) return 7;
    return 0;
  });
  goOn.Open();
  const int ending = Reap(child);
  stop = true;
  stream.join();
  for (int fd : toChild) close(fd);
  EXPECT_EQ(ending, 0) << Ending(ending);
  EXPECT_EQ(failedWaits.load(), 0) << "the parent's field waits before and while the child ran";
  EXPECT_EQ(ReadCardLife(), life) << "the child's open brought nothing up and reloaded nothing";
  EXPECT_TRUE(ParentStreamsOn(true));
}

constexpr const char* kClientVariable = "NX_FORK_TEST_CLIENT";

nxtest::ChildProcess Client(const std::string& role, std::vector<std::string> env = {}) {
  env.push_back(std::string(kClientVariable) + "=" + role);
  return nxtest::ChildProcess::ThisProgram("ForkClient.Main", env,
                                           nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// The name of the event a client makes before it forks, which its child inherits.
constexpr const char* kInheritedEvent = "fork test inherited event";

// Counts the cards: 0 when it finds one card.
int CountsOneCard() {
  UINT uiCards = 0;
  return Corvane_Nx4kio_GetTotalCardNumber(&uiCards) && uiCards == 1 ? 0 : 1;
}

// Gates of a client's pause points (pause points take plain functions). Never destroyed:
// a child that ends through exit would otherwise wait in a gate's destructor for a
// waiter of its parent's that it does not have.
Gate& g_goIn = *new Gate;
Gate& g_inside = *new Gate;
Gate& g_forkEnded = *new Gate;
Gate& g_waits = *new Gate;

// The clients of the tests below (this program again), by role:
// - "registration": opens card 0 through the exports ("OPEN <result>"), forks a child
//   that idles until its standard input ends, says "FORKED <child's pid>" and idles too,
//   until it is killed;
// - "first-call": a fresh process whose own prepare handler lets a thread into the
//   process's first driver call and waits until that thread stands inside the set-up of
//   the simulated bus, where it stays until the fork has ended; the child counts the
//   cards: "CHILD <ending>";
// - "storm": a thread makes the process's first card count while the main thread forks
//   30 children back to back, each counting the cards: "HUNG <n> FAILED <n> CRASHED <n>";
// - "beside": makes the event kInheritedEvent ("MADE"); on "wait", a thread counts the
//   cards and stays inside the attach where it waits for the set-up another process
//   stalls ("WAITING"); on "fork" forks a child that waits on a pipe and then ends through
//   exit ("FORKED"); on "close" closes its handle of the event ("CLOSED"); on "end" lets
//   the thread and the child go on ("CHILD <ending>");
// - "stall-setup": counts the cards and stops for good inside the set-up of the
//   simulated bus ("SETTING UP");
// - "hold-guard": takes the namespace root's guard ("HOLDING") and stops (SIGSTOP);
// - "outlive": opens card 0, forks a child that ends through exit once its parent is gone,
//   closes card 0, says "LEAVING <child's pid>" and ends through exit first;
// - "together": opens card 0, forks a child, closes card 0 and says "READY <child's
//   pid>"; on "end" both end through exit at once, and each, once it let go of what it
//   held at its end, says "LET GO" and stands there until it reads a byte.
TEST(ForkClient, Main) {
  const char* variable = std::getenv(kClientVariable);
  if (!variable) GTEST_SKIP() << "a process of the fork tests";
  const std::string role = variable;
  if (role == "registration") {
    std::cout << "OPEN " << Corvane_Nx4kio_OpenCard(0) << std::endl;
    const pid_t child = fork();
    if (child == 0) {
      char c = 0;
      while (read(0, &c, 1) > 0) {
      }
      _exit(0);
    }
    std::cout << "FORKED " << child << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
  } else if (role == "first-call") {
    nxsim::SetSetUpPause([](const char* what, bool mine) {
      if (!mine || std::string(what) != "the simulated bus") return;
      g_inside.Open();
      g_forkEnded.Wait();
    });
    // Registered after the library's handlers: its prepare step runs before theirs.
    pthread_atfork(
        [] {
          g_goIn.Open();
          g_inside.Wait();
        },
        [] { g_forkEnded.Open(); }, nullptr);
    std::thread first([] {
      g_goIn.Wait();
      CountsOneCard();
    });
    const int ending = Reap(ForkChild(CountsOneCard));
    first.join();
    std::cout << "CHILD " << ending << std::endl;
  } else if (role == "storm") {
    std::thread first(CountsOneCard);
    std::vector<pid_t> children;
    for (int i = 0; i < 30; ++i) children.push_back(ForkChild(CountsOneCard));
    first.join();
    int hung = 0, failed = 0, crashed = 0;
    for (pid_t child : children) {
      const int ending = Reap(child);
      hung += ending == -SIGALRM;
      crashed += ending < 0 && ending != -SIGALRM;
      failed += ending > 0;
    }
    std::cout << "HUNG " << hung << " FAILED " << failed << " CRASHED " << crashed << std::endl;
  } else if (role == "beside") {
    nxplat::Handle event = nxplat::CreateNamedEvent(kInheritedEvent, true, false);
    std::cout << "MADE " << (event != nullptr) << std::endl;
    std::thread waiting;
    for (std::string line; std::getline(std::cin, line) && line != "fork";) {
      if (line != "wait") continue;
      // The thread stays where it waits for the other process's set-up (holding what such
      // a wait holds) until "end".
      nxsim::SetSetUpPause([](const char*, bool mine) {
        if (mine) return;
        g_waits.Open();
        g_goIn.Wait();
      });
      waiting = std::thread(CountsOneCard);
      g_waits.Wait();
      std::cout << "WAITING" << std::endl;
    }
    int toChild[2];
    if (pipe(toChild) != 0) return;
    const pid_t child = ForkChild([&] {
      char c = 0;
      if (read(toChild[0], &c, 1) != 1) return 1;
      std::exit(0);  // with the libraries' exit handlers (the test runs it without a leak check)
    });
    std::cout << "FORKED " << (child > 0) << std::endl;
    for (std::string line; std::getline(std::cin, line) && line != "close";) {
    }
    std::cout << "CLOSED " << nxplat::CloseObject(event) << std::endl;
    for (std::string line; std::getline(std::cin, line) && line != "end";) {
    }
    g_goIn.Open();
    [[maybe_unused]] const ssize_t n = write(toChild[1], "x", 1);
    std::cout << "CHILD " << Reap(child) << std::endl;
    if (waiting.joinable()) waiting.join();
  } else if (role == "stall-setup") {
    nxsim::SetSetUpPause([](const char*, bool mine) {
      if (!mine) return;
      std::cout << "SETTING UP" << std::endl;
      for (;;) pause();
    });
    CountsOneCard();
  } else if (role == "hold-guard") {
    const int guard = open((nxplat::NamespaceRoot() + "/.guard").c_str(), O_RDWR | O_CLOEXEC);
    if (guard < 0 || flock(guard, LOCK_EX) != 0) return;
    std::cout << "HOLDING" << std::endl;
    raise(SIGSTOP);
  } else if (role == "outlive" || role == "together") {
    const bool together = role == "together";
    if (together) {
      nxplat::SetEndPauseForTest([] {
        std::printf("LET GO\n");
        std::fflush(stdout);
        char c = 0;
        [[maybe_unused]] const ssize_t n = read(0, &c, 1);
      });
    }
    if (!Corvane_Nx4kio_OpenCard(0)) return;
    int fromParent[2];
    if (pipe(fromParent) != 0) return;
    const pid_t child = ForkChild([&] {
      close(fromParent[1]);
      char c = 0;
      if (together) {
        if (read(fromParent[0], &c, 1) != 1) return 1;
      } else {
        while (read(fromParent[0], &c, 1) > 0) {
        }
      }
      std::exit(0);  // at once with its parent, or once its parent is gone
      return 0;
    });
    close(fromParent[0]);
    Corvane_Nx4kio_CloseCard(0);
    if (together) {
      std::cout << "READY " << child << std::endl;
      for (std::string line; std::getline(std::cin, line) && line != "end";) {
      }
      [[maybe_unused]] const ssize_t n = write(fromParent[1], "x", 1);
    } else {
      std::cout << "LEAVING " << child << std::endl;
    }
    std::exit(0);
  }
}

// A fork waits for no other process and for no thread of its own that waits for one:
// the child ends normally, and the fork returns while the other process still holds
// what it holds.
// - A thread of the process stands inside its first driver call at the fork (inside the
//   set-up of the simulated bus, where this process's own prepare handler let it in):
//   the child's first card count waits for that set-up, which the thread finishes once
//   the fork has ended, and finds the card.
// - A thread of the process waits for the bus's set-up, which another process stalls,
//   or another process holds the namespace root's guard and is stopped: the fork
//   returns at once. The child holds the event it inherited in its own right: after the
//   parent closed its handle the event stays, and once the child ended (through exit)
//   it is gone.
TEST(ForkBesideOthers, AForkWaitsForNoOtherProcess) {
  setenv("NX4K_CLOCK_SPEED", kClockSpeed, 0);
  // A root of their own for the processes of each case, where no bus is set up yet.
  const std::filesystem::path base = nxplat::NamespaceRoot();
  const auto freshRoot = [&](const std::string& name) {
    const std::filesystem::path root = base / name;
    std::filesystem::create_directories(root);
    chmod(root.c_str(), 0700);
    return "NX4K_NAMESPACE=" + root.string();
  };
  {
    SCOPED_TRACE("a thread inside the process's first driver call");
    nxtest::ChildProcess client = Client("first-call", {freshRoot("first-call")});
    const std::string ending = client.Expect("CHILD");
    EXPECT_EQ(ending, "CHILD 0");
    if (ending.empty()) client.Kill();  // it hangs
    EXPECT_EQ(client.Wait(), 0);
  }
  for (const char* other : {"guard", "setup"}) {
    SCOPED_TRACE(std::string("another process holds or stalls the ") + other);
    const bool guard = std::string(other) == "guard";
    const std::string root = freshRoot(other);
    setenv("NX4K_NAMESPACE", root.substr(root.find('=') + 1).c_str(), 1);
    nxplat::ForgetNamespaceRootForTest();
    // The child exits with the libraries' exit handlers, without a leak check.
    const std::vector<std::string> env = {root, "ASAN_OPTIONS=detect_leaks=0"};
    // The event is made before the other process takes the guard.
    nxtest::ChildProcess client = Client("beside", env);
    ASSERT_EQ(client.Expect("MADE"), "MADE 1");
    nxtest::ChildProcess stalled = Client(guard ? "hold-guard" : "stall-setup", env);
    ASSERT_EQ(stalled.Expect(guard ? "HOLDING" : "SETTING UP"), guard ? "HOLDING" : "SETTING UP");
    if (!guard) {
      client.Send("wait");
      ASSERT_EQ(client.Expect("WAITING"), "WAITING");
    }
    // The other process (and the waiting thread) stand still until the fork is seen to
    // return: a fork that waits for them never returns, and the bound only ends the case.
    client.Send("fork");
    ASSERT_EQ(client.Expect("FORKED"), "FORKED 1") << "the fork returned while the other process stood still";
    stalled.Kill();
    stalled.Wait();
    client.Send("close");
    EXPECT_EQ(client.Expect("CLOSED"), "CLOSED 1");
    const auto eventFiles = [&] {
      size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(root.substr(root.find('=') + 1)))
        files += entry.path().filename().string().starts_with("event-");
      return files;
    };
    EXPECT_EQ(eventFiles(), 1u) << "the child holds the event its parent closed";
    client.Send("end");
    EXPECT_EQ(client.Expect("CHILD"), "CHILD 0");
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(eventFiles(), 0u) << "the child's exit let go of it";
  }
}

// A thread makes the process's first card count while the main thread forks children
// back to back: every child's count finishes and finds the card.
TEST(ForkBesideOthers, ChildrenForkedBesideAFirstCountAllCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their allocators keep no lock across a fork: a child forked while the other thread is
  // inside one waits for ever at its first allocation of that size.
  GTEST_SKIP() << "a sanitizer: a child forked while another thread allocates may hang in its allocator";
#endif
  setenv("NX4K_CLOCK_SPEED", kClockSpeed, 0);
  for (int round = 0; round < 3; ++round) {
    nxtest::ChildProcess client = Client("storm");
    EXPECT_EQ(client.Expect("HUNG"), "HUNG 0 FAILED 0 CRASHED 0") << "round " << round;
    EXPECT_EQ(client.Wait(), 0);
  }
}

// A client opens the card, forks a child and closes the card; then it ends first and the
// child ends through exit after it, or both end through exit at once. Nothing of theirs
// stays in the root: only the root's own files (its guard and members' file) and the
// card's stored memories (its EEPROM and flash images). To end at once, each stands still once it let go of what it held, until both
// did: the one that let go first is still there, with its files, when the other lets go.
TEST(ForkBesideOthers, AChildThatOutlivesItsParentLeavesNothingBehind) {
  setenv("NX4K_CLOCK_SPEED", kClockSpeed, 0);
  // The child, orphaned when its parent ends, comes to this process to be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct NoLongerSubreaper {
    ~NoLongerSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } noLonger;
  for (const std::string way : {"outlive", "together"}) {
    SCOPED_TRACE(way == "outlive" ? "the child ends after its parent" : "parent and child end at once");
    const std::filesystem::path root = std::filesystem::path(nxplat::NamespaceRoot()) / way;
    std::filesystem::create_directories(root);
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
    nxtest::ChildProcess client = Client(way, {"NX4K_NAMESPACE=" + root.string(), "ASAN_OPTIONS=detect_leaks=0"});
    pid_t child = -1;
    if (way == "outlive") {
      const std::string leaving = client.Expect("LEAVING");
      ASSERT_GT(leaving.size(), 8u);
      child = pid_t(std::stol(leaving.substr(8)));
    } else {
      const std::string ready = client.Expect("READY");
      ASSERT_GT(ready.size(), 6u);
      child = pid_t(std::stol(ready.substr(6)));
      client.Send("end");
      EXPECT_EQ(client.Expect("LET GO"), "LET GO");
      EXPECT_EQ(client.Expect("LET GO"), "LET GO") << "both let go";
      client.Send("xx");  // a byte each (and a newline nobody reads)
    }
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(Reap(child), 0);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      const bool own = name == ".guard" || name == ".members";  // the root's own files
      if (!own && !name.starts_with("eeprom-card") && !name.starts_with("epcs")) left.insert(name);
    }
    EXPECT_EQ(left, std::set<std::string>{}) << "what parent and child held went with the last of them";
  }
}

// A client with card 0 open forks a child and is killed; its child goes on. The child
// keeps nothing of the client's registration, so the client no longer counts: the next
// open finds nobody else holding the card and brings it up again.
TEST(ForkRegistration, AClientKilledWhileItsChildLivesNoLongerCounts) {
  setenv("NX4K_CLOCK_SPEED", kClockSpeed, 0);
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  nxtest::ChildProcess client = Client("registration");
  ASSERT_EQ(client.Expect("OPEN"), "OPEN 1");
  const std::string forked = client.Expect("FORKED");
  ASSERT_GT(forked.size(), 7u);
  const pid_t child = pid_t(std::stol(forked.substr(7)));
  const CardLife life = ReadCardLife();
  client.Kill();
  client.Wait();
  EXPECT_EQ(kill(child, 0), 0) << "the client's child goes on";
  EXPECT_EQ(Corvane_Nx4kio_OpenCard(0), 1);
  EXPECT_EQ(ReadCardLife(), (CardLife{life.bringUps + 1, life.shutdowns, life.reloads + 1}))
      << "the killed client still counted: no bring-up";
  EXPECT_EQ(Corvane_Nx4kio_CloseCard(0), 1);
  kill(child, SIGKILL);
}

}  // namespace

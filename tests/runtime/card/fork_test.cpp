// A client that forks, through the exports: its children never hang, whatever lock a
// thread of the parent holds at the fork; a child never harms its parent's card,
// however it ends; and a child opens the card of its own, as any process that joins it,
// while the parent streams on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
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
#include "hardware_test_access.h"

using namespace cardtest;

namespace {

// A child still running after this long hangs: its alarm ends it (SIGALRM).
constexpr unsigned kChildBoundS = 20;

// Opened once by one thread, waited for by another.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Forks; the child runs `child` under its alarm and leaves with _exit(its result).
pid_t ForkChild(const std::function<int()>& child) {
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
  if (!Corvane_Nx4kio_OpenCard(0)) return 2;
  if (!Corvane_Nx4kio_WaitForFieldInterrupt(0)) return 3;
  if (!Corvane_Nx4kio_CloseCard(0)) return 4;
  return 0;
}

// This process has card 0 open through the exports and captures on it.
class Fork : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", "20", 0);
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
  constexpr int kForks = 40;
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread events([&] {
    for (int i = 0; !stop.load(); ++i) {
      HANDLE hEvent = nullptr;
      const std::string name = "fork test field event " + std::to_string(i % 4);
      if (Corvane_Nx4kio_InitialFieldEvent(name.c_str(), &hEvent, 0)) {
        ++made;
        Corvane_Nx4kio_CloseFieldEvent(hEvent, 0);
      }
    }
  });
  std::vector<int> endings;
  for (int i = 0; i < kForks; ++i) endings.push_back(Reap(ForkChild(FirstCalls)));
  stop = true;
  events.join();
  EXPECT_GT(made.load(), kForks) << "events were made and closed meanwhile";
  for (size_t i = 0; i < endings.size(); ++i) EXPECT_EQ(endings[i], 0) << "child " << i << ": " << Ending(endings[i]);
  EXPECT_TRUE(ParentStreamsOn(true));
}

// A lock a thread of the process may hold at a fork, and what a child does that needs
// it (its first calls on the card unless said).
struct HeldLock {
  const char* name;
  std::function<void(const std::function<void()>& whileHeld)> hold;
  std::function<int()> use = FirstCalls;
};

// Armed by ForkWhileHeld: the test's fork handler, which runs before the library's
// (it was registered last), opens it as a fork begins.
std::atomic<Gate*> g_forkBegins{nullptr};

// A thread holds the lock while another forks: the fork begins with the lock held (the
// test's fork handler says so), and only then is the holder let go. A lock that the
// library's fork handlers take is waited for by the fork; any other the child must not
// need. The child's ending.
int ForkWhileHeld(const HeldLock& lock) {
  static const int registered = pthread_atfork(
      [] {
        if (Gate* gate = g_forkBegins.exchange(nullptr)) gate->Open();
      },
      nullptr, nullptr);
  if (registered != 0) return -1002;
  Gate held, forkBegins, letGo;
  std::thread holder([&] {
    lock.hold([&] {
      held.Open();
      letGo.Wait();
    });
  });
  held.Wait();
  g_forkBegins = &forkBegins;
  int ending = -1000;
  std::thread forker([&] { ending = Reap(ForkChild(lock.use)); });
  forkBegins.Wait();
  letGo.Open();
  forker.join();
  holder.join();
  return ending;
}

std::function<void(const std::function<void()>&)> Platform(nxplat::ProcessLock lock) {
  return [lock](const std::function<void()>& whileHeld) { nxplat::HoldProcessLockForTest(lock, whileHeld); };
}

std::function<void(const std::function<void()>&)> Driver(nxsim::ProcessLock lock) {
  return [lock](const std::function<void()>& whileHeld) { nxsim::HoldProcessLockForTest(lock, whileHeld); };
}

// Every process-wide lock of the platform, the library and the simulated driver, held
// by a thread of the parent at a fork: the child's calls that need it finish.
TEST_F(Fork, AChildFindsEveryProcessWideLockFree) {
  const HeldLock locks[] = {
      {"namespace", Platform(nxplat::ProcessLock::Namespace)},
      {"handle table", Platform(nxplat::ProcessLock::Handles)},
      {"namespace root", Platform(nxplat::ProcessLock::Root)},
      {"refused roots", Platform(nxplat::ProcessLock::RefusedRoots),
       [] {
         // A root of its own that is refused: the refusal is said.
         setenv("NX4K_NAMESPACE", "/dev/null", 1);
         nxplat::ForgetNamespaceRootForTest();
         return nxplat::CreateNamedEvent("refused", false, false) == nullptr ? 0 : 1;
       }},
      {"wall clock", Platform(nxplat::ProcessLock::WallClock),
       [] {
         nxplat::WallTime();
         return FirstCalls();
       }},
      {"message sink", Platform(nxplat::ProcessLock::MessageSink),
       [] {
         nxplat::ShowMessage("a message of a child made by fork", "Nx4400io");
         return 0;
       }},
      {"log file",
       [](const std::function<void()>& whileHeld) {
         g_LogFile.LockForFork();
         whileHeld();
         g_LogFile.UnlockAfterFork();
       }},
      {"JTAG cable", HoldCableForTest,
       [] {
         InitCableDriver();  // no cable driver here: it says so and fails
         return 0;
       }},
      {"card 0's open and close",
       [](const std::function<void()>& whileHeld) {
         auto life = LockCardLife(0);
         whileHeld();
       }},
      {"a call on card 0",
       [](const std::function<void()>& whileHeld) {
         CCardRef card(0);
         whileHeld();
       }},
      {"driver attach", Driver(nxsim::ProcessLock::Attach)},
      {"driver configuration", Driver(nxsim::ProcessLock::Configuration)},
      {"driver detach", Driver(nxsim::ProcessLock::Detach)},
      {"driver notifications", Driver(nxsim::ProcessLock::Notifications)},
      {"driver notification thread", Driver(nxsim::ProcessLock::NotificationThread)},
      {"driver device handles", Driver(nxsim::ProcessLock::DeviceHandles)},
  };
  for (const HeldLock& lock : locks) {
    SCOPED_TRACE(lock.name);
    const int ending = ForkWhileHeld(lock);
    EXPECT_EQ(ending, 0) << Ending(ending);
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
      {"exit", [] { std::exit(0); }},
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
        return 1;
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
// opened. The parent streams meanwhile and afterwards.
TEST_F(Fork, AChildOpensTheCardOfItsOwn) {
  const CardLife life = ReadCardLife();
  std::atomic<bool> stop{false};
  std::atomic<int> waits{0}, failedWaits{0};
  std::thread stream([&] {
    std::vector<ULONG> frame(NX4K_VIDEO_FRAME_BYTES_YUV422 / sizeof(ULONG));
    LONGLONG llStamp = 0;
    while (!stop.load()) {
      ++(Corvane_Nx4kio_WaitForFieldInterrupt(0) ? waits : failedWaits);
      Corvane_Nx4kio_ReadOneVideoFrame(&llStamp, frame.data(), 0);
    }
  });
  const int ending = Reap(ForkChild([] {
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
    if (!Corvane_Nx4kio_CloseCard(0)) return 6;
    return 0;
  }));
  stop = true;
  stream.join();
  EXPECT_EQ(ending, 0) << Ending(ending);
  EXPECT_GT(waits.load(), 0);
  EXPECT_EQ(failedWaits.load(), 0) << "the parent's field waits while the child ran";
  EXPECT_EQ(ReadCardLife(), life) << "the child's open brought nothing up and reloaded nothing";
  EXPECT_TRUE(ParentStreamsOn(true));
}

}  // namespace

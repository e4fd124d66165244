// The handle table made while the process forks: the table is made at its first use,
// and a fork made meanwhile by another thread neither waits for the making nor leaves
// the child a table that never gets made.
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"
#include "gate.h"
#include "nxplatform/kernel_objects.h"

using nxplat::UniqueHandle;
using nxplat::WaitResult;

namespace {

// Failure bound of the process the test starts; never reached when the code is right.
constexpr unsigned kBoundS = 20;

// Set in the process the test starts, which does the work.
constexpr char kRoleVariable[] = "NX_TABLE_MAKER";

using nxtest::Gate;

// The pause point: the table's key is drawn from getrandom, which this program defines
// (an executable's definition comes before libc's for the platform library's call). The
// first call of the armed thread opens `inside` and stands there until `goOn` opens.
thread_local bool t_pauseInGetrandom = false;
Gate* g_inside = nullptr;
Gate* g_goOn = nullptr;

}  // namespace

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (t_pauseInGetrandom) {
    t_pauseInGetrandom = false;
    g_inside->Open();
    g_goOn->WaitFor(std::chrono::seconds(2 * kBoundS));
  }
  return syscall(SYS_getrandom, buffer, length, flags);
}

// A thread makes the first named object of the process, and stands inside the table's
// making (its first use) while the main thread forks: the fork ends (its prepare step,
// which makes the table when there is none, does not wait for the other making), the
// child makes and closes an object of its own, and once let go the thread's object
// works in the parent (of two tables made at once, one is kept).
TEST(HandleTable, AForkWhileAnotherThreadMakesItEndsAndBothSidesUseIt) {
  if (!std::getenv(kRoleVariable)) {
    // This program again, in which nothing has used the table yet; its output is the
    // test's.
    nxtest::ChildProcess maker = nxtest::ChildProcess::ThisProgram(
        "HandleTable.AForkWhileAnotherThreadMakesItEndsAndBothSidesUseIt", {std::string(kRoleVariable) + "=1"}, 0);
    const int ending = maker.Wait();
    EXPECT_EQ(ending, 0) << (ending == -SIGALRM ? "hung (a fork waited for the table's making)" : "failed");
    return;
  }
  alarm(kBoundS);
  Gate inside, goOn;
  g_inside = &inside;
  g_goOn = &goOn;
  UniqueHandle first;
  std::thread thread([&] {
    t_pauseInGetrandom = true;
    first.reset(nxplat::CreateNamedMutex("made as the process forks"));
  });
  if (!inside.WaitFor(std::chrono::seconds(kBoundS))) {
    thread.join();
    FAIL() << "the table was made without this program's getrandom, or before this test";
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kBoundS);  // not inherited
    UniqueHandle own(nxplat::CreateNamedEvent("the child's own", true, true));
    const bool works = own && nxplat::WaitOn(own.get(), 0) == WaitResult::Signalled;
    _exit(works && nxplat::CloseObject(own.release()) ? 0 : 1);
  }
  goOn.Open();
  thread.join();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
  ASSERT_TRUE(first);
  EXPECT_EQ(nxplat::WaitOn(first.get(), 0), WaitResult::Signalled);
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(first.get()));
}

// Named and unnamed mutexes, events and mappings within one process, the handle
// checks, the namespace's file names and the C interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "nxplatform/clock.h"
#include "nxplatform/kernel_objects.h"
#include "nxplatform/nxplatform.h"
#include "scoped_setting.h"
#include "thread_probe.h"

namespace fs = std::filesystem;
using nxplat::Handle;
using nxplat::UniqueHandle;
using nxplat::WaitResult;
using nxtest::Eventually;
using nxtest::SleepsInKernel;

namespace {

// Failure bound for waits that must succeed; never reached when the code is right.
constexpr uint32_t kBound = 20000;

// A thread blocked in WaitOn, and what it got.
class Waiter {
 public:
  Waiter(Handle h, uint32_t ms, std::function<void(WaitResult)> after = {})
      : m_thread([this, h, ms, after] {
          m_tid = gettid();
          const WaitResult r = nxplat::WaitOn(h, ms);
          if (after) after(r);
          m_result = r;
          m_done = true;
        }) {}
  ~Waiter() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Blocked() {
    return Eventually([&] { return m_tid.load() != 0; }) && SleepsInKernel(m_tid);
  }
  bool done() const { return m_done; }
  WaitResult Join() {
    m_thread.join();
    return m_result;
  }

 private:
  std::atomic<pid_t> m_tid{0};
  std::atomic<bool> m_done{false};
  std::atomic<WaitResult> m_result{WaitResult::Failed};
  std::thread m_thread;
};

template <class F>
void OnOtherThread(F f) {
  std::thread(f).join();
}

// Points NX4K_NAMESPACE elsewhere for one test: the process takes its root afresh as the
// scope begins and again once it ends.
struct ScopedNamespace : nxtest::ScopedSetting {
  explicit ScopedNamespace(const std::string& root) : ScopedSetting("NX4K_NAMESPACE", root) {
    nxplat::ForgetNamespaceRootForTest();
  }
  ~ScopedNamespace() { nxplat::ForgetNamespaceRootForTest(); }  // taken at the next use, once the setting is back
};

// What a folder holds, every entry below it by its path (links not followed).
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.insert(entry.path().string());
  return entries;
}

constexpr char kForeignFolderVariable[] = "NX_FOREIGN_FOLDER";
constexpr char kForkAtLimitVariable[] = "NX_FORK_AT_LIMIT";

// Makes a folder as user 65534, in a process of its own (this program again, started
// without fork: a fork here would wait for the named objects' locks, which the caller
// may hold). The folder's parent must let anyone write.
void MakeFolderAsAnotherUser(const fs::path& folder) {
  nxtest::ChildProcess child = nxtest::ChildProcess::ThisProgram(
      "NamespaceChild.MakesAFolderAsAnotherUser", {std::string(kForeignFolderVariable) + "=" + folder.string()});
  EXPECT_EQ(child.Expect("MADE"), "MADE 0");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Handles

TEST(Handles, ValuesThatAreNotOpenHandlesFailHarmlessly) {
  UniqueHandle event(nxplat::CreateNamedEvent("", true, false));
  ASSERT_TRUE(event);
  const Handle closed = nxplat::CreateNamedEvent("", true, true);
  ASSERT_TRUE(nxplat::CloseObject(closed));
  // The closed handle's slot is taken again by a new object: the old value must not
  // reach it.
  UniqueHandle reuser(nxplat::CreateNamedEvent("", true, false));
  ASSERT_TRUE(reuser);
  ASSERT_NE(reuser.get(), closed);

  int local = 0;
  const struct {
    const char* what;
    Handle handle;
  } cases[] = {
      {"null", nullptr},
      {"closed", closed},
      {"small integer", reinterpret_cast<Handle>(uintptr_t(4))},
      {"all ones", reinterpret_cast<Handle>(~uintptr_t(0))},
      {"pointer to our data", &local},
      {"garbage", reinterpret_cast<Handle>(uintptr_t(0xdeadbeefcafef00dull))},
      {"live handle of another generation", reinterpret_cast<Handle>(uintptr_t(reuser.get()) ^ (uintptr_t(1) << 24))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nxplat::WaitOn(c.handle, 0), WaitResult::Failed);
    EXPECT_FALSE(nxplat::SignalEvent(c.handle));
    EXPECT_FALSE(nxplat::ClearEvent(c.handle));
    EXPECT_FALSE(nxplat::ReleaseNamedMutex(c.handle));
    EXPECT_EQ(nxplat::MappingView(c.handle), nullptr);
    EXPECT_EQ(nxplat::MappingSize(c.handle), 0u);
    EXPECT_FALSE(nxplat::CloseObject(c.handle));
  }
  EXPECT_EQ(nxplat::WaitOn(reuser.get(), 0), WaitResult::TimedOut) << "a stale handle set the new object";
  EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
}

TEST(Handles, OperationsOfAnotherKindFail) {
  UniqueHandle event(nxplat::CreateNamedEvent("kinds", false, true));
  UniqueHandle mutex(nxplat::CreateNamedMutex("kinds"));
  UniqueHandle mapping(nxplat::CreateSharedMapping("kinds", 64));
  ASSERT_TRUE(event && mutex && mapping);

  EXPECT_FALSE(nxplat::ReleaseNamedMutex(event.get()));
  EXPECT_EQ(nxplat::MappingView(event.get()), nullptr);
  EXPECT_FALSE(nxplat::SignalEvent(mutex.get()));
  EXPECT_FALSE(nxplat::ClearEvent(mutex.get()));
  EXPECT_EQ(nxplat::MappingSize(mutex.get()), 0u);
  EXPECT_EQ(nxplat::WaitOn(mapping.get(), 0), WaitResult::Failed);
  EXPECT_FALSE(nxplat::SignalEvent(mapping.get()));
  EXPECT_FALSE(nxplat::ReleaseNamedMutex(mapping.get()));

  // Nothing of it touched the objects.
  EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::Signalled);
  OnOtherThread([&] {
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  });
}

TEST(Handles, ClosingWhileAnotherThreadWaitsIsSafe) {
  {
    SCOPED_TRACE("named event, set through a second handle");
    UniqueHandle event(nxplat::CreateNamedEvent("close while waiting", false, false));
    UniqueHandle second(nxplat::OpenNamedEvent("close while waiting"));
    ASSERT_TRUE(event && second);
    Waiter waiter(event.get(), kBound);
    ASSERT_TRUE(waiter.Blocked());
    EXPECT_TRUE(nxplat::CloseObject(event.release()));
    EXPECT_TRUE(nxplat::SignalEvent(second.get()));
    EXPECT_EQ(waiter.Join(), WaitResult::Signalled);
  }
  {
    SCOPED_TRACE("unnamed event, nobody left to set it");
    Handle event = nxplat::CreateNamedEvent("", true, false);
    Waiter waiter(event, 200);
    ASSERT_TRUE(waiter.Blocked());
    EXPECT_TRUE(nxplat::CloseObject(event));
    EXPECT_EQ(waiter.Join(), WaitResult::TimedOut);
  }
  {
    SCOPED_TRACE("named mutex, released through a second handle");
    Handle mutex = nxplat::CreateNamedMutex("close while waiting", true);
    UniqueHandle second(nxplat::OpenNamedMutex("close while waiting"));
    ASSERT_TRUE(mutex && second);
    Waiter waiter(mutex, kBound, [&](WaitResult r) {
      if (r == WaitResult::Signalled) {
        EXPECT_TRUE(nxplat::ReleaseNamedMutex(second.get()));
      }
    });
    ASSERT_TRUE(waiter.Blocked());
    EXPECT_TRUE(nxplat::CloseObject(mutex));
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(second.get()));
    EXPECT_EQ(waiter.Join(), WaitResult::Signalled);
  }
}

TEST(Handles, ConcurrentUseFromManyThreads) {
  UniqueHandle shared(nxplat::CreateNamedMutex("many threads"));
  std::atomic<Handle> stale{nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        UniqueHandle event(nxplat::CreateNamedEvent("", false, false));
        UniqueHandle named(nxplat::OpenNamedMutex("many threads"));
        ASSERT_TRUE(event && named);
        EXPECT_TRUE(nxplat::SignalEvent(event.get()));
        EXPECT_EQ(nxplat::WaitOn(event.get(), kBound), WaitResult::Signalled);
        EXPECT_EQ(nxplat::WaitOn(named.get(), kBound), WaitResult::Signalled);
        EXPECT_TRUE(nxplat::ReleaseNamedMutex(named.get()));
        // Closed handles, ours or another thread's, whose slots others reuse meanwhile.
        const Handle closed = event.release();
        EXPECT_TRUE(nxplat::CloseObject(closed));
        EXPECT_EQ(nxplat::WaitOn(stale.exchange(closed), 0), WaitResult::Failed);
      }
    });
  }
  for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------------
// Mutexes

TEST(NamedMutex, ReentrantAndOnlyItsOwnerReleasesIt) {
  UniqueHandle mutex(nxplat::CreateNamedMutex("owner"));
  UniqueHandle second(nxplat::OpenNamedMutex("owner"));
  ASSERT_TRUE(mutex && second);
  ASSERT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
  ASSERT_EQ(nxplat::WaitOn(second.get(), kBound), WaitResult::Signalled);  // same mutex, again

  OnOtherThread([&] {
    EXPECT_FALSE(nxplat::ReleaseNamedMutex(mutex.get()));
    EXPECT_EQ(nxplat::WaitOn(second.get(), 0), WaitResult::TimedOut);
  });
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  OnOtherThread([&] { EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::TimedOut); });
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(second.get()));
  EXPECT_FALSE(nxplat::ReleaseNamedMutex(mutex.get())) << "released more often than taken";
  OnOtherThread([&] {
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  });
}

TEST(NamedMutex, InitialOwnerTakesANewMutexOnly) {
  bool existed = true;
  UniqueHandle mutex(nxplat::CreateNamedMutex("initial", true, &existed));
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(existed);
  OnOtherThread([&] {
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::TimedOut);
    // A create of an existing name does not take it (it is held by the first thread).
    bool again = false;
    UniqueHandle other(nxplat::CreateNamedMutex("initial", true, &again));
    EXPECT_TRUE(again);
    EXPECT_FALSE(nxplat::ReleaseNamedMutex(other.get()));
  });
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
  EXPECT_FALSE(nxplat::ReleaseNamedMutex(mutex.get()));

  UniqueHandle unnamed(nxplat::CreateNamedMutex("", true));
  OnOtherThread([&] { EXPECT_EQ(nxplat::WaitOn(unnamed.get(), 0), WaitResult::TimedOut); });
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(unnamed.get()));
}

TEST(NamedMutex, ThreadThatExitsHoldingItAbandonsIt) {
  for (const char* name : {"abandoned by a thread", ""}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    UniqueHandle mutex(nxplat::CreateNamedMutex(name));
    ASSERT_TRUE(mutex);
    OnOtherThread([&] {
      ASSERT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
      ASSERT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
    });
    EXPECT_EQ(nxplat::WaitOn(mutex.get(), kBound), WaitResult::Abandoned);
    // Ours now, taken once (the dead owner's two holds are gone).
    OnOtherThread([&] { EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::TimedOut); });
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
    EXPECT_FALSE(nxplat::ReleaseNamedMutex(mutex.get()));
    OnOtherThread([&] {
      EXPECT_EQ(nxplat::WaitOn(mutex.get(), 0), WaitResult::Signalled);
      EXPECT_TRUE(nxplat::ReleaseNamedMutex(mutex.get()));
    });
  }
}

TEST(NamedMutex, HeldMutexOutlivesItsLastHandle) {
  // A held mutex sits on its owner thread's robust list, which links through the
  // mutexes' own memory: closing the last handle must not unmap it under the list.
  Handle first = nxplat::CreateNamedMutex("held past its handle", true);
  UniqueHandle other(nxplat::CreateNamedMutex("taken after it", true));
  ASSERT_TRUE(first && other);
  EXPECT_TRUE(nxplat::CloseObject(first));
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(other.get()));  // unlinks its list neighbour

  // Still ours, and still there for a new handle to release.
  UniqueHandle again(nxplat::OpenNamedMutex("held past its handle"));
  ASSERT_TRUE(again);
  OnOtherThread([&] { EXPECT_EQ(nxplat::WaitOn(again.get(), 0), WaitResult::TimedOut); });
  EXPECT_TRUE(nxplat::ReleaseNamedMutex(again.get()));
  OnOtherThread([&] {
    EXPECT_EQ(nxplat::WaitOn(again.get(), 0), WaitResult::Signalled);
    EXPECT_TRUE(nxplat::ReleaseNamedMutex(again.get()));
  });
}

// ---------------------------------------------------------------------------------
// Timed waits

TEST(Waits, TimedWaitsTimeOutAfterTheirTime) {
  UniqueHandle held(nxplat::CreateNamedMutex("held elsewhere"));
  UniqueHandle stop(nxplat::CreateNamedEvent("", true, false));
  std::atomic<bool> taken{false};
  std::thread holder([&] {
    taken = nxplat::WaitOn(held.get(), 0) == WaitResult::Signalled;
    nxplat::WaitOn(stop.get(), kBound);
    nxplat::ReleaseNamedMutex(held.get());
  });
  ASSERT_TRUE(Eventually([&] { return taken.load(); }));
  UniqueHandle autoReset(nxplat::CreateNamedEvent("timed auto", false, false));
  UniqueHandle manualReset(nxplat::CreateNamedEvent("", true, false));

  const struct {
    const char* what;
    Handle handle;
  } objects[] = {{"mutex held by another thread", held.get()},
                 {"auto-reset event", autoReset.get()},
                 {"manual-reset event", manualReset.get()}};
  for (const auto& o : objects) {
    for (uint32_t ms : {0u, 30u}) {
      SCOPED_TRACE(std::string(o.what) + ", " + std::to_string(ms) + " ms");
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(nxplat::WaitOn(o.handle, ms), WaitResult::TimedOut);
      EXPECT_GE(std::chrono::steady_clock::now() - start, nxplat::RealDuration(ms));
    }
  }
  nxplat::SignalEvent(stop.get());
  holder.join();
}

// ---------------------------------------------------------------------------------
// Events

TEST(Event, AutoResetSetLatchesOnceForOneWait) {
  for (const char* name : {"auto latch", ""}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    UniqueHandle event(nxplat::CreateNamedEvent(name, false, false));
    ASSERT_TRUE(event);
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
    EXPECT_TRUE(nxplat::SignalEvent(event.get()));
    EXPECT_TRUE(nxplat::SignalEvent(event.get()));  // two sets before a wait count once
    EXPECT_EQ(nxplat::WaitOn(event.get(), kBound), WaitResult::Signalled);
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
    EXPECT_TRUE(nxplat::SignalEvent(event.get()));
    EXPECT_TRUE(nxplat::ClearEvent(event.get()));
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
  }
  UniqueHandle initiallySet(nxplat::CreateNamedEvent("", false, true));
  EXPECT_EQ(nxplat::WaitOn(initiallySet.get(), 0), WaitResult::Signalled);
  EXPECT_EQ(nxplat::WaitOn(initiallySet.get(), 0), WaitResult::TimedOut);
}

TEST(Event, AutoResetSetReleasesOneOfSeveralWaiters) {
  for (const char* name : {"auto waiters", ""}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    UniqueHandle event(nxplat::CreateNamedEvent(name, false, false));
    ASSERT_TRUE(event);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Waiter>(event.get(), kBound));
    for (auto& w : waiters) ASSERT_TRUE(w->Blocked());
    auto released = [&] {
      int n = 0;
      for (auto& w : waiters) n += w->done() ? 1 : 0;
      return n;
    };
    for (int set = 1; set <= 3; ++set) {
      EXPECT_TRUE(nxplat::SignalEvent(event.get()));
      ASSERT_TRUE(Eventually([&] { return released() >= set; }));
      EXPECT_EQ(released(), set) << "one set released several waiters";
    }
    for (auto& w : waiters) EXPECT_EQ(w->Join(), WaitResult::Signalled);
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
  }
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  for (const char* name : {"manual waiters", ""}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    UniqueHandle event(nxplat::CreateNamedEvent(name, true, false));
    ASSERT_TRUE(event);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Waiter>(event.get(), kBound));
    for (auto& w : waiters) ASSERT_TRUE(w->Blocked());
    // Cleared straight away: the set still released everyone that was waiting.
    EXPECT_TRUE(nxplat::SignalEvent(event.get()));
    EXPECT_TRUE(nxplat::ClearEvent(event.get()));
    for (auto& w : waiters) EXPECT_EQ(w->Join(), WaitResult::Signalled);

    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
    EXPECT_TRUE(nxplat::SignalEvent(event.get()));
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::Signalled);
    EXPECT_EQ(nxplat::WaitOn(event.get(), kBound), WaitResult::Signalled);
    EXPECT_TRUE(nxplat::ClearEvent(event.get()));
    EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::TimedOut);
  }
}

// A set skips the wake when nobody sleeps: a waiter going to sleep just as the set
// comes must still be woken. Two threads hand a token back and forth many times.
TEST(Event, SetsRacingASleepingWaiterAreNeverLost) {
  for (const char* name : {"ping", ""}) {
    SCOPED_TRACE(*name ? "named" : "unnamed");
    for (const bool manual : {false, true}) {
      SCOPED_TRACE(manual ? "manual reset" : "auto reset");
      UniqueHandle ping(nxplat::CreateNamedEvent(name, manual, false));
      UniqueHandle pong(nxplat::CreateNamedEvent(*name ? "pong" : "", manual, false));
      ASSERT_TRUE(ping && pong);
      constexpr int kRounds = 5000;
      std::atomic<int> lost{0};
      std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
          if (nxplat::WaitOn(ping.get(), kBound) != WaitResult::Signalled) ++lost;
          if (manual) nxplat::ClearEvent(ping.get());
          nxplat::SignalEvent(pong.get());
        }
      });
      for (int i = 0; i < kRounds; ++i) {
        nxplat::SignalEvent(ping.get());
        if (nxplat::WaitOn(pong.get(), kBound) != WaitResult::Signalled) ++lost;
        if (manual) nxplat::ClearEvent(pong.get());
      }
      other.join();
      EXPECT_EQ(lost.load(), 0);
    }
  }
}

// ---------------------------------------------------------------------------------
// Waits on several events

// The first set event is taken; the others keep their sets for the next wait.
TEST(WaitOnAny, TakesTheFirstSetEventAndLeavesTheOthers) {
  UniqueHandle autoNamed(nxplat::CreateNamedEvent("any auto", false, false));
  UniqueHandle autoPrivate(nxplat::CreateNamedEvent("", false, false));
  UniqueHandle manual(nxplat::CreateNamedEvent("", true, false));
  ASSERT_TRUE(autoNamed && autoPrivate && manual);
  const Handle events[] = {autoPrivate.get(), autoNamed.get(), manual.get()};
  size_t which = 99;
  EXPECT_EQ(nxplat::WaitOnAny(events, 3, 0, &which), WaitResult::TimedOut);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nxplat::WaitOnAny(events, 3, 30, &which), WaitResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, nxplat::RealDuration(30));

  nxplat::SignalEvent(autoNamed.get());
  nxplat::SignalEvent(manual.get());
  EXPECT_EQ(nxplat::WaitOnAny(events, 3, kBound, &which), WaitResult::Signalled);
  EXPECT_EQ(which, 1u);
  EXPECT_EQ(nxplat::WaitOn(autoNamed.get(), 0), WaitResult::TimedOut) << "the taken set is consumed";
  EXPECT_EQ(nxplat::WaitOnAny(events, 3, kBound, &which), WaitResult::Signalled);
  EXPECT_EQ(which, 2u);
  EXPECT_EQ(nxplat::WaitOn(manual.get(), 0), WaitResult::Signalled) << "a manual-reset event stays set";

  nxplat::ClearEvent(manual.get());
  nxplat::SignalEvent(autoPrivate.get());
  nxplat::SignalEvent(autoNamed.get());
  EXPECT_EQ(nxplat::WaitOnAny(events, 3, kBound, &which), WaitResult::Signalled);
  EXPECT_EQ(which, 0u);
  EXPECT_EQ(nxplat::WaitOn(autoNamed.get(), 0), WaitResult::Signalled) << "an event not taken keeps its set";
}

TEST(WaitOnAny, RefusesWhatIsNotAListOfOpenEvents) {
  UniqueHandle event(nxplat::CreateNamedEvent("", false, true));
  UniqueHandle mutex(nxplat::CreateNamedMutex("any mutex"));
  Handle closed = nxplat::CreateNamedEvent("", false, true);
  nxplat::CloseObject(closed);
  const Handle withMutex[] = {event.get(), mutex.get()};
  const Handle withClosed[] = {event.get(), closed};
  EXPECT_EQ(nxplat::WaitOnAny(withMutex, 2, 0), WaitResult::Failed);
  EXPECT_EQ(nxplat::WaitOnAny(withClosed, 2, 0), WaitResult::Failed);
  EXPECT_EQ(nxplat::WaitOnAny(withMutex, 0, 0), WaitResult::Failed);
  EXPECT_EQ(nxplat::WaitOnAny(nullptr, 1, 0), WaitResult::Failed);
  std::vector<Handle> many(nxplat::kMaxWaitObjects + 1, event.get());
  EXPECT_EQ(nxplat::WaitOnAny(many.data(), many.size(), 0), WaitResult::Failed);
  EXPECT_EQ(nxplat::WaitOn(event.get(), 0), WaitResult::Signalled) << "a refused wait takes nothing";
}

// A thread asleep on a named and a private event wakes for a set of either, and sets
// racing its sleep are never lost.
TEST(WaitOnAny, SleeperWakesForEitherEvent) {
  UniqueHandle shared(nxplat::CreateNamedEvent("any shared", false, false));
  UniqueHandle own(nxplat::CreateNamedEvent("", false, false));
  UniqueHandle pong(nxplat::CreateNamedEvent("", false, false));
  ASSERT_TRUE(shared && own && pong);
  const Handle events[] = {own.get(), shared.get()};
  for (const size_t setIndex : {size_t(1), size_t(0)}) {
    SCOPED_TRACE(setIndex);
    std::atomic<pid_t> tid{0};
    std::atomic<size_t> which{99};
    std::thread sleeper([&] {
      tid = gettid();
      size_t w = 99;
      if (nxplat::WaitOnAny(events, 2, kBound, &w) == WaitResult::Signalled) which = w;
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }) && SleepsInKernel(tid));
    nxplat::SignalEvent(events[setIndex]);
    sleeper.join();
    EXPECT_EQ(which.load(), setIndex);
  }

  constexpr int kRounds = 3000;
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      size_t w = 99;
      if (nxplat::WaitOnAny(events, 2, kBound, &w) != WaitResult::Signalled || w != size_t(i % 2)) ++lost;
      nxplat::SignalEvent(pong.get());
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    nxplat::SignalEvent(events[i % 2]);
    if (nxplat::WaitOn(pong.get(), kBound) != WaitResult::Signalled) ++lost;
  }
  other.join();
  EXPECT_EQ(lost.load(), 0);
}

TEST(NamedEvent, OpenFindsOnlyALiveObject) {
  EXPECT_EQ(nxplat::OpenNamedEvent("never made"), nullptr);
  EXPECT_EQ(nxplat::OpenNamedEvent(""), nullptr);
  bool existed = true;
  UniqueHandle created(nxplat::CreateNamedEvent("live", true, false, &existed));
  ASSERT_TRUE(created);
  EXPECT_FALSE(existed);
  UniqueHandle opened(nxplat::OpenNamedEvent("live"));
  // An existing event keeps its type: this asks for auto-reset and gets manual.
  UniqueHandle again(nxplat::CreateNamedEvent("live", false, false, &existed));
  ASSERT_TRUE(opened && again);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(nxplat::SignalEvent(opened.get()));
  EXPECT_EQ(nxplat::WaitOn(again.get(), 0), WaitResult::Signalled);
  EXPECT_EQ(nxplat::WaitOn(created.get(), 0), WaitResult::Signalled);

  created.reset();
  opened.reset();
  again.reset();
  EXPECT_EQ(nxplat::OpenNamedEvent("live"), nullptr);
  UniqueHandle fresh(nxplat::CreateNamedEvent("live", false, false, &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(nxplat::WaitOn(fresh.get(), 0), WaitResult::TimedOut) << "state survived its last holder";
}

// ---------------------------------------------------------------------------------
// Mappings

TEST(SharedMapping, CreateReportsAnExistingObjectAndSharesItsBytes) {
  bool existed = true;
  UniqueHandle first(nxplat::CreateSharedMapping("shared bytes", 4096, &existed));
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  ASSERT_EQ(nxplat::MappingSize(first.get()), 4096u);
  auto* bytes = static_cast<unsigned char*>(nxplat::MappingView(first.get()));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);
  std::memset(bytes, 0x5A, 4096);

  UniqueHandle smaller(nxplat::CreateSharedMapping("shared bytes", 100, &existed));
  UniqueHandle opened(nxplat::OpenSharedMapping("shared bytes"));
  ASSERT_TRUE(smaller && opened);
  EXPECT_TRUE(existed);
  EXPECT_EQ(nxplat::MappingSize(smaller.get()), 4096u);
  EXPECT_EQ(static_cast<unsigned char*>(nxplat::MappingView(opened.get()))[4095], 0x5A);

  EXPECT_EQ(nxplat::CreateSharedMapping("shared bytes", 8192), nullptr) << "larger than the existing object";
  EXPECT_EQ(nxplat::CreateSharedMapping("empty", 0), nullptr);
  EXPECT_EQ(nxplat::OpenSharedMapping("never made"), nullptr);

  first.reset();
  smaller.reset();
  opened.reset();
  EXPECT_EQ(nxplat::OpenSharedMapping("shared bytes"), nullptr);
  UniqueHandle fresh(nxplat::CreateSharedMapping("shared bytes", 4096, &existed));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(existed);
  bytes = static_cast<unsigned char*>(nxplat::MappingView(fresh.get()));
  EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);

  UniqueHandle a(nxplat::CreateSharedMapping("", 64)), b(nxplat::CreateSharedMapping("", 64));
  ASSERT_TRUE(a && b);
  EXPECT_NE(nxplat::MappingView(a.get()), nxplat::MappingView(b.get()));
}

// ---------------------------------------------------------------------------------
// Names and files

TEST(Namespace, NamesStayInsideTheRootAndApart) {
  const fs::path base = fs::path(std::getenv("NX4K_NAMESPACE")) / "names";
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path root = base / "root";
  ScopedNamespace scope(root.string());
  ASSERT_EQ(nxplat::NamespaceRoot(), root.string());

  const std::vector<std::string> names = {
      "x",
      "Global\\x",
      "Local\\x",
      "a/b",
      "a%2Fb",
      "a_2Fb",
      "../x",
      "..",
      ".",
      "/",
      "/etc/passwd",
      " spaced name ",
      "\xC3\xA9t\xC3\xA9",
      "\xFF\xFE",
      std::string("nul\0byte", 8),
      std::string(300, 'a'),
      std::string(299, 'a') + "b",
      std::string(100, '/'),
  };
  std::vector<UniqueHandle> held;
  for (const auto& name : names) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes: " + name.substr(0, 20));
    bool existed = true;
    held.emplace_back(nxplat::CreateSharedMapping(name, 16, &existed));
    ASSERT_TRUE(held.back());
    EXPECT_FALSE(existed) << "met another name's object";
  }
  // Kinds are kept apart: a mutex and an event may share a mapping's name.
  bool existed = true;
  held.emplace_back(nxplat::CreateNamedMutex("x", false, &existed));
  EXPECT_FALSE(existed);
  held.emplace_back(nxplat::CreateNamedEvent("x", false, false, &existed));
  EXPECT_FALSE(existed);

  std::vector<fs::path> outside;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path() != root) outside.push_back(entry.path());
  }
  EXPECT_TRUE(outside.empty()) << "a name escaped the root: " << outside.front();
  struct stat st {};
  ASSERT_EQ(lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  size_t objects = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-%=."),
              std::string::npos);
    if (file != ".guard" && file != ".members") ++objects;  // the root's own files
  }
  EXPECT_EQ(objects, names.size() + 2);

  // The last close removes an object's file.
  held.clear();
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(root))
    left += entry.path().filename() != ".guard" && entry.path().filename() != ".members";
  EXPECT_EQ(left, 0u);
}

// A root that anyone else could change is refused (a symlink, a folder others may
// write, another user's folder), as ssh refuses such a folder; a private one works.
TEST(Namespace, RootThatOthersCouldChangeIsRefused) {
  const fs::path base = fs::path(std::getenv("NX4K_NAMESPACE")) / "roots";
  fs::remove_all(base);
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: ours
  } cases[] = {
      {"link", 0, 0},           {"group-writable", 0770, 0}, {"world-writable", 0777, 0}, {"sticky", 01777, 0},
      {"foreign", 0700, 65534}, {"private", 0700, 0},        {"readable", 0755, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = c.mode ? base / c.name : base / "link";
    if (c.mode) {
      fs::create_directories(root);
      ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
      if (c.owner) {
        if (geteuid() != 0) continue;  // only root can hand a folder to another user
        ASSERT_EQ(chown(root.c_str(), c.owner, c.owner), 0);
      }
    }
    const bool fine = c.mode && !(c.mode & 022) && !c.owner;
    ScopedNamespace scope(root.string());
    UniqueHandle event(nxplat::CreateNamedEvent("x", false, false));
    UniqueHandle mutex(nxplat::CreateNamedMutex("x"));
    UniqueHandle mapping(nxplat::CreateSharedMapping("x", 16));
    EXPECT_EQ(bool(event), fine);
    EXPECT_EQ(bool(mutex), fine);
    EXPECT_EQ(bool(mapping), fine);
    if (!fine) {
      EXPECT_TRUE(fs::is_empty(c.mode ? root : base / "real"));
    }
  }
}

// Every refusal of a root is said once on standard error, whatever stands there (a
// symbolic link, a file, a FIFO) and whatever entry on the way others could change, as
// ssh asks of a key file's folders, naming the entry at fault (a link loop: the link
// where the count ran out); nothing is made for a refused root. The path is judged as
// it stands at each open: a folder on the way that another user's link replaced after
// the root was used is refused then. A folder another user makes where a missing one
// was to be made, between the walk and the making, is refused and nothing is made in
// it. A sticky folder's own entry, or folders reached through a link of ours, are fine.
TEST(Namespace, RootRefusalsAreSaidOnceAndItsFoldersAreChecked) {
  // A root is said once per process: each run of the test takes roots of its own.
  static int run = 0;
  const fs::path base = fs::path(std::getenv("NX4K_NAMESPACE")) / ("above-" + std::to_string(run++));
  fs::remove_all(base);
  fs::create_directories(base);
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // builds the case in its folder; the root
    const char* at;                                 // the entry at fault, in the case's folder
    const char* said;                               // in the line, after `at`; null: the root works
    // When set: the root is used first (an object made and closed), then this changes
    // the case's folder, and the same process opens the root again.
    std::function<void(const fs::path&)> change = {};
    // When set: runs at the pause point between the walk and the making of the root's
    // missing folders.
    std::function<void(const fs::path&)> pause = {};
  };
  const auto folder = [](const fs::path& dir, mode_t mode, uid_t owner = 0) {
    fs::create_directories(dir);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    if (owner) {
      EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
    }
  };
  // A link in a sticky folder to a folder of the case's own.
  const auto stickyLink = [&](const fs::path& d, const fs::path& target, uid_t owner = 0) {
    folder(d / "tmp", 01777);
    fs::create_directory_symlink(target, d / "tmp" / "link");
    if (owner) {
      EXPECT_EQ(lchown((d / "tmp" / "link").c_str(), owner, owner), 0);
    }
    return d / "tmp" / "link" / "root";
  };
  const Case cases[] = {
      {"symbolic link",
       [](const fs::path& d) {
         fs::create_directory_symlink(d / "..", d / "root");
         return d / "root";
       },
       nullptr, "is not a folder (or is a symbolic link)"},
      {"regular file",
       [](const fs::path& d) {
         std::fclose(std::fopen((d / "root").c_str(), "w"));
         return d / "root";
       },
       nullptr, "is not a folder"},
      {"FIFO",
       [](const fs::path& d) {
         mkfifo((d / "root").c_str(), 0600);
         return d / "root";
       },
       nullptr, "is not a folder"},
      {"folder others may write",
       [&](const fs::path& d) {
         folder(d / "root", 0777);
         return d / "root";
       },
       nullptr, "may be written by others (mode 0777)"},
      {"in a folder others may write",
       [&](const fs::path& d) {
         folder(d / "open", 0777);
         return d / "open" / "root";
       },
       nullptr, "which others may write (mode 0777)"},
      {"in a folder its group may write",
       [&](const fs::path& d) {
         folder(d / "group", 0770);
         return d / "group" / "a" / "root";
       },
       nullptr, "which others may write (mode 0770)"},
      {"in another user's folder",
       [&](const fs::path& d) {
         folder(d / "theirs", 0755, 65534);
         return d / "theirs" / "root";
       },
       nullptr, "which belongs to user 65534"},
      {"in another user's folder in a sticky one",
       [&](const fs::path& d) {
         folder(d / "tmp", 01777);
         folder(d / "tmp" / "theirs", 0755, 65534);
         return d / "tmp" / "theirs" / "root";
       },
       "tmp/theirs", ", a folder of user 65534 in a folder others may write"},
      {"through another user's link in a sticky folder",
       [&](const fs::path& d) {
         folder(d / "real", 0700);
         return stickyLink(d, d / "real", 65534);
       },
       "tmp/link", ", a symbolic link of user 65534 in a folder others may write"},
      {"through a link of ours in a sticky folder to another user's folder",
       [&](const fs::path& d) {
         folder(d / "theirs", 0755, 65534);
         return stickyLink(d, d / "theirs");
       },
       "theirs", ", which belongs to user 65534"},
      {"through a link of ours in a sticky folder",
       [&](const fs::path& d) {
         folder(d / "real", 0700);
         return stickyLink(d, "../real");
       },
       nullptr, nullptr},
      {"another user's symbolic link",
       [&](const fs::path& d) {
         folder(d / "real", 0700);
         fs::create_directory_symlink(d / "real", d / "root");
         EXPECT_EQ(lchown((d / "root").c_str(), 65534, 65534), 0);
         return d / "root";
       },
       nullptr, "is not a folder (or is a symbolic link), a symbolic link of user 65534"},
      {"a loop of symbolic links",
       [](const fs::path& d) {
         fs::create_directory_symlink("loop", d / "loop");
         return d / "loop" / "root";
       },
       "loop", ", a symbolic link beyond the 40 one path may go through"},
      // The link leads to a private folder of ours that holds a folder of the root's name
      // (another root of ours, say): the path passed before, and a process that did not
      // walk it again would make its objects there.
      {"a folder on the way replaced by another user's link after the root was used",
       [&](const fs::path& d) {
         folder(d / "tmp" / "q", 0700);
         EXPECT_EQ(chmod((d / "tmp").c_str(), 01777), 0);
         folder(d / "private" / "root", 0700);
         return d / "tmp" / "q" / "root";
       },
       "tmp/q", ", a symbolic link of user 65534 in a folder others may write",
       [](const fs::path& d) {
         fs::remove_all(d / "tmp" / "q");
         fs::create_directory_symlink(d / "private", d / "tmp" / "q");
         EXPECT_EQ(lchown((d / "tmp" / "q").c_str(), 65534, 65534), 0);
       }},
      {"another user's folder made where a missing one was to be made",
       [&](const fs::path& d) {
         folder(d / "tmp", 01777);
         return d / "tmp" / "q" / "root";
       },
       "tmp/q",
       ", a folder of user 65534 in a folder others may write",
       {},
       [](const fs::path& d) { MakeFolderAsAnotherUser(d / "tmp" / "q"); }},
      {"own folder in a sticky one",
       [&](const fs::path& d) {
         folder(d / "tmp", 01777);
         return d / "tmp" / "mine" / "root";
       },
       nullptr, nullptr},
      {"through a link to a private folder",
       [&](const fs::path& d) {
         folder(d / "real", 0700);
         fs::create_directory_symlink(d / "real", d / "link");
         return d / "link" / "root";
       },
       nullptr, nullptr},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos) {
      skipped.push_back(c.name);
      continue;
    }
    const fs::path dir = base / c.name;
    fs::create_directories(dir);
    const fs::path where = c.make(dir);
    ScopedNamespace scope(where.string());
    if (c.change) {
      EXPECT_TRUE(UniqueHandle(nxplat::CreateNamedEvent("x", false, false))) << "the root works before the change";
      c.change(dir);
    }
    std::set<std::string> before = Tree(dir);
    bool paused = false;
    if (c.pause) {
      nxplat::SetRootMakingPauseForTest([&] {
        if (std::exchange(paused, true)) return;
        c.pause(dir);
        before = Tree(dir);  // nothing is made from here on
      });
    }
    testing::internal::CaptureStderr();
    UniqueHandle first(nxplat::CreateNamedEvent("x", false, false));
    UniqueHandle second(nxplat::CreateSharedMapping("x", 16));
    const std::string err = testing::internal::GetCapturedStderr();
    nxplat::SetRootMakingPauseForTest({});
    EXPECT_EQ(paused, bool(c.pause)) << "the walk came to the making";
    EXPECT_EQ(bool(first), c.said == nullptr);
    EXPECT_EQ(bool(second), c.said == nullptr);
    if (c.said) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("the namespace root " + where.string() + " "), std::string::npos) << err;
      EXPECT_NE(err.find((c.at ? (dir / c.at).string() : "") + c.said), std::string::npos) << err;
      EXPECT_EQ(Tree(dir), before) << "something was made for a refused root";
    } else {
      EXPECT_EQ(err, "");
      struct stat st {};
      EXPECT_EQ(stat(where.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
  // Only root can hand a folder or a link to another user.
  if (!skipped.empty()) GTEST_SKIP() << "not root: the cases with another user's entries did not run";
}

// Without NX4K_NAMESPACE the root follows from the user id alone, so that every program
// of the user meets the others: /dev/shm/nx4400io-<uid>, whatever runtime folder the
// user has and whatever XDG_RUNTIME_DIR says. It is fixed at the process's first use (a
// setting or a runtime folder that appears later changes nothing) and made when the
// first object is. Another user who took the name first has it refused, with a line
// that names the entry. (Below a folder of the test that stands for "/".)
TEST(Namespace, DefaultRootFollowsTheUserIdAlone) {
  static int run = 0;
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / ("default-" + std::to_string(run++));
  fs::remove_all(tests);
  const std::string uid = std::to_string(geteuid());
  const struct Case {
    const char* name;
    mode_t mode;  // of /run/user/<uid>; 0: no runtime folder
    uid_t owner;  // 0: ours
    bool link;    // /run/user/<uid> is a link to the folder
    bool later;   // the runtime folder appears after the first use
    bool taken;   // the default root's own name was taken first by another user
  } cases[] = {
      {"private runtime folder", 0700, 0, false, false, false},
      {"runtime folder others may enter", 0755, 0, false, false, false},
      {"runtime folder behind a link", 0700, 0, true, false, false},
      {"another user's runtime folder", 0700, 65534, false, false, false},
      {"no runtime folder", 0, 0, false, false, false},
      {"runtime folder made after the first use", 0700, 0, false, true, false},
      {"the name taken first by another user", 0, 0, false, false, true},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.owner || c.taken) && geteuid() != 0) {
      skipped.push_back(c.name);
      continue;
    }
    const fs::path base = tests / std::to_string(&c - cases);
    const fs::path runtime = base / "run" / "user" / uid;
    const fs::path expected = base / "dev" / "shm" / ("nx4400io-" + uid);
    fs::create_directories(base / "dev" / "shm");
    ASSERT_EQ(chmod((base / "dev" / "shm").c_str(), 01777), 0);
    if (c.taken) {
      fs::create_directories(expected);
      ASSERT_EQ(chmod(expected.c_str(), 0700), 0);
      ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
    }
    const fs::path elsewhere = base / "session";  // a private folder that is not /run/user/<uid>
    fs::create_directories(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
    const auto makeRuntime = [&] {
      const fs::path made = c.link ? base / "real" : runtime;
      fs::create_directories(made);
      ASSERT_EQ(chmod(made.c_str(), c.mode), 0);
      if (c.owner) {
        ASSERT_EQ(chown(made.c_str(), c.owner, c.owner), 0);
      }
      if (c.link) {
        fs::create_directories(runtime.parent_path());
        fs::create_directory_symlink(made, runtime);
      }
    };
    if (c.mode && !c.later) makeRuntime();
    nxtest::ScopedDefaultRoot scope(base.string());
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>(), std::optional(elsewhere.string()), std::optional(runtime.string())}) {
      nxtest::ScopedSetting session("XDG_RUNTIME_DIR", xdg);
      EXPECT_EQ(nxplat::NamespaceRoot(), expected.string()) << "XDG_RUNTIME_DIR=" << xdg.value_or("(unset)");
    }
    if (c.later) makeRuntime();
    // Fixed at the first use: a setting made now changes nothing for this process.
    nxtest::ScopedSetting later("NX4K_NAMESPACE", elsewhere.string());
    EXPECT_EQ(nxplat::NamespaceRoot(), expected.string());
    EXPECT_EQ(fs::exists(expected), c.taken) << "made before any object";

    testing::internal::CaptureStderr();
    UniqueHandle mapping(nxplat::CreateSharedMapping("default root", 16));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bool(mapping), !c.taken);
    EXPECT_EQ(fs::exists(expected / "mapping-default%20root"), !c.taken);
    if (c.taken) {
      EXPECT_NE(err.find("the namespace root " + expected.string() + " belongs to user 65534"), std::string::npos)
          << err;
      continue;
    }
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    struct stat st {};
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not root: another user's folders could not be made";
}

// A relative NX4K_NAMESPACE names a folder in the working folder of the process's first
// use, and stays that folder: after a chdir the process makes and opens its objects
// there, nothing in the new working folder, and its closes leave nothing behind.
TEST(Namespace, RelativeRootStaysTheFolderOfItsFirstUse) {
  static int run = 0;
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / ("relative-" + std::to_string(run++));
  fs::remove_all(tests);
  struct WorkingFolder {
    const fs::path old = fs::current_path();
    ~WorkingFolder() { fs::current_path(old); }
  } keep;
  const char* const settings[] = {"ns", "./ns/", "sub/../ns"};
  for (const char* const& setting : settings) {
    SCOPED_TRACE(setting);
    const fs::path folder = tests / std::to_string(&setting - settings);
    const fs::path first = folder / "first", second = folder / "second";
    for (const fs::path& working : {first, second}) {
      fs::create_directories(working);
      ASSERT_EQ(chmod(working.c_str(), 0700), 0);
    }
    fs::current_path(first);
    ScopedNamespace scope(setting);
    const fs::path root = first / "ns";
    std::string text = setting;
    while (text.back() == '/') text.pop_back();
    EXPECT_EQ(nxplat::NamespaceRoot(), first.string() + "/" + text) << "the path, fixed at the first use";
    UniqueHandle before(nxplat::CreateNamedEvent("made before", false, false));
    ASSERT_TRUE(before);
    fs::current_path(second);
    UniqueHandle after(nxplat::CreateSharedMapping("made after", 16));
    ASSERT_TRUE(after);
    UniqueHandle found(nxplat::OpenNamedEvent("made before")), foundAfter(nxplat::OpenSharedMapping("made after"));
    EXPECT_TRUE(found && foundAfter) << "both found again after the chdir";
    EXPECT_TRUE(fs::exists(root / "event-made%20before"));
    EXPECT_TRUE(fs::exists(root / "mapping-made%20after")) << "made in the root of the first use";
    EXPECT_TRUE(fs::is_empty(second)) << "nothing made in the new working folder";
    for (UniqueHandle* h : {&before, &after, &found, &foundAfter}) h->reset();
    EXPECT_EQ(Tree(root), (std::set<std::string>{(root / ".guard").string(), (root / ".members").string()}))
        << "the closes left nothing";
  }
}

// The process the race case of the root table starts (this program again): as user
// 65534 it makes the folder NX_FOREIGN_FOLDER names and says "MADE <errno>".
TEST(NamespaceChild, MakesAFolderAsAnotherUser) {
  const char* path = std::getenv(kForeignFolderVariable);
  if (!path) GTEST_SKIP() << "a process of the namespace root tests";
  const fs::path folder(path);
  // Opened while still root: the folders above it need not let user 65534 through.
  const int parent = open(folder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
  const int rc = mkdirat(parent, folder.filename().c_str(), 0755);
  std::cout << "MADE " << (rc == 0 ? 0 : errno) << std::endl;
  close(parent);
}

// A fork made with no descriptor to spare cannot give the child descriptions of its own
// of the named objects: the debug output says that parent and child share them, and
// refuses nothing (the root is as good as before).
TEST(Namespace, AForkWithoutDescriptorsToSpareSaysWhatTheChildShares) {
  nxtest::ChildProcess child = nxtest::ChildProcess::ThisProgram(
      "NamespaceChild.ForksWithoutDescriptorsToSpare",
      {std::string(kForkAtLimitVariable) + "=1", "NX4K_DEBUG_OUTPUT=1"},
      nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
  std::vector<std::string> lines;
  for (std::string line = child.ReadLine(60000); !line.empty(); line = child.ReadLine(60000)) lines.push_back(line);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "FORKED 0"), lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("no description to spare for 3 of 3 named objects; parent and child share those") !=
           std::string::npos;
  }));
}

// The process that test starts (this program again): it holds three named events and
// forks with its descriptor limit at its lowest free descriptor ("FORKED <child's status>").
TEST(NamespaceChild, ForksWithoutDescriptorsToSpare) {
  if (!std::getenv(kForkAtLimitVariable)) GTEST_SKIP() << "a process of the namespace root tests";
  std::vector<UniqueHandle> events;
  for (int i = 0; i < 3; ++i)
    events.emplace_back(nxplat::CreateNamedEvent("fork at the limit " + std::to_string(i), true, false));
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  setrlimit(RLIMIT_NOFILE, &before);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::cout << "FORKED " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << std::endl;
}

// ---------------------------------------------------------------------------------
// C interface

TEST(CApi, ExportedAndForwardsToTheObjects) {
  void* library = dlopen("libnx4kplatform.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  for (const char* symbol : {"NxPlat_WaitForObject", "NxPlat_CloseHandle", "NxPlat_CreateEvent", "NxPlat_OpenEvent",
                             "NxPlat_SetEvent", "NxPlat_ResetEvent", "NxPlat_SetMessageHandler"}) {
    EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
  }
  dlclose(library);

  void* unnamed = NxPlat_CreateEvent(nullptr, 0, 1);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(NxPlat_WaitForObject(unnamed, 0), NXPLAT_WAIT_SIGNALLED);
  EXPECT_EQ(NxPlat_WaitForObject(unnamed, 0), NXPLAT_WAIT_TIMEOUT);
  EXPECT_EQ(NxPlat_SetEvent(unnamed), 1);
  EXPECT_EQ(NxPlat_ResetEvent(unnamed), 1);
  EXPECT_EQ(NxPlat_WaitForObject(unnamed, 0), NXPLAT_WAIT_TIMEOUT);
  EXPECT_EQ(NxPlat_CloseHandle(unnamed), 1);
  EXPECT_EQ(NxPlat_CloseHandle(unnamed), 0);
  EXPECT_EQ(NxPlat_WaitForObject(unnamed, 0), NXPLAT_WAIT_FAILED);
  EXPECT_EQ(NxPlat_SetEvent(unnamed), 0);

  void* named = NxPlat_CreateEvent("c interface", 1, 0);
  void* opened = NxPlat_OpenEvent("c interface");
  ASSERT_TRUE(named && opened);
  EXPECT_EQ(NxPlat_SetEvent(opened), 1);
  EXPECT_EQ(NxPlat_WaitForObject(named, NXPLAT_INFINITE), NXPLAT_WAIT_SIGNALLED);
  EXPECT_EQ(NxPlat_OpenEvent(nullptr), nullptr);
  EXPECT_EQ(NxPlat_OpenEvent("not there"), nullptr);
  EXPECT_EQ(NxPlat_CloseHandle(named) + NxPlat_CloseHandle(opened), 2);
}

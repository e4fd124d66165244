// The one pthread_atfork registration of the platform, made as the library loads, and
// the table of handlers registered with it. See nxplatform/fork_handlers.h.
#include "nxplatform/fork_handlers.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <utility>

#include "process_locks.h"

namespace nxplat {
namespace {

struct Entry {
  static constexpr uint32_t kFree = 0, kTaken = 1, kReady = 2;
  std::atomic<uint32_t> state{kFree};
  std::atomic<uint64_t> order{0};  // registration order
  std::atomic<ForkHandler> prepare{nullptr};
  std::atomic<ForkHandler> parent{nullptr};
  std::atomic<ForkHandler> child{nullptr};
};

constexpr size_t kMaxEntries = 64;
Entry g_entries[kMaxEntries];
std::atomic<uint64_t> g_registrations{0};

// The entries a fork runs, in registration order: read once in the prepare step, so that
// the three steps of one fork run the same handlers (an unregistration waits for the
// fork, and a registration made meanwhile waits for the next one).
size_t g_forkEntries[kMaxEntries];
size_t g_forkCount = 0;

// What the platform says during a fork is written once the fork has ended (by the
// parent only): standard error may be a pipe that another process is slow to read.
detail::DeferredLines* g_forkLines = nullptr;

void Prepare() {
  g_forkLines = new detail::DeferredLines;
  detail::DriverLoadMutex().lock();
  g_forkCount = 0;
  for (size_t i = 0; i < kMaxEntries; ++i) {
    if (g_entries[i].state.load(std::memory_order_acquire) != Entry::kReady) continue;
    // Insertion by registration order; no allocation.
    size_t at = g_forkCount++;
    const uint64_t order = g_entries[i].order.load(std::memory_order_relaxed);
    for (; at > 0 && g_entries[g_forkEntries[at - 1]].order.load(std::memory_order_relaxed) > order; --at)
      g_forkEntries[at] = g_forkEntries[at - 1];
    g_forkEntries[at] = i;
  }
  for (size_t i = g_forkCount; i > 0; --i)
    if (ForkHandler h = g_entries[g_forkEntries[i - 1]].prepare.load(std::memory_order_relaxed)) h();
  detail::PrepareObjectsForFork();
}

void Parent() {
  detail::ObjectsAfterForkInParent();
  for (size_t i = 0; i < g_forkCount; ++i)
    if (ForkHandler h = g_entries[g_forkEntries[i]].parent.load(std::memory_order_relaxed)) h();
  detail::DriverLoadMutex().unlock();
  delete std::exchange(g_forkLines, nullptr);
}

void Child() {
  detail::ObjectsAfterForkInChild();
  for (size_t i = 0; i < g_forkCount; ++i)
    if (ForkHandler h = g_entries[g_forkEntries[i]].child.load(std::memory_order_relaxed)) h();
  detail::DriverLoadMutex().unlock();
  g_forkLines->Discard();  // the parent says them
  delete std::exchange(g_forkLines, nullptr);
}

[[maybe_unused]] const int g_registered = pthread_atfork(Prepare, Parent, Child);

}  // namespace

uint32_t RegisterForkHandlers(ForkHandler prepare, ForkHandler parent, ForkHandler child) {
  for (size_t i = 0; i < kMaxEntries; ++i) {
    Entry& e = g_entries[i];
    uint32_t free = Entry::kFree;
    if (!e.state.compare_exchange_strong(free, Entry::kTaken, std::memory_order_acq_rel)) continue;
    e.prepare.store(prepare, std::memory_order_relaxed);
    e.parent.store(parent, std::memory_order_relaxed);
    e.child.store(child, std::memory_order_relaxed);
    e.order.store(g_registrations.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
    e.state.store(Entry::kReady, std::memory_order_release);
    return uint32_t(i + 1);
  }
  return 0;
}

void UnregisterForkHandlers(uint32_t token) {
  if (token == 0 || token > kMaxEntries) return;
  // A fork holds the load lock from its first step to its last.
  std::lock_guard<std::mutex> lock(detail::DriverLoadMutex());
  Entry& e = g_entries[token - 1];
  e.prepare.store(nullptr, std::memory_order_relaxed);
  e.parent.store(nullptr, std::memory_order_relaxed);
  e.child.store(nullptr, std::memory_order_relaxed);
  e.state.store(Entry::kFree, std::memory_order_release);
}

}  // namespace nxplat

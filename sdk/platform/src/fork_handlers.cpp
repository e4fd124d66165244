// The one pthread_atfork registration of the platform, made as the library loads, and
// the table of handlers registered with it. See nxplatform/fork_handlers.h.
#include "nxplatform/fork_handlers.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "process_locks.h"

namespace nxplat {
namespace {

struct Entry {
  std::atomic<ForkHandler> prepare{nullptr};
  std::atomic<ForkHandler> parent{nullptr};
  std::atomic<ForkHandler> child{nullptr};
  std::atomic<bool> ready{false};  // set once the three are in place
};

constexpr size_t kMaxEntries = 64;
Entry g_entries[kMaxEntries];
std::atomic<size_t> g_taken{0};

// The entries whose registration had finished when the fork began (read once in the
// prepare step, so that the three steps of one fork run the same handlers).
size_t g_forkCount = 0;

size_t Registered() {
  const size_t taken = g_taken.load(std::memory_order_acquire);
  return taken < kMaxEntries ? taken : kMaxEntries;
}

void Prepare() {
  detail::DriverLoadMutex().lock();
  size_t count = 0;
  const size_t taken = Registered();
  while (count < taken && g_entries[count].ready.load(std::memory_order_acquire)) ++count;
  g_forkCount = count;
  for (size_t i = count; i > 0; --i)
    if (ForkHandler h = g_entries[i - 1].prepare.load(std::memory_order_relaxed)) h();
  detail::PrepareObjectsForFork();
}

void Parent() {
  detail::ObjectsAfterForkInParent();
  for (size_t i = 0; i < g_forkCount; ++i)
    if (ForkHandler h = g_entries[i].parent.load(std::memory_order_relaxed)) h();
  detail::DriverLoadMutex().unlock();
}

void Child() {
  detail::ObjectsAfterForkInChild();
  for (size_t i = 0; i < g_forkCount; ++i)
    if (ForkHandler h = g_entries[i].child.load(std::memory_order_relaxed)) h();
  detail::DriverLoadMutex().unlock();
}

[[maybe_unused]] const int g_registered = pthread_atfork(Prepare, Parent, Child);

}  // namespace

bool RegisterForkHandlers(ForkHandler prepare, ForkHandler parent, ForkHandler child) {
  const size_t index = g_taken.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kMaxEntries) return false;
  Entry& e = g_entries[index];
  e.prepare.store(prepare, std::memory_order_relaxed);
  e.parent.store(parent, std::memory_order_relaxed);
  e.child.store(child, std::memory_order_relaxed);
  e.ready.store(true, std::memory_order_release);
  return true;
}

}  // namespace nxplat

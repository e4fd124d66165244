// Interrupt delivery to this process. An interrupt counts per source in the card's
// shared state and bumps the bus doorbell; one waiter thread per process sleeps on the
// doorbell (a futex in the shared mapping, so a raise in any process wakes it), compares
// the counters with what each registration last saw and sets the events that are due.
// The raising process sets its own events at once, without waiting for its thread, and
// wakes only the other processes' threads: a wake and the thread switch it brings cost
// more than the rest of a DMA request on hosts where system calls are dear.
// The same thread lets the models catch up when a timed event is due and nobody
// accesses the card (a field interrupt while the client only waits for it).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/per_process.h>

#include "SimCore.h"

namespace nxsim::core {
namespace {

struct Registration {
  int64_t handle;
  uint32_t card;
  CardState* state;
  uint64_t notifyAddress;
  nxplat::Handle event;
  uint8_t mask;
  uint64_t seen[kInterruptSources];
};

struct Notifier {
  std::mutex mutex;  // registrations; held while events are set, so none is set after its cancel
  std::vector<Registration> registrations;
  // The process whose waiter is counted in the bus's doorbellSleepers (0: none). Changed
  // with the count under `mutex`, so a raiser reads both as one. A pid, not a flag: the
  // child of a fork inherits this but not the thread.
  int32_t countedPid = 0;

  std::mutex lifecycle;  // start and stop of the thread
  std::thread* thread = nullptr;
  std::atomic<bool> stop{false};
};

// Never destroyed; the thread is stopped at unload. A child made by fork has no
// registration of its own (those it inherited are its parent's handles') and no waiter
// thread: it starts with a notifier of its own, its first registration starts its
// thread, and its exit joins no thread it never had.
Notifier& N() { return nxplat::PerProcess<Notifier>::Get(); }

// Sets the registration's event when a source it selects counted since it last looked.
void Scan(Registration& r) {
  bool fire = false;
  for (uint32_t bit = 0; bit < kInterruptSources; ++bit) {
    if (!(r.mask & (1u << bit))) continue;
    const uint64_t count = r.state->interruptCount[bit].load(std::memory_order_acquire);
    if (count != r.seen[bit]) {
      r.seen[bit] = count;
      fire = true;
    }
  }
  if (fire) nxplat::SignalEvent(r.event);
}

// Waits until the doorbell moves from `seen` or the real time-out passes (null: none).
void WaitDoorbell(BusState* bus, uint32_t seen, const timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&bus->doorbell), FUTEX_WAIT, seen, timeout, nullptr, 0);
}

// The waiter stops counting itself as asleep; `n.mutex` held.
void Uncount(Notifier& n, BusState* bus) {
  if (n.countedPid != 0 && n.countedPid == CurrentPid()) bus->doorbellSleepers.fetch_sub(1, std::memory_order_seq_cst);
  n.countedPid = 0;
}

// Counted before the kernel compares the doorbell: a raiser either sees the count or
// bumps the doorbell first, so the sleep ends at once (both sides are full fences).
void Sleep(Notifier& n, BusState* bus, uint32_t seen, const timespec* timeout) {
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.countedPid == 0) {
      bus->doorbellSleepers.fetch_add(1, std::memory_order_seq_cst);
      n.countedPid = CurrentPid();
    }
  }
  WaitDoorbell(bus, seen, timeout);
}

void WaiterLoop() {
  Notifier& n = N();
  BusState* bus = Bus();
  if (!bus) return;
  bool caughtUp = false;
  for (;;) {
    // The doorbell before the stop flag: a stop that comes after this look bumps the
    // doorbell past `bell`, so the sleep below cannot miss it.
    const uint32_t bell = bus->doorbell.load(std::memory_order_acquire);
    if (n.stop.load(std::memory_order_acquire)) break;
    int64_t due = kNever;
    std::vector<uint32_t> cards;
    {
      std::lock_guard<std::mutex> lock(n.mutex);
      Uncount(n, bus);
      for (Registration& r : n.registrations) {
        Scan(r);
        if (std::find(cards.begin(), cards.end(), r.card) == cards.end()) {
          cards.push_back(r.card);
          // A card whose time a test holds has nothing due until the release (or a run) rings.
          due = std::min(due, NextDueNs(*r.state));
        }
      }
    }
    const int64_t now = nxplat::NowNs();
    if (due <= now && !caughtUp) {
      for (uint32_t c : cards) CardAccess access(c);  // the models catch up under the lock
      caughtUp = true;
      continue;
    }
    caughtUp = false;
    if (due == kNever) {
      Sleep(n, bus, bell, nullptr);
      continue;
    }
    // Scaled time to real time; at least a millisecond when a model keeps asking for now.
    int64_t realNs = due <= now ? 1000000 : int64_t(double(due - now) / nxplat::ClockSpeed());
    realNs = std::clamp<int64_t>(realNs, 20000, 10000000000LL);
    timespec ts{time_t(realNs / 1000000000), long(realNs % 1000000000)};
    Sleep(n, bus, bell, &ts);
  }
  std::lock_guard<std::mutex> lock(n.mutex);
  Uncount(n, bus);
}

void StopThread(bool onlyWhenIdle) {
  Notifier& n = N();
  std::lock_guard<std::mutex> life(n.lifecycle);
  if (!n.thread) return;
  // A handle opened meanwhile keeps it; its registrations start it again otherwise.
  if (onlyWhenIdle && OpenHandleCount() != 0) return;
  n.stop.store(true, std::memory_order_release);
  RingDoorbell();
  n.thread->join();
  delete n.thread;
  n.thread = nullptr;
}

// Stops the thread when the library unloads (or the process exits): registered at the
// first start, after the models and the platform's objects that the thread uses were
// made, so it runs before they go. Registered once without a once-flag, which a fork
// could leave half taken in a child.
void StopAtUnload() { StopThread(false); }
std::atomic<bool> g_stopAtUnloadRegistered{false};

void StartThread() {
  if (!g_stopAtUnloadRegistered.exchange(true)) std::atexit(StopAtUnload);
  Notifier& n = N();
  std::lock_guard<std::mutex> life(n.lifecycle);
  if (n.thread) return;
  n.stop.store(false, std::memory_order_release);
  n.thread = new std::thread(WaiterLoop);
}

}  // namespace

void RegisterNotification(int64_t handle, uint32_t card, uint64_t notifyAddress, void* event, uint8_t mask) {
  CardState* state = Card(card);
  if (!state) return;
  Notifier& n = N();
  {
    Registration r{};
    r.handle = handle;
    r.card = card;
    r.state = state;
    r.notifyAddress = notifyAddress;
    r.event = event;
    r.mask = mask;
    // Only interrupts raised from now on count.
    for (uint32_t bit = 0; bit < kInterruptSources; ++bit)
      r.seen[bit] = state->interruptCount[bit].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(n.mutex);
    auto it = std::find_if(n.registrations.begin(), n.registrations.end(), [&](const Registration& x) {
      return x.handle == handle && x.notifyAddress == notifyAddress;
    });
    if (it != n.registrations.end()) *it = r;
    else n.registrations.push_back(r);
  }
  StartThread();
}

void DeliverInProcess(CardState& card) {
  Notifier& n = N();
  std::lock_guard<std::mutex> lock(n.mutex);
  for (Registration& r : n.registrations)
    if (r.state == &card) Scan(r);
}

void RingDoorbellForOthers() {
  AttachmentUse use;
  BusState* bus = Bus();
  if (!bus) return;
  bus->doorbell.fetch_add(1, std::memory_order_seq_cst);
  bool others;
  {
    Notifier& n = N();
    std::lock_guard<std::mutex> lock(n.mutex);
    const uint32_t own = n.countedPid != 0 && n.countedPid == CurrentPid() ? 1 : 0;
    others = bus->doorbellSleepers.load(std::memory_order_seq_cst) > own;
  }
  if (others) syscall(SYS_futex, reinterpret_cast<uint32_t*>(&bus->doorbell), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool CancelNotification(int64_t handle, uint64_t notifyAddress) {
  Notifier& n = N();
  std::lock_guard<std::mutex> lock(n.mutex);
  auto it = std::find_if(n.registrations.begin(), n.registrations.end(),
                         [&](const Registration& x) { return x.handle == handle && x.notifyAddress == notifyAddress; });
  if (it == n.registrations.end()) return false;
  n.registrations.erase(it);
  return true;
}

void PurgeNotifications(int64_t handle) {
  Notifier& n = N();
  std::lock_guard<std::mutex> lock(n.mutex);
  std::erase_if(n.registrations, [&](const Registration& x) { return x.handle == handle; });
}

size_t NotificationCount() {
  Notifier& n = N();
  std::lock_guard<std::mutex> lock(n.mutex);
  return n.registrations.size();
}

void StopWaiterWhenIdle() { StopThread(true); }

void HoldNotificationLockForTest(bool threadLifecycle, const std::function<void()>& whileHeld) {
  Notifier& n = N();
  std::lock_guard<std::mutex> held(threadLifecycle ? n.lifecycle : n.mutex);
  whileHeld();
}

bool WaiterRunning() {
  Notifier& n = N();
  std::lock_guard<std::mutex> life(n.lifecycle);
  return n.thread != nullptr;
}

}  // namespace nxsim::core

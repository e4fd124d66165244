// The bus's lock and the cards' locks (robust and process-shared: a dead holder's
// half-done change is repaired by the next one), and the card's time that an access
// under its lock sees, which tests hold still or let run on.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include <nxplatform/clock.h>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {
namespace {

// Takes a shared lock; when its owner died holding it, `repair` mends what it left
// before the lock is marked consistent again.
template <typename F>
bool TakeLock(SharedLock& lock, F&& repair) {
  int rc = pthread_mutex_lock(&lock.mutex);
  if (rc == EOWNERDEAD) {
    repair();
    ++lock.repairs;
    pthread_mutex_consistent(&lock.mutex);
    return true;
  }
  if (rc != 0) {
    std::fprintf(stderr, "nx4ksim: a card lock is unusable (%d)\n", rc);
    return false;
  }
  return true;
}

void RepairBus(BusState& bus) {
  if (bus.configuring.load(std::memory_order_relaxed)) {
    bus.config = DefaultConfig();
    BuildPciFunctions(bus);
    bus.configGeneration.fetch_add(1, std::memory_order_release);
    bus.configuring.store(0, std::memory_order_release);
  }
  // A rule being added or taken may have gone without its count.
  uint32_t armed = 0;
  for (const FailRule& r : bus.failRules) armed += r.code != 0;
  bus.armedRules.store(armed, std::memory_order_release);
  // A log entry being written is never read (its slot stays unstamped).
}

void RepairCard(CardContext& ctx) {
  CardState& s = ctx.State();
  Journal j = s.journal;
  switch (j.op) {
    case kJournalDmaStart:
      if (j.arg[0] < PlxDmaChannelCount) {
        DmaChannelState& ch = s.dma[j.arg[0]];
        if (ch.state == DmaState::Busy || ch.state == DmaState::Paused) {
          ch.state = DmaState::Idle;
          ch.stalled = 0;
          ++ch.aborted;
        }
      }
      break;
    case kJournalPowerOn: PowerOn(ctx, s.config); break;
    case kJournalModel:
      if (j.arg[0] < kModelSlotCount)
        if (CardModel* m = RegisteredModel(static_cast<ModelSlot>(j.arg[0]))) m->Repair(ctx, j.arg[1]);
      break;
    default: break;
  }
  s.journal.op = kJournalIdle;
}

}  // namespace

void InitLock(SharedLock& lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&lock.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  lock.repairs = 0;
}

namespace {
thread_local uint32_t t_busLocks = 0;  // bus locks this thread holds (one, it is not re-entrant)
}  // namespace

BusLock::BusLock() {
  BusState* bus = Bus();
  if (bus && TakeLock(bus->lock, [&] { RepairBus(*bus); })) m_bus = bus;
  if (!m_bus) return;
  ++t_busLocks;
  RequestPausePoint("bus");
}

BusLock::~BusLock() {
  if (!m_bus) return;
  --t_busLocks;
  pthread_mutex_unlock(&m_bus->lock.mutex);
}

bool HoldsBusLock() { return t_busLocks != 0; }

CardAccess::CardAccess(uint32_t card, bool catchUp) {
  CardState* s = Card(card);
  if (!s) return;
  // The time is taken once the lock is held, so that models never see it run back.
  if (!TakeLock(s->lock, [&] {
        CardContext repair(s, CardNowNs(*s));
        RepairCard(repair);
      }))
    return;
  m_state = s;
  m_ctx = CardContext(s, CardNowNs(*s));
  if (catchUp) CatchUp(m_ctx, false);
}

namespace {
thread_local uint32_t* t_pauseAnnounce = nullptr;  // set by a model under the card's lock
}  // namespace

CardAccess::~CardAccess() {
  if (m_state) pthread_mutex_unlock(&m_state->lock.mutex);
  if (uint32_t* announce = std::exchange(t_pauseAnnounce, nullptr)) {
    std::atomic_ref<uint32_t>(*announce).store(uint32_t(CurrentPid()), std::memory_order_release);
    syscall(SYS_futex, announce, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    for (;;) pause();
  }
}

void PauseAfterAccess(uint32_t* announce) { t_pauseAnnounce = announce; }

int64_t CardNowNs(const CardState& card) {
  const int64_t held = card.heldAtNs.load(std::memory_order_acquire);
  if (held != 0) return held;
  const int64_t now = nxplat::NowNs();
  const int64_t stop = card.stopAtNs.load(std::memory_order_acquire);
  return stop != 0 ? std::min(now, stop) : now;
}

int64_t NextDueNs(const CardState& card) {
  if (card.heldAtNs.load(std::memory_order_acquire) != 0) return kNever;
  const int64_t due = card.nextDueNs.load(std::memory_order_acquire);
  const int64_t stop = card.stopAtNs.load(std::memory_order_acquire);
  return stop != 0 && due > stop ? kNever : due;
}

bool TimeStandsStill(const CardState& card) {
  if (card.heldAtNs.load(std::memory_order_acquire) != 0) return true;
  const int64_t stop = card.stopAtNs.load(std::memory_order_acquire);
  return stop != 0 && nxplat::NowNs() >= stop;
}

void HoldTime(CardContext& ctx) {
  int64_t running = 0;
  ctx.State().heldAtNs.compare_exchange_strong(running, ctx.NowNs(), std::memory_order_acq_rel);
}

void ReleaseTime(CardContext& ctx) {
  const int64_t stop = ctx.State().stopAtNs.exchange(0, std::memory_order_acq_rel);
  if (ctx.State().heldAtNs.exchange(0, std::memory_order_acq_rel) == 0 && stop == 0) return;
  // The waiters left the card alone while it stood still: they look at its due time again.
  RingDoorbell();
}

bool RunTimeFor(CardContext& ctx, int64_t ns) {
  CardState& s = ctx.State();
  const int64_t held = s.heldAtNs.load(std::memory_order_acquire);
  const int64_t from = held != 0 ? held : s.stopAtNs.load(std::memory_order_acquire);
  if (from == 0 || ns < 0 || ns > std::numeric_limits<int64_t>::max() - from) return false;
  // The stop is set before the hold goes: no access in between sees the time run past it.
  s.stopAtNs.store(from + ns, std::memory_order_release);
  s.heldAtNs.store(0, std::memory_order_release);
  RingDoorbell();
  return true;
}

int32_t WaitForPause(uint32_t* announce, int64_t boundMs) {
  std::atomic_ref<uint32_t> word(*announce);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(boundMs / 1000);
  deadline.tv_nsec += long(boundMs % 1000) * 1'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_nsec -= 1'000'000'000;
    ++deadline.tv_sec;
  }
  for (;;) {
    if (const uint32_t pid = word.load(std::memory_order_acquire)) return int32_t(pid);
    // A wake between the look and the sleep changes the word, so the sleep ends at once.
    if (syscall(SYS_futex, announce, FUTEX_WAIT_BITSET, 0u, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY) != 0 &&
        errno == ETIMEDOUT)
      return int32_t(word.load(std::memory_order_acquire));
  }
}

}  // namespace nxsim::core

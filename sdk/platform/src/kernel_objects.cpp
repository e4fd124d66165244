// Named mutexes, events and shared mappings.
//
// A named object is a file under the namespace root (see name_codec.h for its name).
// Every process that holds the object keeps the file open with a shared flock, so the
// kernel knows the live holders: a create or open runs under the root's guard and tries
// an exclusive flock; when that succeeds nobody holds the object, and a create starts
// it afresh (zero-filled) while an open fails. The last holder to close removes the
// file. A holder that dies drops its flock with its descriptors, so a crash leaves
// nothing that counts.
//
// Each process maps an object once (a registry keyed by the file's identity), so all
// its handles to one name share one view; the robust-list entries of a held mutex then
// always point into a live mapping.
//
// A forked child shares its parent's open files, and with them the parent's holder
// locks: the parent's "am I the last holder?" test would then pass while the child
// still holds the object. So each fork gives the child descriptions of its own (see
// "Fork" below). A mapping that stands for its process (OnFork::ParentOnly) is the
// exception: the child lets go of its copy of the parent's file and holds nothing, so
// the object ends with the process that made it. At a normal end, a process lets go of
// the files of what it still holds (LetGoAtExit).
#include "nxplatform/kernel_objects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "handle_table.h"
#include "name_codec.h"
#include "namespace_root.h"
#include "nxplatform/clock.h"
#include "nxplatform/system.h"
#include "process_locks.h"

namespace nxplat {
namespace detail {
namespace {

constexpr uint32_t kMagic = 0x4B34584Eu;  // "NX4K"
constexpr uint32_t kLayoutVersion = 1;
constexpr uint32_t kEventLayoutVersion = 2;  // 2: the sleeper count

struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t version;
  uint32_t reserved;
};

struct MutexLayout {
  SharedHeader header;
  pthread_mutex_t mutex;
};

// Event state word: bit 0 is "set", bits 1..31 count the sets. Waiters sleep on the
// word with a futex; the count lets a manual-reset waiter see a set that was cleared
// again before it woke, and makes every set change the word a sleeper compares.
// `sleepers` counts the waiters that may be asleep, so that a set with nobody waiting
// makes no system call. A waiter killed while asleep leaves it one too high, which
// costs only needless wakes.
struct EventLayout {
  SharedHeader header;
  uint32_t manualReset;
  std::atomic<uint32_t> word;
  std::atomic<uint32_t> sleepers;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

const char* KindWord(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Mutex: return kMutexWord;
    case ObjectKind::Event: return kEventWord;
    case ObjectKind::Mapping: return kMappingWord;
  }
  return "object";
}

std::string Describe(Handle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

// What one process holds of one object: the mapped file (named) or anonymous memory
// (unnamed, process-private).
struct Backing {
  std::string root;
  std::string fileName;  // empty for an unnamed object
  int fd = -1;
  // Held through an open file description a forked child shares (neither could have one
  // of its own): the close never removes the file, which the other's hold may still keep.
  bool inherited = false;
  // Only the process that attached holds it: a forked child holds nothing of it, and its
  // view becomes a private copy of the bytes.
  bool parentOnly = false;
  dev_t dev = 0;
  ino_t ino = 0;
  void* view = nullptr;
  size_t size = 0;
};

// Objects this process holds, by file identity. Guarded by NamespaceLock.
// Never destroyed: a client thread may still create or close an object while the
// process exits.
auto& g_registry = *new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<KernelObject>>();

void* MapFile(int fd, size_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

// Drops what a failed attach had set up; the caller holds the namespace lock.
void Discard(Backing& b) {
  if (b.view) munmap(b.view, b.size);
  if (b.fd >= 0) close(b.fd);
  b.view = nullptr;
  b.fd = -1;
}

// Lets go of an object's memory; for a named object also of the holder's flock, and of
// the file itself when no other process holds it.
void ReleaseBacking(Backing& b) {
  if (b.fd < 0) {
    if (b.view) munmap(b.view, b.size);
    b.view = nullptr;
    return;
  }
  NamespaceLock lock(b.root);
  auto it = g_registry.find({b.dev, b.ino});
  if (it != g_registry.end() && it->second.expired()) g_registry.erase(it);
  // Converting our shared lock may drop it even when it fails; we close anyway.
  if (lock.ok() && !b.inherited && flock(b.fd, LOCK_EX | LOCK_NB) == 0)
    RemoveIfSame(lock.rootFd(), b.fileName, b.dev, b.ino);
  Discard(b);
}

bool AnonymousBacking(size_t size, Backing* b) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (view == MAP_FAILED) return false;
  b->view = view;
  b->size = size;
  return true;
}

timespec MonotonicDeadline(clockid_t clock, uint32_t ms) {
  timespec now{};
  clock_gettime(clock, &now);
  const int64_t wait = RealDuration(ms).count();
  int64_t nsec = int64_t(now.tv_nsec) + wait % 1000000000;
  int64_t sec = int64_t(now.tv_sec) + wait / 1000000000 + nsec / 1000000000;
  nsec %= 1000000000;
  timespec deadline{};
  deadline.tv_sec = time_t(sec);
  deadline.tv_nsec = long(nsec);
  return deadline;
}

// The calling thread's id. gettid is a system call every time, and a system call costs
// a microsecond or more on hosts with page-table isolation; a mutex takes it twice per
// hold. The child of a fork runs on a new id, so its copy of the cache is dropped.
thread_local pid_t t_threadId = 0;

pid_t ThisThreadId() {
  if (t_threadId == 0) t_threadId = gettid();
  return t_threadId;
}

int FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline, bool shared) {
  const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  if (syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY) ==
      0) {
    return 0;
  }
  return errno;
}

void FutexWakeAll(std::atomic<uint32_t>* word, bool shared) {
  const int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps until one of the words differs from what its waiter expects, a wake comes or
// the deadline (CLOCK_MONOTONIC, absolute; null: none) passes. 0 or an errno value;
// ENOSYS where the kernel (before 5.16) or a seccomp filter lacks the vectored wait.
int FutexWaitAny(std::vector<futex_waitv>& waiters, const timespec* deadline) {
#ifdef SYS_futex_waitv
  if (syscall(SYS_futex_waitv, waiters.data(), unsigned(waiters.size()), 0u, deadline, CLOCK_MONOTONIC) >= 0) {
    return 0;
  }
  return errno == EPERM ? ENOSYS : errno;
#else
  (void)waiters;
  (void)deadline;
  return ENOSYS;
#endif
}

// ---------------------------------------------------------------------------------
// What every object holds of its memory (and, when named, of its file).

class BackedObject : public KernelObject {
 public:
  BackedObject(ObjectKind kind, Backing backing) : KernelObject(kind), m_backing(std::move(backing)) {}
  ~BackedObject() override { ReleaseBacking(m_backing); }
  Backing& backing() { return m_backing; }

 protected:
  Backing m_backing;
};

// ---------------------------------------------------------------------------------
// Mutex: a robust, recursive pthread mutex (process-shared when named). The kernel
// marks it when its owner thread or process dies, and the next locker is told.

class MutexObject final : public BackedObject, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(Backing backing)
      : BackedObject(ObjectKind::Mutex, std::move(backing)),
        m_mutex(&static_cast<MutexLayout*>(m_backing.view)->mutex) {}

  static bool Initialise(void* view, bool shared) {
    auto* layout = static_cast<MutexLayout*>(view);
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&layout->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    layout->header = {kMagic, uint32_t(ObjectKind::Mutex), kLayoutVersion, 0};
    return ok;
  }

  static bool Valid(const void* view, size_t size) {
    const auto* layout = static_cast<const MutexLayout*>(view);
    return size >= sizeof(MutexLayout) && layout->header.magic == kMagic &&
           layout->header.kind == uint32_t(ObjectKind::Mutex) && layout->header.version == kLayoutVersion;
  }

  WaitResult Wait(uint32_t ms) {
    int rc;
    if (ms == 0) {
      rc = pthread_mutex_trylock(m_mutex);
    } else if (ms == kInfinite) {
      rc = pthread_mutex_lock(m_mutex);
    } else {
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer knows neither pthread_mutex_clocklock nor an owner-died result
      // of pthread_mutex_timedlock, but understands trylock fully: its builds poll.
      const auto until = std::chrono::steady_clock::now() + RealDuration(ms);
      while ((rc = pthread_mutex_trylock(m_mutex)) == EBUSY) {
        if (std::chrono::steady_clock::now() >= until) {
          rc = ETIMEDOUT;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
#else
      const timespec deadline = MonotonicDeadline(CLOCK_MONOTONIC, ms);
      rc = pthread_mutex_clocklock(m_mutex, CLOCK_MONOTONIC, &deadline);
#endif
    }
    bool abandoned = false;
    if (rc == EOWNERDEAD) {
      // The owner died holding it: it is ours now, in a state we make usable again.
      pthread_mutex_consistent(m_mutex);
      abandoned = true;
      rc = 0;
    }
    if (rc == 0) {
      NoteAcquired(abandoned);
      return abandoned ? WaitResult::Abandoned : WaitResult::Signalled;
    }
    if (rc == EBUSY || rc == ETIMEDOUT) return WaitResult::TimedOut;
    DebugOutput(std::string("nxplat: mutex wait failed: ") + std::strerror(rc));
    return WaitResult::Failed;
  }

  bool Release() {
    std::shared_ptr<MutexObject> drop;  // dropped after the lock below
    std::lock_guard<std::mutex> lock(m_holdLock);
    // Every holder in this process took it through this object, so a thread that is
    // not recorded as the owner does not own it: nothing changes.
    if (m_localHolds == 0 || m_ownerTid != ThisThreadId()) return false;
    if (pthread_mutex_unlock(m_mutex) != 0) return false;
    if (--m_localHolds == 0) {
      m_ownerTid = 0;
      drop = std::move(m_selfWhileHeld);
    }
    return true;
  }

  // Around a fork: the hold records are taken unchanged into the child, and there they
  // are void (no thread of the parent carries over); the reference that kept a held
  // mutex alive goes to the caller, to be dropped once the locks are free.
  void LockHoldsForFork() { m_holdLock.lock(); }
  void UnlockHoldsAfterFork() { m_holdLock.unlock(); }
  std::shared_ptr<MutexObject> ForgetHoldsInChild() {
    m_localHolds = 0;
    m_ownerTid = 0;
    return std::move(m_selfWhileHeld);
  }

 private:
  // While a thread of this process holds the mutex it sits on that thread's robust
  // list, which runs through the mapping: the object keeps itself (and its mapping)
  // alive until the holds are given back, even when every handle is closed. A thread
  // that dies holding it leaves it pinned until the next owner of this process takes
  // it over.
  void NoteAcquired(bool abandoned) {
    std::lock_guard<std::mutex> lock(m_holdLock);
    // A dead owner of this process never gave its holds back: they are void now.
    if (abandoned) m_localHolds = 0;
    m_ownerTid = ThisThreadId();
    if (m_localHolds++ == 0 && !m_selfWhileHeld) m_selfWhileHeld = shared_from_this();
  }

  pthread_mutex_t* const m_mutex;
  std::mutex m_holdLock;
  uint64_t m_localHolds = 0;  // the owner's recursion count, when the owner is ours
  pid_t m_ownerTid = 0;
  std::shared_ptr<MutexObject> m_selfWhileHeld;
};

// ---------------------------------------------------------------------------------
// Event: one state word and a futex (shared when named, private when unnamed).

class EventObject final : public BackedObject {
 public:
  EventObject(Backing backing, bool shared)
      : BackedObject(ObjectKind::Event, std::move(backing)),
        m_layout(static_cast<EventLayout*>(m_backing.view)),
        m_shared(shared),
        m_manual(m_layout->manualReset != 0) {}

  static bool Initialise(void* view, bool manualReset, bool initialState) {
    auto* layout = static_cast<EventLayout*>(view);
    layout->manualReset = manualReset ? 1 : 0;
    new (&layout->word) std::atomic<uint32_t>(initialState ? 1u : 0u);
    new (&layout->sleepers) std::atomic<uint32_t>(0u);
    layout->header = {kMagic, uint32_t(ObjectKind::Event), kEventLayoutVersion, 0};
    return true;
  }

  static bool Valid(const void* view, size_t size) {
    const auto* layout = static_cast<const EventLayout*>(view);
    return size >= sizeof(EventLayout) && layout->header.magic == kMagic &&
           layout->header.kind == uint32_t(ObjectKind::Event) && layout->header.version == kEventLayoutVersion &&
           layout->manualReset <= 1;
  }

  // Where a wait starts: the sets so far. A later set releases a manual-reset waiter
  // even when it was cleared again before the waiter looked.
  uint32_t Sets() const { return m_layout->word.load(std::memory_order_acquire) >> 1; }

  // One look without sleeping: true when the waiter is released (an auto-reset waiter
  // has then taken the set). Otherwise *seen is the word to sleep on.
  bool TryTake(uint32_t startSets, uint32_t* seen) {
    std::atomic<uint32_t>& word = m_layout->word;
    uint32_t v = word.load(std::memory_order_acquire);
    for (;;) {
      if (v & 1u) {
        if (m_manual) return true;
        // Auto-reset: exactly one waiter takes each set.
        if (word.compare_exchange_weak(v, v & ~1u, std::memory_order_acq_rel, std::memory_order_acquire)) {
          return true;
        }
        continue;
      }
      if (m_manual && (v >> 1) != startSets) return true;
      *seen = v;
      return false;
    }
  }

  WaitResult Wait(uint32_t ms) {
    timespec deadline{};
    const timespec* until = nullptr;
    if (ms != 0 && ms != kInfinite) {
      deadline = MonotonicDeadline(CLOCK_MONOTONIC, ms);
      until = &deadline;
    }
    const uint32_t startSets = Sets();
    bool timedOut = false;
    for (;;) {
      uint32_t v = 0;
      if (TryTake(startSets, &v)) return WaitResult::Signalled;
      if (ms == 0 || timedOut) return WaitResult::TimedOut;
      // Counted before the kernel compares the word: a set either sees the count or
      // changes the word first, so the sleep ends at once (both sides are full fences).
      m_layout->sleepers.fetch_add(1, std::memory_order_seq_cst);
      const int err = FutexWait(&m_layout->word, v, until, m_shared);
      m_layout->sleepers.fetch_sub(1, std::memory_order_relaxed);
      if (err == ETIMEDOUT) {
        timedOut = true;  // one more look at the word before giving up
      } else if (err != 0 && err != EAGAIN && err != EINTR) {
        DebugOutput(std::string("nxplat: event wait failed: ") + std::strerror(err));
        return WaitResult::Failed;
      }
    }
  }

  std::atomic<uint32_t>& word() { return m_layout->word; }
  std::atomic<uint32_t>& sleepers() { return m_layout->sleepers; }
  bool shared() const { return m_shared; }

  bool Set() {
    std::atomic<uint32_t>& word = m_layout->word;
    uint32_t v = word.load(std::memory_order_relaxed);
    do {
      if (v & 1u) return true;  // still set: a second set counts once
    } while (!word.compare_exchange_weak(v, (((v >> 1) + 1u) << 1) | 1u, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
    // Every sleeper looks; for auto-reset only one of them wins the compare-and-swap.
    if (m_layout->sleepers.load(std::memory_order_seq_cst) != 0) FutexWakeAll(&word, m_shared);
    return true;
  }

  bool Clear() {
    m_layout->word.fetch_and(~1u, std::memory_order_acq_rel);
    return true;
  }

 private:
  EventLayout* const m_layout;
  const bool m_shared;
  const bool m_manual;
};

// ---------------------------------------------------------------------------------
// Mapping: the file's bytes themselves.

class MappingObject final : public BackedObject {
 public:
  explicit MappingObject(Backing backing) : BackedObject(ObjectKind::Mapping, std::move(backing)) {}
  void* view() const { return m_backing.view; }
  size_t size() const { return m_backing.size; }
};

// ---------------------------------------------------------------------------------
// Fork: the child holds every named object it inherits in its own right.
//
// Before the fork the parent opens each object's file once more (through /proc/self/fd,
// else by its name, checked to be that file) and takes a holder lock on that new open
// file description (where none can be had, parent and child share one, and neither's
// close removes the file, which the next first use of the root then sweeps). The
// child takes that description as its own in place of its copy of the parent's, and
// maps its views through it; the parent closes its copy. Parent and child then hold each
// object through descriptions of their own, each one's last-holder test sees the other,
// and no guard is needed: a fork waits only for this process's own locks, never for
// another process. The child's copies of the parent's descriptions of live objects are
// let go before any of the child's code runs (one whose release another thread of the
// parent was making at the fork stays open in the child, for an unlinked or unheld file:
// it keeps nothing alive that another process would count). A mapping that stands for its
// process (OnFork::ParentOnly) gets no new description: the child lets go of its copy
// and keeps a private copy of the bytes, so the object ends with the process that made
// it.

// The references a fork took, let go of by the next close (each once).
std::vector<std::shared_ptr<KernelObject>>& g_parked = *new std::vector<std::shared_ptr<KernelObject>>();

// The namespace lock (its process part) held.
void Park(std::shared_ptr<KernelObject> object) {
  if (object && std::find(g_parked.begin(), g_parked.end(), object) == g_parked.end())
    g_parked.push_back(std::move(object));
}

struct ForkHold {
  struct Held {
    std::shared_ptr<BackedObject> object;
    int childFd = -1;  // the description the child takes; -1: none could be had
  };
  std::vector<Held> objects;  // every named object, alive
};
ForkHold* g_forkHold = nullptr;  // between the prepare step and the parent's or child's

// In the order a fork takes them (process_locks.h).
std::mutex* const kProcessLocks[] = {&RootMutex(), &RefusedRootsMutex(), &WallClockMutex(), &MessageSinkMutex()};

// A new open file description of the object's file, holding a holder lock; -1 when it
// cannot be had (no descriptors left). Opened through /proc/self/fd, else by its name
// below the root (rootFd, opened once per root by the caller; the name still leads to
// the file while we hold it, since only its last holder removes it).
int ChildDescription(const Backing& b, const std::function<int(const std::string&)>& rootFd) {
  if (b.fd < 0 || b.parentOnly) return -1;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", b.fd);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int folder = rootFd(b.root);
    if (folder >= 0) fd = OpenObjectFile(folder, b.fileName, false);
    if (fd < 0) return -1;
  }
  dev_t dev = 0;
  ino_t ino = 0;
  // Nobody holds the file's lock exclusively while we hold it shared, so this does not
  // wait.
  if (!FileIdentity(fd, &dev, &ino) || dev != b.dev || ino != b.ino || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void PrepareObjectsForFork() {
  NamespaceProcessMutex().lock();
  auto* hold = new ForkHold;
  std::map<std::string, int> rootFds;  // opened only where /proc does not serve
  const auto rootFd = [&](const std::string& root) {
    auto [it, added] = rootFds.emplace(root, -1);
    if (added) it->second = OpenRootFolder(root);
    return it->second;
  };
  size_t shared = 0;
  for (auto& [identity, weak] : g_registry) {
    if (auto object = std::static_pointer_cast<BackedObject>(weak.lock())) {
      const int childFd = ChildDescription(object->backing(), rootFd);
      // Without a description for the child, parent and child share this one: neither's
      // close may remove the file then.
      if (childFd < 0 && object->backing().fd >= 0 && !object->backing().parentOnly) {
        object->backing().inherited = true;
        ++shared;
      }
      hold->objects.push_back({std::move(object), childFd});
    }
  }
  for (auto& [root, fd] : rootFds)
    if (fd >= 0) close(fd);
  // Said once the fork has ended (the fork's lines are deferred).
  if (shared != 0)
    DebugOutput("nxplat: fork: no description to spare for " + std::to_string(shared) + " of " +
                std::to_string(hold->objects.size()) +
                " named objects; parent and child share those, and their files stay until the next first use of "
                "the root");
  for (std::mutex* lock : kProcessLocks) lock->lock();
  for (auto& held : hold->objects)
    if (held.object->kind() == ObjectKind::Mutex) static_cast<MutexObject&>(*held.object).LockHoldsForFork();
  HandleTable::Instance().LockForFork();
  LockGuardListForFork();
  g_forkHold = hold;
}

namespace {

// Lets go of the locks, then of the references (a last one removes its object, which
// takes the namespace lock).
void EndFork(std::vector<std::shared_ptr<MutexObject>> dropped = {}) {
  ForkHold* hold = std::exchange(g_forkHold, nullptr);
  HandleTable::Instance().UnlockAfterFork();
  for (auto& held : hold->objects)
    if (held.object->kind() == ObjectKind::Mutex) static_cast<MutexObject&>(*held.object).UnlockHoldsAfterFork();
  for (auto it = std::rbegin(kProcessLocks); it != std::rend(kProcessLocks); ++it) (*it)->unlock();
  // The references are parked, not dropped: one may be the last (a close raced the fork;
  // a mutex a vanished thread held, in the child), whose destruction takes the root's
  // guard, which another process may hold, and a fork waits for no other process. The
  // next close lets go of them.
  for (auto& held : hold->objects) Park(std::move(held.object));
  for (auto& self : dropped) Park(std::move(self));
  NamespaceProcessMutex().unlock();
  delete hold;
}

// Puts a private copy of a view's bytes at its address; the view goes (null) when no
// memory can be had for the copy.
void KeepPrivateCopy(Backing& b) {
  if (!b.view) return;
  std::vector<unsigned char> bytes(static_cast<unsigned char*>(b.view), static_cast<unsigned char*>(b.view) + b.size);
  if (mmap(b.view, b.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == b.view) {
    std::memcpy(b.view, bytes.data(), b.size);
  } else {
    munmap(b.view, b.size);
    b.view = nullptr;
  }
}

}  // namespace

void ObjectsAfterForkInParent() {
  UnlockGuardListAfterFork();
  // The child holds the new descriptions through its own copies.
  for (auto& held : g_forkHold->objects)
    if (held.childFd >= 0) close(held.childFd);
  EndFork();
}

void ObjectsAfterForkInChild() {
  t_threadId = 0;  // the child runs on a thread id of its own
  CloseGuardsInChild();
  JoinRootsInChild();
  std::vector<std::shared_ptr<MutexObject>> dropped;
  for (auto& held : g_forkHold->objects) {
    Backing& b = held.object->backing();
    if (b.parentOnly && b.fd >= 0) {
      // The copy of the parent's descriptor, and the view (a mapping of a file keeps its
      // description open), would keep the parent's holder lock alive after the parent is
      // gone: the child keeps a private copy of the bytes in the view's place, and its
      // close only unmaps that.
      KeepPrivateCopy(b);
      close(b.fd);
      b.fd = -1;
      if (auto it = g_registry.find({b.dev, b.ino}); it != g_registry.end() && it->second.lock() == held.object)
        g_registry.erase(it);
    } else if (b.fd >= 0) {
      // The view is mapped again through the child's own description (the same file and
      // bytes, at the same address), so that nothing of the child keeps the parent's.
      bool own = held.childFd >= 0 && dup3(held.childFd, b.fd, O_CLOEXEC) == b.fd;
      if (own && b.view && mmap(b.view, b.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, b.fd, 0) != b.view) {
        own = false;
      }
      // Without a description of its own, the child's close never removes the file,
      // which the parent's lock may still keep.
      if (!own) b.inherited = true;
    }
    if (held.childFd >= 0) close(held.childFd);
    if (held.object->kind() == ObjectKind::Mutex) {
      if (auto self = static_cast<MutexObject&>(*held.object).ForgetHoldsInChild()) dropped.push_back(std::move(self));
    }
  }
  EndFork(std::move(dropped));
}

namespace {

// ---------------------------------------------------------------------------------
// Attaching to a named object.

struct AttachRequest {
  ObjectKind kind;
  std::string_view name;
  bool create;
  size_t freshSize;    // size of a new object's file
  size_t minimumSize;  // smallest existing file accepted
  OnFork onFork = OnFork::ChildHolds;
};

// Runs under the namespace lock. initialise(view) fills a new object, valid(view, size)
// checks an existing one, make(Backing&&) builds the process's object, fresh(object)
// runs on a new object before anyone else can reach it.
template <class Initialise, class Valid, class Make, class Fresh>
std::shared_ptr<KernelObject> AttachNamed(const AttachRequest& req, Initialise initialise, Valid valid, Make make,
                                          Fresh fresh, bool* alreadyExisted) {
  const std::string root = NamespaceRoot();
  const std::string fileName = ObjectFileName(KindWord(req.kind), req.name);
  // Declared before the lock: an object found here and dropped on a failure path must
  // be destroyed after the lock is released (its destructor takes it).
  std::shared_ptr<KernelObject> result;
  NamespaceLock lock(root);
  if (!lock.ok()) return nullptr;

  Backing b;
  b.root = root;
  b.fileName = fileName;
  b.parentOnly = req.onFork == OnFork::ParentOnly;
  b.fd = OpenObjectFile(lock.rootFd(), fileName, req.create);
  if (b.fd < 0) {
    if (req.create || errno != ENOENT) {
      DebugOutput("nxplat: " + std::string(KindWord(req.kind)) + " file " + fileName +
                  " cannot be opened: " + std::strerror(errno));
    }
    return nullptr;
  }
  off_t fileSize = 0;
  if (!FileIdentity(b.fd, &b.dev, &b.ino, &fileSize)) {
    Discard(b);
    return nullptr;
  }
  const std::pair<dev_t, ino_t> identity{b.dev, b.ino};

  // Already held by this process: share it.
  if (auto it = g_registry.find(identity); it != g_registry.end()) {
    result = it->second.lock();
    if (result) {
      Discard(b);
      if (result->kind() != req.kind) return nullptr;
      *alreadyExisted = true;
      return result;
    }
  }

  if (flock(b.fd, LOCK_EX | LOCK_NB) == 0) {
    // No live holder anywhere: whatever the file holds is left over.
    if (!req.create) {
      RemoveIfSame(lock.rootFd(), fileName, b.dev, b.ino);
      Discard(b);
      return nullptr;
    }
    b.size = req.freshSize;
    bool ok = ftruncate(b.fd, 0) == 0 && ftruncate(b.fd, off_t(b.size)) == 0 && fchmod(b.fd, 0600) == 0;
    if (ok && fallocate(b.fd, 0, 0, off_t(b.size)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      ok = false;  // no room: better now than a SIGBUS on first touch
    }
    if (ok) b.view = MapFile(b.fd, b.size);
    if (!ok || !b.view || !initialise(b.view)) {
      DebugOutput("nxplat: " + std::string(KindWord(req.kind)) + " " + fileName +
                  " cannot be created: " + std::strerror(errno));
      RemoveIfSame(lock.rootFd(), fileName, b.dev, b.ino);
      Discard(b);
      return nullptr;
    }
    // Down to a holder's lock; not atomic, which the guard makes harmless.
    while (flock(b.fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    result = make(std::move(b));
    fresh(*result);
    *alreadyExisted = false;
  } else if (errno == EWOULDBLOCK) {
    while (flock(b.fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    b.size = size_t(fileSize);
    if (fileSize <= 0 || b.size < req.minimumSize || !(b.view = MapFile(b.fd, b.size)) || !valid(b.view, b.size)) {
      DebugOutput("nxplat: existing " + std::string(KindWord(req.kind)) + " " + fileName +
                  " is smaller than asked for, cannot be mapped or is not in our format");
      Discard(b);
      return nullptr;
    }
    result = make(std::move(b));
    *alreadyExisted = true;
  } else {
    DebugOutput("nxplat: " + fileName + " cannot be locked: " + std::strerror(errno));
    Discard(b);
    return nullptr;
  }
  g_registry[identity] = result;
  return result;
}

Handle Issue(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  Handle h = HandleTable::Instance().Insert(std::move(object));
  if (!h) DebugOutput("nxplat: handle table is full");
  return h;
}

// At the process's normal end (exit, or the return from main) the files of the named
// objects it still holds, and that nobody else holds, go, as its closes would have
// removed them: nothing of a process that ended normally stays in the root, a forked
// child's inherited objects included. What another process still holds, this one stops
// holding there and then, as its close would have: of processes that end at once (a
// parent and its worker stopped together), the last to get here removes the files, not
// none of them. Nothing is unmapped or closed (another thread may still run on it until
// the process is gone; its mapping stays valid if the file goes). A process that ends by
// a signal or _exit leaves its files to the next first use of the root, which removes
// what nobody holds.
std::vector<std::shared_ptr<BackedObject>>* g_keptAtExit = nullptr;
std::atomic<void (*)()> g_endPause{nullptr};

struct LetGoAtExit {
  ~LetGoAtExit() {
    // Every reference is kept (below): one taken here and dropped under the namespace lock
    // could be the last, whose release takes that lock again.
    auto* held = new std::vector<std::shared_ptr<BackedObject>>();
    {
      std::lock_guard<std::mutex> lock(NamespaceProcessMutex());
      for (auto& [identity, weak] : g_registry)
        if (auto object = std::static_pointer_cast<BackedObject>(weak.lock())) held->push_back(std::move(object));
    }
    std::set<std::string> roots;
    for (auto& object : *held)
      if (object->backing().fd >= 0 && !object->backing().inherited) roots.insert(object->backing().root);
    for (const std::string& root : roots) {
      NamespaceLock lock(root);
      if (!lock.ok()) continue;
      for (auto& object : *held) {
        Backing& b = object->backing();
        if (b.root != root || b.fd < 0 || b.inherited) continue;
        if (flock(b.fd, LOCK_EX | LOCK_NB) == 0) {
          RemoveIfSame(lock.rootFd(), b.fileName, b.dev, b.ino);
        } else {
          // Another holder: this process no longer counts as one (a failed conversion may
          // have let go already). Kept until the process is gone, its hold would make a
          // holder that ends just after it, before it is gone, leave the file.
          flock(b.fd, LOCK_UN);
        }
      }
    }
    // Kept: a last reference dropped here would unmap what another thread may still use.
    g_keptAtExit = held;
    if (auto pause = g_endPause.load()) pause();
  }
};
LetGoAtExit g_letGoAtExit;

template <class T>
std::shared_ptr<T> LookupAs(Handle handle, ObjectKind kind, const char* operation) {
  std::shared_ptr<KernelObject> object = HandleTable::Instance().Lookup(handle);
  if (!object) {
    DebugOutput(std::string("nxplat: ") + operation + ": " + Describe(handle) + " is not an open handle");
    return nullptr;
  }
  if (object->kind() != kind) {
    DebugOutput(std::string("nxplat: ") + operation + ": " + Describe(handle) + " is a " + KindWord(object->kind()));
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------------
// Mutexes

Handle CreateNamedMutex(std::string_view name, bool initialOwner, bool* alreadyExisted) {
  bool existed = false;
  std::shared_ptr<KernelObject> object;
  if (name.empty()) {
    Backing b;
    if (!AnonymousBacking(sizeof(MutexLayout), &b) || !MutexObject::Initialise(b.view, false)) {
      ReleaseBacking(b);
      return nullptr;
    }
    auto mutex = std::make_shared<MutexObject>(std::move(b));
    if (initialOwner) mutex->Wait(0);
    object = std::move(mutex);
  } else {
    object = AttachNamed(
        {ObjectKind::Mutex, name, true, sizeof(MutexLayout), sizeof(MutexLayout)},
        [](void* view) { return MutexObject::Initialise(view, true); }, MutexObject::Valid,
        [](Backing&& b) { return std::make_shared<MutexObject>(std::move(b)); },
        // The creator takes it before anyone else can see it.
        [initialOwner](KernelObject& o) {
          if (initialOwner) static_cast<MutexObject&>(o).Wait(0);
        },
        &existed);
  }
  if (alreadyExisted) *alreadyExisted = existed;
  return Issue(std::move(object));
}

Handle OpenNamedMutex(std::string_view name) {
  if (name.empty()) return nullptr;
  bool existed = false;
  return Issue(AttachNamed(
      {ObjectKind::Mutex, name, false, 0, sizeof(MutexLayout)}, [](void*) { return false; }, MutexObject::Valid,
      [](Backing&& b) { return std::make_shared<MutexObject>(std::move(b)); }, [](KernelObject&) {}, &existed));
}

bool ReleaseNamedMutex(Handle mutex) {
  auto object = LookupAs<MutexObject>(mutex, ObjectKind::Mutex, "release mutex");
  return object && object->Release();
}

// ---------------------------------------------------------------------------------
// Events

Handle CreateNamedEvent(std::string_view name, bool manualReset, bool initialState, bool* alreadyExisted) {
  bool existed = false;
  std::shared_ptr<KernelObject> object;
  if (name.empty()) {
    Backing b;
    if (!AnonymousBacking(sizeof(EventLayout), &b)) return nullptr;
    EventObject::Initialise(b.view, manualReset, initialState);
    object = std::make_shared<EventObject>(std::move(b), false);
  } else {
    // An existing event keeps its type and state: the create opens it as it is.
    object = AttachNamed(
        {ObjectKind::Event, name, true, sizeof(EventLayout), sizeof(EventLayout)},
        [=](void* view) { return EventObject::Initialise(view, manualReset, initialState); }, EventObject::Valid,
        [](Backing&& b) { return std::make_shared<EventObject>(std::move(b), true); }, [](KernelObject&) {}, &existed);
  }
  if (alreadyExisted) *alreadyExisted = existed;
  return Issue(std::move(object));
}

Handle OpenNamedEvent(std::string_view name) {
  if (name.empty()) return nullptr;
  bool existed = false;
  return Issue(AttachNamed(
      {ObjectKind::Event, name, false, 0, sizeof(EventLayout)}, [](void*) { return false; }, EventObject::Valid,
      [](Backing&& b) { return std::make_shared<EventObject>(std::move(b), true); }, [](KernelObject&) {}, &existed));
}

bool SignalEvent(Handle event) {
  auto object = LookupAs<EventObject>(event, ObjectKind::Event, "set event");
  return object && object->Set();
}

bool ClearEvent(Handle event) {
  auto object = LookupAs<EventObject>(event, ObjectKind::Event, "reset event");
  return object && object->Clear();
}

// ---------------------------------------------------------------------------------
// Shared mappings

Handle CreateSharedMapping(std::string_view name, size_t size, bool* alreadyExisted, OnFork onFork) {
  if (alreadyExisted) *alreadyExisted = false;
  if (size == 0 || size > size_t(std::numeric_limits<off_t>::max())) {
    DebugOutput("nxplat: shared mapping of " + std::to_string(size) + " bytes refused");
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<KernelObject> object;
  if (name.empty()) {
    Backing b;
    if (!AnonymousBacking(size, &b)) return nullptr;
    object = std::make_shared<MappingObject>(std::move(b));
  } else {
    object = AttachNamed(
        {ObjectKind::Mapping, name, true, size, size, onFork}, [](void*) { return true; },
        [](const void*, size_t) { return true; },
        [](Backing&& b) { return std::make_shared<MappingObject>(std::move(b)); }, [](KernelObject&) {}, &existed);
    if (object && static_cast<MappingObject&>(*object).size() < size) {
      DebugOutput("nxplat: existing shared mapping is smaller than " + std::to_string(size) + " bytes");
      return nullptr;
    }
  }
  if (alreadyExisted) *alreadyExisted = existed;
  return Issue(std::move(object));
}

Handle OpenSharedMapping(std::string_view name, OnFork onFork) {
  if (name.empty()) return nullptr;
  bool existed = false;
  return Issue(AttachNamed(
      {ObjectKind::Mapping, name, false, 0, 1, onFork}, [](void*) { return false; },
      [](const void*, size_t) { return true; },
      [](Backing&& b) { return std::make_shared<MappingObject>(std::move(b)); }, [](KernelObject&) {}, &existed));
}

void* MappingView(Handle mapping) {
  auto object = LookupAs<MappingObject>(mapping, ObjectKind::Mapping, "mapping view");
  return object ? object->view() : nullptr;
}

size_t MappingSize(Handle mapping) {
  auto object = LookupAs<MappingObject>(mapping, ObjectKind::Mapping, "mapping size");
  return object ? object->size() : 0;
}

size_t RemoveUnheldMappings(std::string_view namePrefix) {
  // Names are escaped byte by byte, so a name's file begins with its prefix's file name
  // (hashed overlong names aside, which no prefix finds).
  const std::string filePrefix = ObjectFileName(KindWord(ObjectKind::Mapping), namePrefix);
  if (filePrefix.find('=') != std::string::npos) return 0;
  NamespaceLock lock(NamespaceRoot());
  if (!lock.ok()) return 0;
  return RemoveUnheldObjectFiles(
      lock.rootFd(), [](std::string_view fileName, std::string_view prefix) { return fileName.starts_with(prefix); },
      filePrefix);
}

// ---------------------------------------------------------------------------------
// Waits and close

WaitResult WaitOn(Handle object, uint32_t milliseconds) {
  // The reference keeps the object alive for the whole wait, even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<KernelObject> o = HandleTable::Instance().Lookup(object);
  if (!o) {
    DebugOutput("nxplat: wait: " + Describe(object) + " is not an open handle");
    return WaitResult::Failed;
  }
  switch (o->kind()) {
    case ObjectKind::Mutex: return static_cast<MutexObject&>(*o).Wait(milliseconds);
    case ObjectKind::Event: return static_cast<EventObject&>(*o).Wait(milliseconds);
    case ObjectKind::Mapping: break;
  }
  DebugOutput("nxplat: wait: " + Describe(object) + " is a " + KindWord(o->kind()) + ", which cannot be waited on");
  return WaitResult::Failed;
}

WaitResult WaitOnAny(const Handle* events, size_t count, uint32_t milliseconds, size_t* signalled) {
  if (signalled) *signalled = 0;
  if (!events || count == 0 || count > kMaxWaitObjects) {
    DebugOutput("nxplat: wait on any: " + std::to_string(count) + " objects refused");
    return WaitResult::Failed;
  }
  // The references keep the events alive for the whole wait.
  std::vector<std::shared_ptr<EventObject>> objects;
  for (size_t i = 0; i < count; ++i) {
    auto object = LookupAs<EventObject>(events[i], ObjectKind::Event, "wait on any");
    if (!object) return WaitResult::Failed;
    objects.push_back(std::move(object));
  }
  timespec deadline{};
  const timespec* until = nullptr;
  if (milliseconds != 0 && milliseconds != kInfinite) {
    deadline = MonotonicDeadline(CLOCK_MONOTONIC, milliseconds);
    until = &deadline;
  }
  std::vector<uint32_t> startSets;
  for (auto& o : objects) startSets.push_back(o->Sets());
  std::vector<futex_waitv> waiters(count);
  bool timedOut = false;
  for (;;) {
    // In order: when several are set, the first is taken and the others keep theirs.
    for (size_t i = 0; i < count; ++i) {
      uint32_t seen = 0;
      if (objects[i]->TryTake(startSets[i], &seen)) {
        if (signalled) *signalled = i;
        return WaitResult::Signalled;
      }
      waiters[i] = {seen, reinterpret_cast<uintptr_t>(&objects[i]->word()),
                    uint32_t(FUTEX_32 | (objects[i]->shared() ? 0 : FUTEX_PRIVATE_FLAG)), 0};
    }
    if (milliseconds == 0 || timedOut) return WaitResult::TimedOut;
    for (auto& o : objects) o->sleepers().fetch_add(1, std::memory_order_seq_cst);
    int err = FutexWaitAny(waiters, until);
    if (err == ENOSYS) {
      // No vectored wait here: sleep on the first word in short slices and look at
      // them all again after each one.
      timespec slice = MonotonicDeadline(CLOCK_MONOTONIC, 0);
      slice.tv_nsec += 2000000;
      if (slice.tv_nsec >= 1000000000) {
        slice.tv_nsec -= 1000000000;
        ++slice.tv_sec;
      }
      const bool last =
          until && (until->tv_sec < slice.tv_sec || (until->tv_sec == slice.tv_sec && until->tv_nsec <= slice.tv_nsec));
      err = FutexWait(&objects[0]->word(), uint32_t(waiters[0].val), last ? until : &slice, objects[0]->shared());
      if (err == ETIMEDOUT && !last) err = 0;
    }
    for (auto& o : objects) o->sleepers().fetch_sub(1, std::memory_order_relaxed);
    if (err == ETIMEDOUT) {
      timedOut = true;  // one more look before giving up
    } else if (err != 0 && err != EAGAIN && err != EINTR) {
      DebugOutput(std::string("nxplat: wait on any failed: ") + std::strerror(err));
      return WaitResult::Failed;
    }
  }
}

void SetEndPauseForTest(void (*pause)()) { g_endPause.store(pause); }

void HoldProcessLockForTest(ProcessLock lock, const std::function<void()>& whileHeld) {
  switch (lock) {
    case ProcessLock::Namespace: {
      std::lock_guard<std::mutex> held(NamespaceProcessMutex());
      whileHeld();
      return;
    }
    case ProcessLock::Handles:
      HandleTable::Instance().LockForFork();
      whileHeld();
      HandleTable::Instance().UnlockAfterFork();
      return;
    case ProcessLock::Root:
    case ProcessLock::RefusedRoots:
    case ProcessLock::WallClock:
    case ProcessLock::MessageSink: {
      std::lock_guard<std::mutex> held(*kProcessLocks[size_t(lock) - size_t(ProcessLock::Root)]);
      whileHeld();
      return;
    }
  }
}

bool CloseObject(Handle object) {
  // Dropped after the table's lock: the last reference may remove the object's file.
  std::shared_ptr<KernelObject> o = HandleTable::Instance().Remove(object);
  std::vector<std::shared_ptr<KernelObject>> parked;
  {
    std::lock_guard<std::mutex> lock(NamespaceProcessMutex());
    parked.swap(g_parked);
  }
  if (!o) {
    DebugOutput("nxplat: close: " + Describe(object) + " is not an open handle");
    return false;
  }
  return true;
}

}  // namespace nxplat

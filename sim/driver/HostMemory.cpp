// Copies to and from the memory of the process that made a request. A real driver pins a
// client's pages and lets the bridge's DMA engine move the data; a bad address comes back
// as a failed request, never as a fault in the client. Here the client's address space is
// our own, so the copy has to fail instead of faulting.
//
// The fast way is a plain memcpy under a fault guard: a SIGSEGV or SIGBUS whose address
// lies in the client's range, raised on the thread that copies, jumps back out of the copy
// and the request fails. Every other fault goes on to the handler that was there before us,
// or to the default action. The guard is used only while our handler is still the one in
// place and the thread does not block those signals; otherwise (and in sanitizer builds,
// whose run times own those signals) the range is checked first: process_vm_readv/writev
// for small blocks, and for large ones the kernel faults the pages in as the copy would.
//
// Why not always check first: on virtual machines one system call in the frame path costs
// about a microsecond and slows the copy after it by several more, so a frame that makes
// none moves at close to memcpy's speed and one that makes any at barely half of it. For
// the same reason the guard's own two checks are repeated per thread only when the last
// ones are older than kGuardCheckNs: a stream of frames is checked a hundred times a
// second, a single transfer every time.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <nxplatform/fork_handlers.h>

#include "HardwareWork.h"
#include "SimCore.h"

namespace nxsim::core {
namespace {

constexpr uint64_t kPage = 4096;
// Up to this size the checked way copies with one system call; above it the range is
// checked first and then copied plainly.
constexpr uint64_t kCheckedCopyLimit = 64 * 1024;
constexpr uint64_t kUserSpaceEnd = uint64_t(1) << 47;

#ifndef SS_AUTODISARM
#define SS_AUTODISARM (1u << 31)  // Linux 4.7; older C libraries do not name it
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGuardBuilt = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kGuardBuilt = false;
#else
constexpr bool kGuardBuilt = true;
#endif
#else
constexpr bool kGuardBuilt = true;
#endif

// ---- The fault guard --------------------------------------------------------------------

// A sanitizer run time in the process (this library may be built without one) owns the
// fault signals.
extern "C" {
__attribute__((weak)) void __asan_init();
__attribute__((weak)) void __tsan_init();
__attribute__((weak)) void __msan_init();
__attribute__((weak)) void __hwasan_init();
}
bool SanitizerInProcess() { return __asan_init || __tsan_init || __msan_init || __hwasan_init; }

// One slot per copy in progress. The handler finds its own by thread (pthread_self reads a
// register; nothing in it allocates or locks). On a fault it saves what the jump back must
// put right: the signal mask and the alternate stack as they were before the signal.
struct GuardSlot {
  std::atomic<pthread_t> thread{};
  std::atomic<bool> busy{false};
  uintptr_t low = 0;
  uintptr_t high = 0;
  sigjmp_buf* jump = nullptr;
  sigset_t mask{};
  stack_t altStack{};
};
constexpr int kGuardSlots = 64;
GuardSlot g_slots[kGuardSlots];

struct sigaction g_previous[2];  // SIGSEGV, SIGBUS: what was in place before us
std::atomic<bool> g_installed{false};
std::atomic<bool> g_guardAllowed{true};

int SignalIndex(int sig) { return sig == SIGBUS ? 1 : 0; }

void SetDefault(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
}

// What the kernel would have done with the signal had we not been there.
void PassOn(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[SignalIndex(sig)];
  const bool sent = info == nullptr || info->si_code <= 0;  // kill, raise, sigqueue
  if (previous.sa_handler == SIG_IGN && sent) return;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    // A fault cannot be ignored. A fault's instruction runs again and meets the default
    // action; a sent signal is sent again, to be taken once this handler returns.
    SetDefault(sig);
    if (sent) raise(sig);
    return;
  }
  if (previous.sa_flags & SA_RESETHAND) SetDefault(sig);
  // The handler's own mask; the signal itself is blocked here already (our action has no
  // SA_NODEFER) and is let through when that handler asked for it.
  sigset_t mask = previous.sa_mask;
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  if (previous.sa_flags & SA_NODEFER) {
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
  }
  if (previous.sa_flags & SA_SIGINFO) previous.sa_sigaction(sig, info, context);
  else previous.sa_handler(sig);
}

void OnFault(int sig, siginfo_t* info, void* context) {
  // Only a fault the kernel raised for an address counts; a general-protection fault (an
  // address outside user space) has none, and the copy never gets such a range.
  if (info && info->si_code > 0) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const pthread_t self = pthread_self();
    for (GuardSlot& slot : g_slots) {
      if (!slot.busy.load(std::memory_order_acquire)) continue;
      if (!pthread_equal(slot.thread.load(std::memory_order_relaxed), self)) continue;
      if (address < slot.low || address >= slot.high) continue;
      const ucontext_t* uc = static_cast<const ucontext_t*>(context);
      if (uc) {
        slot.mask = uc->uc_sigmask;
        slot.altStack = uc->uc_stack;
      }
      siglongjmp(*slot.jump, 1);
    }
  }
  PassOn(sig, info, context);
}

bool HandlerIsOurs(int sig) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFault;
}

void ForgetCopiesAtFork() {
  // Copies of other threads that were running in the parent do not run in the child.
  for (GuardSlot& slot : g_slots) {
    slot.thread.store(pthread_t{}, std::memory_order_relaxed);
    slot.jump = nullptr;
    slot.busy.store(false, std::memory_order_relaxed);
  }
}

// The guard is put in at the first copy, under this lock; a fork waits for none of it: the
// child makes the lock anew, and finds the guard in or not (or half in: ours on one
// signal, which Install sees and keeps).
std::mutex g_installMutex;
std::atomic<bool> g_installTried{false};

void StartAfreshInChild() {
  new (&g_installMutex) std::mutex;
  ForgetCopiesAtFork();
}
const nxplat::ForkHandlers g_forkHandled(nullptr, nullptr, StartAfreshInChild);

void Install() {
  // The opt-out for hosts that own the fault signals themselves.
  if (const char* setting = getenv("NX4K_SIM_FAULT_GUARD"); setting && std::strcmp(setting, "0") == 0) return;
  if (SanitizerInProcess()) return;
  // Put in already (by a thread of the parent of a forked child): the actions it
  // replaced are kept, not our own taken for them.
  if (HandlerIsOurs(SIGSEGV) || HandlerIsOurs(SIGBUS)) {
    if (HandlerIsOurs(SIGSEGV) && HandlerIsOurs(SIGBUS)) g_installed.store(true, std::memory_order_release);
    return;
  }
  // The actions in place are read before ours goes in, so a fault on another thread
  // meanwhile finds them.
  if (sigaction(SIGSEGV, nullptr, &g_previous[0]) != 0 || sigaction(SIGBUS, nullptr, &g_previous[1]) != 0) return;
  struct sigaction ours {};
  ours.sa_sigaction = OnFault;
  // On the alternate stack where the thread has one: a stack overflow elsewhere still
  // reaches the handler it was meant for.
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  struct sigaction replaced[2];
  if (sigaction(SIGSEGV, &ours, &replaced[0]) != 0) return;
  if (sigaction(SIGBUS, &ours, &replaced[1]) != 0) {
    sigaction(SIGSEGV, &replaced[0], nullptr);
    return;
  }
  g_previous[0] = replaced[0];
  g_previous[1] = replaced[1];
  g_installed.store(true, std::memory_order_release);
}

// Whether a fault in a copy on this thread would reach our handler: both signals still
// come to us (a client that puts its own handler in later and does not pass faults on
// turns the guard off) and this thread blocks neither (a blocked fault ends the process
// whatever the handler). Three system calls.
bool GuardReachable() {
  if (!HandlerIsOurs(SIGSEGV) || !HandlerIsOurs(SIGBUS)) return false;
  sigset_t blocked;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
  return !sigismember(&blocked, SIGSEGV) && !sigismember(&blocked, SIGBUS);
}

constexpr uint64_t kGuardCheckNs = 10'000'000;

uint64_t CoarseNowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);  // read from the vDSO page, no system call
  return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

bool GuardUsable() {
  if (!kGuardBuilt || !g_guardAllowed.load(std::memory_order_relaxed)) return false;
  if (!g_installTried.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_installTried.load(std::memory_order_relaxed)) {
      Install();
      g_installTried.store(true, std::memory_order_release);
    }
  }
  if (!g_installed.load(std::memory_order_acquire)) return false;
  struct Check {
    uint64_t atNs = 0;
    bool usable = false;
  };
  thread_local Check last;
  const uint64_t now = CoarseNowNs();
  if (last.atNs == 0 || now - last.atNs >= kGuardCheckNs) {
    last.usable = GuardReachable();
    last.atNs = now == 0 ? 1 : now;
  }
  return last.usable;
}

GuardSlot* TakeSlot() {
  for (GuardSlot& slot : g_slots) {
    bool expected = false;
    if (slot.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) return &slot;
  }
  return nullptr;
}

std::atomic<uint64_t> g_guardedCopies{0};

// The copy under the guard. For a copy into card memory the client's pages are read once
// (a byte each) before anything is written, so a buffer that cannot be read leaves the
// card memory as it was. False when the copy faulted on the client's range, or when no
// slot was free (then *guarded is false and nothing was copied).
bool GuardedCopy(bool toUser, void* local, uint64_t user, uint64_t bytes, bool* guarded) {
  GuardSlot* slot = TakeSlot();
  *guarded = slot != nullptr;
  if (!slot) return false;
  g_guardedCopies.fetch_add(1, std::memory_order_relaxed);
  sigjmp_buf jump;
  slot->low = uintptr_t(user) & ~uintptr_t(kPage - 1);
  slot->high = uintptr_t(user + bytes + kPage - 1) & ~uintptr_t(kPage - 1);
  if (slot->high < slot->low) slot->high = UINTPTR_MAX;
  slot->jump = &jump;
  slot->altStack.ss_flags = SS_DISABLE;
  slot->thread.store(pthread_self(), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Everything the jump back may see is volatile or outside this frame.
  volatile bool ok = false;
  if (sigsetjmp(jump, 0) == 0) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (toUser) {
      std::memcpy(reinterpret_cast<void*>(user), local, bytes);
    } else {
      const volatile uint8_t* probe = reinterpret_cast<const volatile uint8_t*>(user);
      for (uint64_t at = 0; at < bytes; at = (at | (kPage - 1)) + 1) (void)probe[at];
      (void)probe[bytes - 1];
      std::memcpy(local, reinterpret_cast<const void*>(user), bytes);
    }
    ok = true;
  } else {
    // Back from the handler without the kernel's return path: put back the mask, and an
    // alternate stack the signal took away (SS_AUTODISARM). Only a failed copy pays this.
    pthread_sigmask(SIG_SETMASK, &slot->mask, nullptr);
    if (slot->altStack.ss_flags & SS_AUTODISARM) sigaltstack(&slot->altStack, nullptr);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot->thread.store(pthread_t{}, std::memory_order_relaxed);
  slot->jump = nullptr;
  slot->busy.store(false, std::memory_order_release);
  return ok;
}

// ---- The checked path -------------------------------------------------------------------

// process_vm_readv/writev on this very process copy like memcpy but report an address that
// is not mapped or not usable instead of faulting. They cost a few microseconds a call and
// run at half memcpy's speed, so large blocks are checked first and then copied plainly.
std::atomic<bool> g_vmCopyUnavailable{false};

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif

// Whether the kernel faults pages in on advice (Linux 5.14 on), asked once on a page of
// our own.
alignas(4096) unsigned char g_advicePage[4096];
std::atomic<int> g_adviceWorks{-1};  // -1: not asked yet (two first askers ask alike)

bool PopulateAdviceWorks() {
  int works = g_adviceWorks.load(std::memory_order_relaxed);
  if (works < 0) {
    works = madvise(g_advicePage, sizeof g_advicePage, MADV_POPULATE_READ) == 0 ? 1 : 0;
    g_adviceWorks.store(works, std::memory_order_relaxed);
  }
  return works != 0;
}

// Whether a plain copy from (or, towards the user, into) the user range would run without
// a fault: the kernel faults the pages in as the copy would, and refuses a page that is not
// mapped, not readable or, towards the user, not writable. Without that advice only that
// the pages are mapped is checked (mincore).
bool RangeUsable(bool toUser, uint64_t user, uint64_t bytes) {
  uint64_t start = user & ~(kPage - 1);
  const uint64_t end = user + bytes;
  if (PopulateAdviceWorks()) {
    return madvise(reinterpret_cast<void*>(start), end - start, toUser ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0;
  }
  unsigned char residency[256];
  while (start < end) {
    const uint64_t chunk = std::min<uint64_t>(end - start, sizeof residency * kPage);
    if (mincore(reinterpret_cast<void*>(start), chunk, residency) != 0) return false;
    start += chunk;
  }
  return true;
}

bool CheckedCopy(bool toUser, void* local, uint64_t user, uint64_t bytes) {
  // A copy into card memory looks at the whole range before it writes anything: a read
  // that meets a bad page stops part way, over what the card held.
  const bool lookedAt = !toUser;
  if (lookedAt && !RangeUsable(false, user, bytes)) return false;
  if (bytes <= kCheckedCopyLimit && !g_vmCopyUnavailable.load(std::memory_order_relaxed)) {
    iovec l{local, bytes};
    iovec r{reinterpret_cast<void*>(user), bytes};
    const pid_t self = CurrentPid();
    ssize_t n = toUser ? process_vm_writev(self, &l, 1, &r, 1, 0) : process_vm_readv(self, &l, 1, &r, 1, 0);
    if (n == ssize_t(bytes)) return true;
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return false;
    g_vmCopyUnavailable.store(true, std::memory_order_relaxed);
  }
  if (!lookedAt && !RangeUsable(toUser, user, bytes)) return false;
  const HardwareWork dma;
  if (toUser) std::memcpy(reinterpret_cast<void*>(user), local, bytes);
  else std::memcpy(local, reinterpret_cast<const void*>(user), bytes);
  return true;
}

bool VmCopy(bool toUser, void* local, uint64_t user, uint64_t bytes) {
  if (bytes == 0) return true;
  if (user == 0 || user + bytes < user) return false;
  // An address above the lower half is no user address; it faults without telling where,
  // so only the checked way may meet it.
  if (user + bytes <= kUserSpaceEnd && GuardUsable()) {
    bool guarded = false;
    const bool ok = GuardedCopy(toUser, local, user, bytes, &guarded);
    if (guarded) return ok;
  }
  return CheckedCopy(toUser, local, user, bytes);
}

}  // namespace

bool CopyFromUser(void* destination, uint64_t source, uint64_t bytes) {
  return VmCopy(false, destination, source, bytes);
}

bool CopyToUser(uint64_t destination, const void* source, uint64_t bytes) {
  return VmCopy(true, const_cast<void*>(source), destination, bytes);
}

bool AllowFaultGuardedCopy(bool allowed) {
  g_guardAllowed.store(allowed, std::memory_order_relaxed);
  return kGuardBuilt && !SanitizerInProcess();
}

uint64_t FaultGuardedCopies() { return g_guardedCopies.load(std::memory_order_relaxed); }

}  // namespace nxsim::core

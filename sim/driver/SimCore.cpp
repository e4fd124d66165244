#include "SimCore.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/fork_handlers.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

namespace nxsim {

// ---- Model registry --------------------------------------------------------------------
namespace {
std::atomic<CardModel*> g_models[kModelSlotCount];

template <typename F>
void ForEachModel(F&& f) {
  for (size_t i = 0; i < kModelSlotCount; ++i)
    if (CardModel* m = g_models[i].load(std::memory_order_acquire)) f(*m);
}
}  // namespace

void RegisterCardModel(ModelSlot slot, CardModel* model) {
  size_t i = static_cast<size_t>(slot);
  if (i < kModelSlotCount) g_models[i].store(model, std::memory_order_release);
}

CardModel* RegisteredModel(ModelSlot slot) {
  size_t i = static_cast<size_t>(slot);
  return i < kModelSlotCount ? g_models[i].load(std::memory_order_acquire) : nullptr;
}

bool CardContext::RaiseInterrupt(uint32_t source) { return core::RaiseInterrupt(*m_state, source); }

void CardContext::ScheduleAt(int64_t t) {
  int64_t cur = m_state->nextDueNs.load(std::memory_order_relaxed);
  while (t < cur) {
    if (m_state->nextDueNs.compare_exchange_weak(cur, t, std::memory_order_acq_rel)) {
      // Waiters may sleep until a later time (or none): they must look again.
      core::RingDoorbell();
      return;
    }
  }
}

void CardContext::BeginChange(ModelSlot slot, uint32_t what) {
  m_state->journal.arg[0] = static_cast<uint32_t>(slot);
  m_state->journal.arg[1] = what;
  m_state->journal.op = kJournalModel;
}

void CardContext::EndChange() { m_state->journal.op = kJournalIdle; }

namespace core {
namespace {

constexpr const char* kBusName = "Nx4kSim.Bus";
std::string CardMappingName(uint32_t index) { return "Nx4kSim.Card." + std::to_string(index); }

struct ProcessState {
  std::mutex attachMutex;
  nxplat::Handle busMapping = nullptr;
  std::atomic<BusState*> bus{nullptr};
  nxplat::Handle cardMappings[kMaxCards] = {};
  std::atomic<CardState*> cards[kMaxCards] = {};

  std::mutex configMutex;
  uint64_t configGeneration = 0;
  std::shared_ptr<const SimConfig> config;

  // The attachment's gate: outermost uses in flight, and whether a detach holds it shut.
  std::atomic<uint32_t> users{0};
  std::atomic<uint32_t> shut{0};
  std::mutex detachMutex;
  std::atomic<bool> keepAttached{false};

  // The set-ups of other processes this one gave up waiting for: each is waited for
  // once; later attaches fail at once while that same set-up stays unfinished. A later
  // set-up, by the same process too, is waited for as any other.
  struct GaveUp {
    std::string what;
    int32_t setterPid;
    uint64_t setUp;
  };
  std::mutex gaveUpMutex;
  std::vector<GaveUp> gaveUp;
};

thread_local uint32_t t_useDepth = 0;  // this thread's nested uses of the attachment

// Made at the first use without a lock, and never destroyed (threads of a client may
// still run requests while the process exits). A function's static would leave a child
// that a fork caught in its making waiting for ever.
std::atomic<ProcessState*> g_process{nullptr};

ProcessState& Process() {
  ProcessState* p = g_process.load(std::memory_order_acquire);
  if (p) return *p;
  auto* made = new ProcessState;
  if (g_process.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *p;
}

std::atomic<int32_t> g_pid{0};  // CurrentPid's cache

// This process's token in the set-ups it runs (InitWord::setUp), drawn at its first
// set-up; 0 until then. A fork's child draws its own.
std::atomic<uint32_t> g_setUpToken{0};
std::atomic<uint32_t> g_setUpCount{0};  // this process's set-ups so far

// splitmix64's finaliser: every bit of the input reaches every bit of the result.
uint64_t Mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// What /proc says of a process: whether it is gone (a zombie whose threads have all
// ended). False when it cannot be read, the process hidden included (hidepid, no /proc).
bool ReadProcessGone(int32_t pid, bool* gone) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The name (field 2) may hold spaces and parentheses: the fields after it follow the
  // last ')'. Field 3 is the state, 20 the number of threads.
  const char* field = std::strrchr(text, ')');
  if (!field) return false;
  char state = 0;
  long threads = 0;
  int at = 2;
  for (const char* p = field + 1; *p; ++p) {
    if (*p != ' ') continue;
    ++at;
    if (at == 3) state = p[1];
    if (at == 20) {
      threads = std::strtol(p + 1, nullptr, 10);
      break;
    }
  }
  if (at != 20) return false;
  // A process whose first thread ended while others run shows as a zombie too, so the
  // number of its threads decides.
  *gone = (state == 'Z' || state == 'X') && threads <= 1;
  return true;
}

// The token of this process's set-ups: a number drawn from the clocks and the id, which
// only this process uses.
uint32_t SetUpToken() {
  uint32_t token = g_setUpToken.load(std::memory_order_relaxed);
  if (token != 0) return token;
  timespec mono{}, real{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  token = uint32_t(Mix64((uint64_t(mono.tv_sec) * 1'000'000'000u + uint64_t(mono.tv_nsec)) ^
                         (uint64_t(real.tv_sec) * 1'000'000'000u + uint64_t(real.tv_nsec)) * 0x9E3779B97F4A7C15u ^
                         uint64_t(uint32_t(CurrentPid())) << 21));
  if (token == 0) token = 1;
  uint32_t none = 0;
  return g_setUpToken.compare_exchange_strong(none, token, std::memory_order_relaxed) ? token : none;
}

// Test seams (SimCore.h): what a set-up or an attach runs first. Set before any use.
std::atomic<void (*)(const char*, bool)> g_setUpPauseFn{nullptr};
std::atomic<void (*)(uint32_t)> g_attachPauseFn{nullptr};
std::atomic<void (*)(uint32_t)> g_leavePauseFn{nullptr};

// A child made by fork runs only the thread that forked. The fork waits for none of the
// attachment's locks (a thread may hold one while it waits for another process to set
// up the bus or a card): the child makes them anew, forgets the other threads' uses and
// a detach one of them was running, and reads the configuration again. What the
// parent's threads were attaching or detaching stands in the child as they left it:
// each pointer is whole or null, and a handle they had not yet stored is only one more
// hold on an object the child holds anyway.
void StartAfreshInChild() {
  g_pid.store(0, std::memory_order_relaxed);
  g_setUpToken.store(0, std::memory_order_relaxed);  // the child's set-ups are its own
  ProcessState* p = g_process.load(std::memory_order_relaxed);
  if (!p) return;
  new (&p->attachMutex) std::mutex;
  new (&p->configMutex) std::mutex;
  new (&p->detachMutex) std::mutex;
  new (&p->gaveUpMutex) std::mutex;
  // Possibly half changed by another thread: left as they are (a few bytes lost).
  new (&p->config) std::shared_ptr<const SimConfig>();
  new (&p->gaveUp) std::vector<ProcessState::GaveUp>();
  p->configGeneration = 0;
  p->users.store(t_useDepth != 0 ? 1 : 0, std::memory_order_relaxed);
  p->shut.store(0, std::memory_order_relaxed);
}
const nxplat::ForkHandlers g_startAfreshInChild(nullptr, nullptr, StartAfreshInChild);

// Whether a process lives, as every process can tell: kill(pid, 0) finds it, and /proc,
// where it shows the process, does not show a zombie (killed, not yet reaped). A process
// that kill finds and /proc does not show (hidepid, no /proc) is alive.
bool ProcessAlive(int32_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  bool gone = false;
  return !ReadProcessGone(pid, &gone) || !gone;
}

enum class InitResult { Ready, GaveUp, Foreign, Unavailable };

// Runs `init` once per fresh mapping, whichever process gets there first: the one that
// takes the state's set-up lock (`lockName`, a robust named mutex) and finds the state
// not ready. A setter holds that lock until the state is ready, so one that finds it
// marked busy holds the lock of a setter that is gone (the kernel marked the lock
// abandoned when its holder died, a zombie included, in whatever namespace of time or
// /proc its waiters run): it sets the state up again over what that one left
// (init(true)), unless othersLayout() says the state is another build's. A setter that
// is alive but does not finish (stuck in the kernel, stopped) is waited for, said so on
// standard error, and given up on after 30 s of the SDK clock; this process then fails
// at once later while that same set-up stays unfinished. Called holding no lock of the
// process: a thread that waits here holds up no other thread. Another thread of this
// process setting up is waited for quietly (it is running).
template <typename F, typename G>
InitResult InitOnce(InitWord& w, const std::string& what, const std::string& lockName, F&& init, G&& othersLayout) {
  // A phase this build never writes (an earlier build's set-up under way among them) is
  // another build's, and so is a fresh phase beside a setter.
  const auto foreign = [](uint64_t mark) {
    const uint32_t phase = PhaseOf(mark);
    return phase == kInitFresh ? mark != 0 : phase != kInitBusy && phase != kInitReady;
  };
  uint64_t mark = w.mark.load(std::memory_order_acquire);
  if (PhaseOf(mark) == kInitReady) return InitResult::Ready;
  if (foreign(mark)) return InitResult::Foreign;
  const nxplat::Handle lock = nxplat::CreateNamedMutex(lockName, false);
  if (!lock) return InitResult::Unavailable;
  const auto end = [&](InitResult result) {
    nxplat::CloseObject(lock);
    return result;
  };
  const auto got = [](nxplat::WaitResult r) {
    return r == nxplat::WaitResult::Signalled || r == nxplat::WaitResult::Abandoned;
  };
  ProcessState& p = Process();
  // Looked at on every round of the wait, so without allocating (a fork meanwhile would
  // find nothing of it half done).
  const auto gaveUpOn = [&](int32_t pid, uint64_t setUp) {
    std::lock_guard<std::mutex> held(p.gaveUpMutex);
    for (const ProcessState::GaveUp& g : p.gaveUp)
      if (g.setterPid == pid && g.setUp == setUp && g.what == what) return true;
    return false;
  };
  int64_t start = nxplat::NowNs();
  bool told = false, waitSeen = false, lookedAgain = false;
  for (nxplat::WaitResult r = nxplat::WaitOn(lock, 0); !got(r);) {
    if (r == nxplat::WaitResult::Failed) return end(InitResult::Unavailable);
    // Held: by a setter, or by a process that found the state ready and lets go again.
    mark = w.mark.load(std::memory_order_acquire);
    if (PhaseOf(mark) == kInitReady) return end(InitResult::Ready);
    if (foreign(mark)) return end(InitResult::Foreign);
    // Who sets up, once the holder has marked the state (a fresh state's holder has not
    // yet; a taker's marks come a moment after it took the lock from a gone setter).
    const bool marked = PhaseOf(mark) == kInitBusy;
    const int32_t pid = SetterOf(mark);
    const uint64_t setUp = w.setUp.load(std::memory_order_relaxed);
    // Another thread of this process, running.
    const bool ours = marked && pid == CurrentPid() && uint32_t(setUp >> 32) == SetUpToken();
    if (!ours && marked && gaveUpOn(pid, setUp)) {
      if (lookedAgain) return end(InitResult::GaveUp);
      // Once more after a moment, which a taker's marks do not outlast.
      lookedAgain = true;
      r = nxplat::WaitOn(lock, 100);
      continue;
    }
    const std::string who = marked ? "process " + std::to_string(pid) : std::string("another process");
    if (!ours && !waitSeen) {
      waitSeen = true;
      if (auto pause = g_setUpPauseFn.load()) {
        pause(what.c_str(), false);
        // A test's pause is not part of the wait: its bounds count from here, and the
        // set-up is looked at again first.
        start = nxplat::NowNs();
        r = nxplat::WaitOn(lock, 0);
        continue;
      }
    }
    const int64_t now = nxplat::NowNs();
    if (!ours && !told && now >= start + 2'000'000'000) {
      std::fprintf(stderr, "nx4ksim: waiting for %s to finish setting up %s\n", who.c_str(), what.c_str());
      told = true;
    }
    if (!ours && now >= start + 30'000'000'000) {
      std::fprintf(stderr, "nx4ksim: %s has not finished setting up %s in 30 s; giving up on it\n", who.c_str(),
                   what.c_str());
      if (marked) {
        std::lock_guard<std::mutex> held(p.gaveUpMutex);
        p.gaveUp.push_back({what, pid, setUp});
      }
      return end(InitResult::GaveUp);
    }
    // Until the next bound, or a second of looking again at who sets up.
    const int64_t bound = start + (told ? 30 : 2) * int64_t(1'000'000'000);
    const int64_t next = ours ? now + 1'000'000'000 : std::min<int64_t>(bound, now + 1'000'000'000);
    r = nxplat::WaitOn(lock, uint32_t(std::max<int64_t>(1, (next - now + 999'999) / 1'000'000)));
  }
  // The set-up lock is this thread's: nobody else sets the state up meanwhile.
  mark = w.mark.load(std::memory_order_acquire);
  InitResult result = InitResult::Ready;
  if (foreign(mark) || (PhaseOf(mark) == kInitBusy && othersLayout())) {
    result = InitResult::Foreign;
  } else if (PhaseOf(mark) != kInitReady) {
    w.setUp.store(uint64_t(SetUpToken()) << 32 | g_setUpCount.fetch_add(1, std::memory_order_relaxed),
                  std::memory_order_relaxed);
    w.mark.store(InitMark(kInitBusy, CurrentPid()), std::memory_order_release);
    if (auto pause = g_setUpPauseFn.load()) pause(what.c_str(), true);
    init(/*takeover=*/PhaseOf(mark) == kInitBusy);
    w.mark.store(InitMark(kInitReady, CurrentPid()), std::memory_order_release);
  }
  nxplat::ReleaseNamedMutex(lock);
  return end(result);
}

void InitLock(SharedLock& lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&lock.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  lock.repairs = 0;
}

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

// The layout a new bus takes. Text that does not parse is said once per process (the
// layout is read at each driver open while the process is not attached).
SimConfig ConfigFromEnvironment() {
  SimConfig c = DefaultConfig();
  auto text = nxplat::GetSetting("NX4K_SIM");
  if (!text) return c;
  std::string error;
  if (!ParseConfig(*text, &c, &error)) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      std::fprintf(stderr, "NX4K_SIM: %s; the simulated cards take their defaults\n%s", error.c_str(),
                   ConfigHelp().c_str());
    c = DefaultConfig();
  }
  return c;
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

// Zero-fills a page-aligned part of a mapping, giving its pages back where possible.
void ZeroRange(void* start, size_t bytes) {
  auto p = reinterpret_cast<uintptr_t>(start);
  if (p % 4096 == 0 && bytes % 4096 == 0 && madvise(start, bytes, MADV_REMOVE) == 0) return;
  std::memset(start, 0, bytes);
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

// ---- Attachment ----------------------------------------------------------------------

AttachmentUse::AttachmentUse() {
  if (t_useDepth++ != 0) return;
  ProcessState& p = Process();
  for (;;) {
    p.users.fetch_add(1, std::memory_order_seq_cst);
    if (p.shut.load(std::memory_order_seq_cst) == 0) return;
    if (p.users.fetch_sub(1, std::memory_order_seq_cst) == 1) p.users.notify_all();
    p.shut.wait(1, std::memory_order_seq_cst);
  }
}

AttachmentUse::~AttachmentUse() {
  if (--t_useDepth != 0) return;
  ProcessState& p = Process();
  if (p.users.fetch_sub(1, std::memory_order_seq_cst) == 1 && p.shut.load(std::memory_order_seq_cst) != 0)
    p.users.notify_all();
}

void KeepAttached() { Process().keepAttached.store(true, std::memory_order_relaxed); }

void HoldAttachmentLockForTest(AttachmentLock lock, const std::function<void()>& whileHeld) {
  ProcessState& p = Process();
  std::mutex& m = lock == AttachmentLock::Attach          ? p.attachMutex
                  : lock == AttachmentLock::Configuration ? p.configMutex
                                                          : p.detachMutex;
  std::lock_guard<std::mutex> held(m);
  whileHeld();
}

namespace {

// Lets go of what this process maps of the cards (or, with bus, of the bus too) once no
// thread of it uses them and nothing of it can still point into them (no driver handle,
// so no registration, and no waiter thread; not kept by the test interface, unless bus,
// which lets go of that too). Closing a mapping removes its file when no other process
// holds it, under the namespace guard that every attach takes too: an attach in another
// process meets either the state as it was or none, and powers on afresh.
void Detach(bool bus) {
  ProcessState& p = Process();
  std::lock_guard<std::mutex> detaching(p.detachMutex);
  p.shut.store(1, std::memory_order_seq_cst);
  for (uint32_t u; (u = p.users.load(std::memory_order_seq_cst)) != 0;) p.users.wait(u, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(p.attachMutex);
    if ((bus || !p.keepAttached.load(std::memory_order_relaxed)) && OpenHandleCount() == 0 && !WaiterRunning()) {
      for (uint32_t i = 0; i < kMaxCards; ++i) {
        p.cards[i].store(nullptr, std::memory_order_release);
        if (nxplat::Handle h = std::exchange(p.cardMappings[i], nullptr)) nxplat::CloseObject(h);
      }
      if (bus) {
        p.bus.store(nullptr, std::memory_order_release);
        if (nxplat::Handle h = std::exchange(p.busMapping, nullptr)) nxplat::CloseObject(h);
        std::lock_guard<std::mutex> config(p.configMutex);
        p.config.reset();
        p.configGeneration = 0;
      }
    }
  }
  p.shut.store(0, std::memory_order_seq_cst);
  p.shut.notify_all();
}

// Said once per process: a line for every try would repeat itself for every name a
// device search tries.
void SayOnce(std::atomic<bool>& said, const std::string& line) {
  if (!said.exchange(true)) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void SetSetUpPauseForTest(void (*pause)(const char* what, bool mine)) { g_setUpPauseFn.store(pause); }
void SetAttachPauseForTest(void (*pause)(uint32_t card)) { g_attachPauseFn.store(pause); }
void SetLeavePauseForTest(void (*pause)(uint32_t card)) { g_leavePauseFn.store(pause); }

bool LeaveSetUpOfGoneNamesakeForTest(uint32_t index, int32_t pid) {
  if (index >= kMaxCards || pid <= 0) return false;
  // Held for the rest of the process, as the gone process's own handle would have been.
  nxplat::Handle h = nxplat::CreateSharedMapping(CardMappingName(index), sizeof(CardState));
  auto* state = h ? static_cast<CardState*>(nxplat::MappingView(h)) : nullptr;
  if (!state) return false;
  if (state->init.mark.load(std::memory_order_acquire) != 0) return false;
  // A set-up of another process with that id (not this process's token), whose lock
  // nobody holds.
  state->init.setUp.store(uint64_t(~SetUpToken() | 1) << 32, std::memory_order_relaxed);
  state->init.mark.store(InitMark(kInitBusy, pid), std::memory_order_release);
  return true;
}

namespace {

// The refusal of another build's state: said once per state and process, on standard
// error, whatever the debug output says (nothing else would tell why no card is found).
void SayIncompatible(std::atomic<bool>& said, const std::string& what) {
  SayOnce(said, "nx4ksim: " + what + " in " + nxplat::NamespaceRoot() +
                    " is held by an incompatible build of the SDK; builds of different versions must not share a "
                    "namespace root (NX4K_NAMESPACE)");
}

}  // namespace

// A shared state's mapping, made or found, and set up once for every process (InitOnce,
// under the lock "<name>.SetUp"); null, said at most once, when it cannot be had. Called
// without the process's attach lock, so that a thread waiting for another process's
// set-up holds up no other thread. setUp(state, takeover): takeover when a setter that
// is gone left the state half set up.
template <typename State, typename F>
State* MapAndSetUp(const std::string& name, const std::string& what, std::atomic<bool>& saidIncompatible,
                   nxplat::Handle* handle, F&& setUp) {
  nxplat::Handle h = nxplat::CreateSharedMapping(name, sizeof(State));
  auto* state = h ? static_cast<State*>(nxplat::MappingView(h)) : nullptr;
  if (!state) {
    if (h) nxplat::CloseObject(h);
    // A state of another size is another build's. A refused namespace root was said
    // already, once; the platform's debug output says why any other create failed.
    if (nxplat::Handle existing = nxplat::OpenSharedMapping(name)) {
      const bool otherSize = nxplat::MappingSize(existing) != sizeof(State);
      nxplat::CloseObject(existing);
      if (otherSize) {
        SayIncompatible(saidIncompatible, what);
        return nullptr;
      }
    }
    nxplat::DebugOutput("nx4ksim: cannot create " + what + " under " + nxplat::NamespaceRoot());
    return nullptr;
  }
  const InitResult result = InitOnce(
      state->init, what, name + ".SetUp",
      [&](bool takeover) {
        state->layoutSize = LayoutStamp<State>();
        InitLock(state->lock);
        setUp(*state, takeover);
      },
      [&] { return state->layoutSize != 0 && state->layoutSize != LayoutStamp<State>(); });
  if (result != InitResult::Ready || state->layoutSize != LayoutStamp<State>()) {
    if (result == InitResult::Unavailable) {
      nxplat::DebugOutput("nx4ksim: the set-up lock of " + what + " cannot be had under " + nxplat::NamespaceRoot());
    } else if (result != InitResult::GaveUp) {
      SayIncompatible(saidIncompatible, what);
    }
    nxplat::CloseObject(h);
    return nullptr;
  }
  *handle = h;
  return state;
}

// Keeps a mapping made by MapAndSetUp as this process's, unless another thread kept one
// first: that one is the process's and the handle is closed (outside the lock).
template <typename State>
State* Keep(std::atomic<State*>& kept, nxplat::Handle& keptHandle, State* state, nxplat::Handle h) {
  ProcessState& p = Process();
  {
    std::lock_guard<std::mutex> lock(p.attachMutex);
    if (State* first = kept.load(std::memory_order_acquire)) {
      state = first;
    } else {
      keptHandle = std::exchange(h, nullptr);
      kept.store(state, std::memory_order_release);
    }
  }
  if (h) nxplat::CloseObject(h);
  return state;
}

// The bus is made (or found) at the process's first use of the driver and kept until
// the process ends: a device search tries every driver's name, and each try would
// otherwise attach and let go of it again. Its file goes with the last process to end
// (the platform lets go of what a process holds at its exit).
BusState* Bus() {
  AttachmentUse use;
  ProcessState& p = Process();
  if (BusState* b = p.bus.load(std::memory_order_acquire)) return b;
  static std::atomic<bool> said{false};
  nxplat::Handle h = nullptr;
  BusState* bus = MapAndSetUp<BusState>(kBusName, "the simulated bus", said, &h, [](BusState& b, bool) {
    b.config = ConfigFromEnvironment();
    BuildPciFunctions(b);
    b.configGeneration.store(1, std::memory_order_release);
  });
  return bus ? Keep(p.bus, p.busMapping, bus, h) : nullptr;
}

CardState* AttachedCard(uint32_t index) {
  return index < kMaxCards ? Process().cards[index].load(std::memory_order_acquire) : nullptr;
}

namespace {

// Whether a model has work left on the card for an attach or a leave (read without the
// card's lock).
bool WorkLeft(CardState& card) {
  bool left = false;
  ForEachModel([&](CardModel& m) { left = left || m.WorkLeft(card); });
  return left;
}

}  // namespace

CardState* Card(uint32_t index) {
  if (index >= kMaxCards) return nullptr;
  AttachmentUse use;
  ProcessState& p = Process();
  if (CardState* c = p.cards[index].load(std::memory_order_acquire)) return c;
  auto config = Config();
  if (!config) return nullptr;
  static std::atomic<bool> said[kMaxCards];
  bool poweredOnHere = false;
  nxplat::Handle h = nullptr;
  CardState* made = MapAndSetUp<CardState>(
      CardMappingName(index), "the state of card " + std::to_string(index), said[index], &h,
      [&](CardState& card, bool takeover) {
        card.cardIndex = index;
        CardContext ctx(&card, nxplat::NowNs());
        // A new mapping is zero-filled; what a setter that is gone left is not.
        PowerOn(ctx, config->cards[index], /*fresh=*/!takeover);
        poweredOnHere = true;
      });
  if (!made) return nullptr;
  CardState* card = Keep(p.cards[index], p.cardMappings[index], made, h);
  if (card != made || poweredOnHere) return card;  // another thread's attach, or a card this one powered on
  // The attach pass: what a process killed half-way left unsaved (a stored memory whose
  // file lags the card) is saved under the card's lock, which is taken only then, so
  // that a process stopped here holds up nobody's stream.
  {
    std::optional<CardAccess> access;
    if (WorkLeft(*card)) access.emplace(index, false);
    if (access && access->ok()) ForEachModel([&](CardModel& m) { m.Attached(access->ctx()); });
    if (auto pause = g_attachPauseFn.load()) pause(index);
  }
  // The attach's file-system work, with no lock held: another process stopped here (or
  // slow here) holds up nobody.
  ForEachModel([&](CardModel& m) { m.TidyFiles(index); });
  return card;
}

void LeaveCards() {
  for (uint32_t i = 0; i < kMaxCards; ++i) {
    AttachmentUse use;
    CardState* card = Process().cards[i].load(std::memory_order_acquire);
    if (!card) continue;
    {
      std::optional<CardAccess> access;  // the card's lock only when there is something to save
      if (WorkLeft(*card)) access.emplace(i, false);
      if (access && access->ok()) ForEachModel([&](CardModel& m) { m.Leaving(access->ctx()); });
      if (auto pause = g_leavePauseFn.load()) pause(i);
    }
    ForEachModel([&](CardModel& m) { m.TidyFiles(i); });
  }
  DetachWhenIdle();
}

bool LetGoOfAttachment() {
  ProcessState& p = Process();
  p.keepAttached.store(false, std::memory_order_relaxed);
  Detach(/*bus=*/true);
  const bool detached = p.bus.load(std::memory_order_acquire) == nullptr;
  if (!detached) KeepAttached();
  return detached;
}

void DetachWhenIdle() {
  if (!Process().keepAttached.load(std::memory_order_relaxed)) Detach(/*bus=*/false);
}

// ---- Locks ---------------------------------------------------------------------------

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

// ---- Configuration -------------------------------------------------------------------

// Copied without the bus lock: a copy that a change overlapped (the change mark or the
// count moved) is taken again under the lock, which waits for the change (a test's) or
// repairs it when its process died.
std::shared_ptr<const SimConfig> Config() {
  AttachmentUse use;
  BusState* bus = Bus();
  if (!bus) return nullptr;
  ProcessState& p = Process();
  uint64_t gen = bus->configGeneration.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> lock(p.configMutex);
    if (p.config && p.configGeneration == gen) return p.config;
  }
  auto fresh = std::make_shared<SimConfig>();
  bool whole = false;
  if (bus->configuring.load(std::memory_order_acquire) == 0) {
    std::memcpy(static_cast<void*>(fresh.get()), &bus->config, sizeof(SimConfig));
    std::atomic_thread_fence(std::memory_order_acquire);
    whole = bus->configuring.load(std::memory_order_relaxed) == 0 &&
            bus->configGeneration.load(std::memory_order_relaxed) == gen;
  }
  if (!whole) {
    BusLock lock;
    if (!lock.ok()) return nullptr;
    *fresh = lock.bus().config;
    gen = lock.bus().configGeneration.load(std::memory_order_acquire);
  }
  std::lock_guard<std::mutex> lock(p.configMutex);
  p.config = fresh;
  p.configGeneration = gen;
  return fresh;
}

bool ChangeConfig(const std::function<void(BusState&)>& change) {
  BusLock lock;
  if (!lock.ok()) return false;
  BusState& bus = lock.bus();
  // Marked before the first byte changes: a reader that copied meanwhile sees the mark or
  // the count moved.
  bus.configuring.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  change(bus);
  bus.configGeneration.fetch_add(1, std::memory_order_release);
  bus.configuring.store(0, std::memory_order_release);
  return true;
}

bool ApplyConfig(const SimConfig& config) {
  if (!ChangeConfig([&](BusState& bus) {
        bus.config = config;
        BuildPciFunctions(bus);
      }))
    return false;
  PowerOnAll();
  return true;
}

void PowerOnAll() {
  auto config = Config();
  if (!config) return;
  for (uint32_t i = 0; i < config->cardCount; ++i) {
    CardAccess access(i, false);
    if (access.ok()) PowerOn(access.ctx(), config->cards[i]);
  }
}

// ---- Card operations -----------------------------------------------------------------

void PowerOn(CardContext& ctx, const CardConfig& config, bool fresh) {
  CardState& s = ctx.State();
  s.journal.op = kJournalPowerOn;
  s.config = config;
  s.epochNs = ctx.NowNs();
  s.nextDueNs.store(0, std::memory_order_relaxed);
  s.heldAtNs.store(0, std::memory_order_relaxed);  // a new card runs
  s.stopAtNs.store(0, std::memory_order_relaxed);
  std::memset(s.plx, 0, sizeof s.plx);
  std::memset(s.bridgeEeprom, 0, sizeof s.bridgeEeprom);
  s.interruptEnables.store(0, std::memory_order_relaxed);
  // The interrupt counters run on: registrations compare them with what they last saw.
  s.interruptsSuppressed = 0;
  std::memset(static_cast<void*>(s.dma), 0, sizeof s.dma);
  std::memset(s.bar3, 0, sizeof s.bar3);
  if (!fresh) {  // a new mapping is zero-filled already
    ZeroRange(s.models, sizeof s.models);
    ZeroRange(s.sdram, sizeof s.sdram);
  }

  // Reset values the library relies on: READY# input enable of local space 0, USERO high.
  s.plx[PlxRegLocalBusRegion0 / 4] = 1u << 6;
  s.plx[PlxRegControl / 4] = 1u << PlxUserOutputBit;
  s.bar3[kFpgaRegCardType / 4] = config.cardType;
  s.bar3[kFpgaRegVersion / 4] = config.fpgaVersion;
  ++s.powerOns;
  ForEachModel([&](CardModel& m) { m.PowerOn(ctx); });
  s.journal.op = kJournalIdle;
}

void BridgeReset(CardContext& ctx) {
  CardState& s = ctx.State();
  for (auto& ch : s.dma) {
    if (ch.state == DmaState::Busy || ch.state == DmaState::Paused) {
      ch.state = DmaState::Idle;
      ch.stalled = 0;
      ++ch.aborted;
    }
  }
  // The local registers go back to their reset values; the driver's own state (open
  // channels, interrupt enables, notifications) stays.
  std::memset(s.plx, 0, sizeof s.plx);
  s.plx[PlxRegLocalBusRegion0 / 4] = 1u << 6;
  s.plx[PlxRegControl / 4] = 1u << PlxUserOutputBit;
  ForEachModel([&](CardModel& m) { m.BridgeReset(ctx); });
}

void CatchUp(CardContext& ctx, bool force) {
  CardState& s = ctx.State();
  if (!force && ctx.NowNs() < s.nextDueNs.load(std::memory_order_acquire)) return;
  int64_t next = kNever;
  s.nextDueNs.store(kNever, std::memory_order_relaxed);
  ForEachModel([&](CardModel& m) { next = std::min(next, m.CatchUp(ctx)); });
  ctx.ScheduleAt(next);
}

uint64_t BarSize(uint32_t bar) {
  switch (bar) {
    case 0: return kBar0Size;
    case 2: return kSdramSize;
    case 3: return kBar3Size;
    default: return 0;
  }
}

namespace {

bool InBar(uint32_t bar, uint64_t offset, uint64_t bytes) {
  uint64_t size = BarSize(bar);
  return size != 0 && offset <= size && bytes <= size - offset;
}

Space SpaceOf(uint32_t bar) { return bar == 0 ? Space::PlxRegisters : bar == 2 ? Space::Bar2 : Space::Bar3; }

bool ModelClaimsBlock(CardContext& ctx, uint32_t bar, uint64_t offset, uint64_t bytes) {
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.ClaimsBlock(ctx, SpaceOf(bar), offset, bytes); });
  return claimed;
}

// Plain store behind a word of BAR 2 or BAR 3.
uint32_t* StoreWord(CardState& s, uint32_t bar, uint64_t offset) {
  if (bar == 2) return reinterpret_cast<uint32_t*>(s.sdram + offset);
  return &s.bar3[offset / 4];
}

}  // namespace

uint32_t PlxRead(CardContext& ctx, uint32_t offset) {
  offset &= (PlxRegisterFileSize - 1) & ~3u;
  uint32_t value = 0;
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Read32(ctx, Space::PlxRegisters, offset, &value); });
  if (!claimed) value = ctx.State().plx[offset / 4];
  ForEachModel([&](CardModel& m) { m.PlxRegisterRead(ctx, offset, &value); });
  return value;
}

void PlxWrite(CardContext& ctx, uint32_t offset, uint32_t value) {
  offset &= (PlxRegisterFileSize - 1) & ~3u;
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Write32(ctx, Space::PlxRegisters, offset, value); });
  if (claimed) return;
  uint32_t& reg = ctx.State().plx[offset / 4];
  const uint32_t before = reg;
  uint32_t after = value;
  if (offset == PlxRegControl) {
    // USERI is an input: a write leaves it as the pin drives it.
    const uint32_t in = 1u << PlxUserInputBit;
    after = (value & ~in) | (before & in);
  }
  reg = after;
  ForEachModel([&](CardModel& m) { m.PlxRegisterWritten(ctx, offset, before, after); });
}

bool BarRead32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t* value) {
  if (offset % 4 != 0 || !InBar(bar, offset, 4)) return false;
  if (bar == 0) {
    *value = PlxRead(ctx, uint32_t(offset));
    return true;
  }
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Read32(ctx, SpaceOf(bar), uint32_t(offset), value); });
  if (!claimed) *value = *StoreWord(ctx.State(), bar, offset);
  return true;
}

bool BarWrite32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t value) {
  if (offset % 4 != 0 || !InBar(bar, offset, 4)) return false;
  if (bar == 0) {
    PlxWrite(ctx, uint32_t(offset), value);
    return true;
  }
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Write32(ctx, SpaceOf(bar), uint32_t(offset), value); });
  if (!claimed) *StoreWord(ctx.State(), bar, offset) = value;
  return true;
}

bool BarReadBlock(CardContext& ctx, uint32_t bar, uint64_t offset, void* destination, uint64_t bytes) {
  if (!InBar(bar, offset, bytes)) return false;
  if (bytes == 0) return true;
  auto* out = static_cast<uint8_t*>(destination);
  if (bar == 2 && !ModelClaimsBlock(ctx, bar, offset, bytes)) {
    std::memcpy(out, ctx.State().sdram + offset, bytes);
    return true;
  }
  if (bar != 2 && (offset % 4 != 0 || bytes % 4 != 0)) return false;
  // Word by word through the models; partial words at the ends of a BAR 2 block.
  for (uint64_t pos = offset & ~uint64_t(3); pos < offset + bytes; pos += 4) {
    uint32_t word = 0;
    BarRead32(ctx, bar, pos, &word);
    uint8_t b[4];
    std::memcpy(b, &word, 4);
    for (uint64_t i = 0; i < 4; ++i)
      if (pos + i >= offset && pos + i < offset + bytes) out[pos + i - offset] = b[i];
  }
  return true;
}

bool BarWriteBlock(CardContext& ctx, uint32_t bar, uint64_t offset, const void* source, uint64_t bytes) {
  if (!InBar(bar, offset, bytes)) return false;
  if (bytes == 0) return true;
  auto* in = static_cast<const uint8_t*>(source);
  if (bar == 2 && !ModelClaimsBlock(ctx, bar, offset, bytes)) {
    std::memcpy(ctx.State().sdram + offset, in, bytes);
    return true;
  }
  if (bar != 2 && (offset % 4 != 0 || bytes % 4 != 0)) return false;
  for (uint64_t pos = offset & ~uint64_t(3); pos < offset + bytes; pos += 4) {
    uint32_t word = 0;
    const bool partial = pos < offset || pos + 4 > offset + bytes;
    if (partial) BarRead32(ctx, bar, pos, &word);
    uint8_t b[4];
    std::memcpy(b, &word, 4);
    for (uint64_t i = 0; i < 4; ++i)
      if (pos + i >= offset && pos + i < offset + bytes) b[i] = in[pos + i - offset];
    std::memcpy(&word, b, 4);
    BarWrite32(ctx, bar, pos, word);
  }
  return true;
}

// ---- DMA -----------------------------------------------------------------------------

namespace {

// Whether a live handle holds the channel (a dead process's handle holds nothing).
bool Held(DmaChannelState& ch) {
  if (ch.ownerPid == 0) return false;
  if (ch.ownerPid == CurrentPid() || ProcessAlive(ch.ownerPid)) return true;
  ch.ownerPid = 0;
  ch.ownerHandle = 0;
  return false;
}

bool HeldBy(const DmaChannelState& ch, int64_t handle) {
  return ch.ownerPid == CurrentPid() && ch.ownerHandle == handle;
}

}  // namespace

uint32_t DmaOpen(CardContext& ctx, uint64_t channel, int64_t handle) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state != DmaState::Closed) {
    // Opened by a handle still open (this one too): busy. Left by a handle that is
    // gone: this one takes it, as it stands.
    if (Held(ch)) return kStatusDmaUnavailable;
  } else {
    ch.state = DmaState::Idle;
    ch.stalled = 0;
  }
  ch.ownerPid = CurrentPid();
  ch.ownerHandle = handle;
  return ApiSuccess;
}

uint32_t DmaSetProperties(CardContext& ctx, uint64_t channel, const uint8_t properties[12]) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  std::memcpy(ch.properties, properties, sizeof ch.properties);
  return ApiSuccess;
}

uint32_t DmaControl(CardContext& ctx, uint64_t channel, uint64_t command) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  switch (command) {
    case 0:  // pause
    case 1:  // pause at once
      if (ch.state == DmaState::Busy) ch.state = DmaState::Paused;
      return ApiSuccess;
    case 2:  // resume (a stalled transfer stays stalled)
      if (ch.state == DmaState::Paused) ch.state = DmaState::Busy;
      return ApiSuccess;
    case 3:  // abort: the transfer ends with no copy and no done interrupt
      if (ch.state == DmaState::Busy || ch.state == DmaState::Paused) {
        ch.state = DmaState::Idle;
        ch.stalled = 0;
        ++ch.aborted;
      }
      return ApiSuccess;
    default: return kStatusInvalidData;
  }
}

uint32_t DmaStatus(CardContext& ctx, uint64_t channel) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  switch (ctx.State().dma[channel].state) {
    case DmaState::Closed: return kStatusDmaUnavailable;
    case DmaState::Idle: return kStatusDmaDone;
    case DmaState::Busy: return ApiDmaInProgress;
    case DmaState::Paused: return kStatusDmaPaused;
  }
  return kStatusDmaUnavailable;
}

uint32_t DmaClose(CardContext& ctx, uint64_t channel, int64_t handle) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  if (Held(ch) && !HeldBy(ch, handle)) return kStatusDmaUnavailable;  // another handle's
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  ch.state = DmaState::Closed;
  ch.ownerPid = 0;
  ch.ownerHandle = 0;
  return ApiSuccess;
}

void ReleaseDmaChannels(CardContext& ctx, int64_t handle) {
  for (DmaChannelState& ch : ctx.State().dma) {
    if (HeldBy(ch, handle)) {
      ch.ownerPid = 0;
      ch.ownerHandle = 0;
    }
  }
}

uint32_t DmaStart(CardContext& ctx, uint64_t channel, const PlxDmaParams& params) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  CardState& s = ctx.State();
  DmaChannelState& ch = s.dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  if (params.direction > PlxDmaCardToHost) return kStatusInvalidData;
  if (params.byteCount == 0) return kStatusInvalidSize;
  if (params.localAddress >= kSdramSize) return kStatusInvalidOffset;
  if (uint64_t(params.localAddress) + params.byteCount > kSdramSize) return kStatusInvalidSize;
  if (params.hostAddress == 0) return ApiInvalidAddress;

  const bool toHost = params.direction == PlxDmaCardToHost;
  ch.localAddress = params.localAddress;
  ch.byteCount = params.byteCount;
  ch.direction = params.direction;
  if (ch.stallNext != 0) {
    if (ch.stallNext > 0) --ch.stallNext;
    ch.state = DmaState::Busy;
    ch.stalled = 1;
    return ApiSuccess;
  }

  s.journal.arg[0] = uint32_t(channel);
  s.journal.op = kJournalDmaStart;
  ch.state = DmaState::Busy;
  ForEachModel(
      [&](CardModel& m) { m.DmaTransfer(ctx, uint32_t(channel), params.localAddress, params.byteCount, toHost); });
  uint8_t* local = s.sdram + params.localAddress;
  const bool copied = toHost ? CopyToUser(params.hostAddress, local, params.byteCount)
                             : CopyFromUser(local, params.hostAddress, params.byteCount);
  ch.state = DmaState::Idle;
  s.journal.op = kJournalIdle;
  if (!copied) return ApiInvalidAddress;
  ++ch.completed;
  if (ch.suppressDone != 0) {
    if (ch.suppressDone > 0) --ch.suppressDone;
    return ApiSuccess;
  }
  RaiseInterrupt(s, IrqDmaDone(uint32_t(channel)));
  return ApiSuccess;
}

// ---- Interrupts ----------------------------------------------------------------------

bool RaiseInterrupt(CardState& card, uint32_t source, bool force) {
  if (source >= kInterruptSources) return false;
  const uint32_t enables = card.interruptEnables.load(std::memory_order_acquire);
  const bool enabled = (enables & (1u << kIrqPci)) && (enables & (1u << source));
  if (!force && !enabled) {
    ++card.interruptsSuppressed;
    return false;
  }
  card.lastRaiseNs[source].store(nxplat::NowNs(), std::memory_order_release);
  card.interruptCount[source].fetch_add(1, std::memory_order_acq_rel);
  if (source != kIrqPci) card.interruptCount[kIrqPci].fetch_add(1, std::memory_order_acq_rel);
  DeliverInProcess(card);
  RingDoorbellForOthers();
  return true;
}

void RingDoorbell() {
  AttachmentUse use;
  BusState* bus = Bus();
  if (!bus) return;
  bus->doorbell.fetch_add(1, std::memory_order_acq_rel);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&bus->doorbell), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int32_t CurrentPid() {
  int32_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = int32_t(getpid());
    g_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

// ---- Request log and fault rules --------------------------------------------------------

bool TakeFailRule(uint32_t code, uint8_t apiIndex, uint8_t deviceNumber, FailRule* rule) {
  BusState* bus = Bus();
  if (!bus) return false;
  if (bus->armedRules.load(std::memory_order_acquire) == 0) {
    RequestPausePoint("rules");
    return false;
  }
  BusLock lock;
  if (!lock.ok()) return false;
  RequestPausePoint("rules");
  for (FailRule& r : lock.bus().failRules) {
    if (r.code == 0 || r.code != code || r.remaining == 0) continue;
    if (r.apiIndex != 0xFF && r.apiIndex != apiIndex) continue;
    if (r.deviceNumber != 0xFF && r.deviceNumber != deviceNumber) continue;
    if (r.remaining > 0 && --r.remaining == 0) {
      *rule = r;
      r.code = 0;
      lock.bus().armedRules.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
    *rule = r;
    return true;
  }
  return false;
}

bool AddFailRule(const FailRule& rule) {
  BusLock lock;
  if (!lock.ok()) return false;
  for (FailRule& r : lock.bus().failRules) {
    if (r.code == 0) {
      // Counted first and armed (its code) last: a writer killed in between leaves the
      // count too high, which sends the requests to the bus lock, whose repair counts the
      // rules again, and no half-written rule.
      lock.bus().armedRules.fetch_add(1, std::memory_order_acq_rel);
      RequestPausePoint("rule");
      FailRule whole = rule;
      whole.code = 0;
      r = whole;
      std::atomic_ref<uint32_t>(r.code).store(rule.code, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void ClearFailRules() {
  BusLock lock;
  if (!lock.ok()) return;
  for (FailRule& r : lock.bus().failRules) r = FailRule{};
  lock.bus().armedRules.store(0, std::memory_order_release);
}

namespace {
// What a reader checks a log entry's words against: they and the sequence number of the
// stamp, hashed.
uint64_t LogCheck(const uint64_t (&words)[kLogEntryWords], uint64_t seq) {
  uint64_t h = Mix64(seq);
  for (uint64_t w : words) h = Mix64(h ^ w);
  return h;
}
}  // namespace

void LogRequest(const RequestLogEntry& entry) {
  BusState* bus = Bus();
  if (!bus) return;
  const uint64_t seq = bus->logNext.fetch_add(1, std::memory_order_acq_rel);
  RequestLogSlot& slot = bus->log[seq % kRequestLogSize];
  // Marked first, so that a reader of the slot's last entry does not take it while it
  // changes; stamped once whole.
  slot.stamp.store(kLogSlotWriting, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  RequestLogEntry e = entry;
  e.seq = seq;
  uint64_t words[kLogEntryWords];
  std::memcpy(words, &e, sizeof words);
  for (size_t i = 0; i < kLogEntryWords; ++i) {
    std::atomic_ref<uint64_t>(slot.words[i]).store(words[i], std::memory_order_relaxed);
    if (i == 0) RequestPausePoint("log");
  }
  slot.check.store(LogCheck(words, seq), std::memory_order_relaxed);
  RequestPausePoint("stamp");
  slot.stamp.store(seq + 1, std::memory_order_release);
}

std::vector<RequestLogEntry> ReadRequestLog() {
  std::vector<RequestLogEntry> out;
  BusState* bus = Bus();
  if (!bus) return out;
  const uint64_t next = bus->logNext.load(std::memory_order_acquire);
  const uint64_t first =
      std::max(bus->logFirst.load(std::memory_order_acquire), next > kRequestLogSize ? next - kRequestLogSize : 0);
  out.reserve(size_t(next > first ? next - first : 0));
  for (uint64_t s = first; s < next; ++s) {
    RequestLogSlot& slot = bus->log[s % kRequestLogSize];
    if (slot.stamp.load(std::memory_order_acquire) != s + 1) continue;  // not whole, or written over
    uint64_t words[kLogEntryWords];
    for (size_t i = 0; i < kLogEntryWords; ++i)
      words[i] = std::atomic_ref<uint64_t>(slot.words[i]).load(std::memory_order_relaxed);
    const uint64_t check = slot.check.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.stamp.load(std::memory_order_relaxed) != s + 1) continue;
    // Words of a writer that went on after the log wrapped onto its slot: not this entry.
    if (words[0] != s || check != LogCheck(words, s)) continue;
    RequestLogEntry e;
    std::memcpy(&e, words, sizeof e);
    out.push_back(e);
  }
  return out;
}

void ClearRequestLog() {
  if (BusState* bus = Bus()) bus->logFirst.store(bus->logNext.load(std::memory_order_acquire), std::memory_order_release);
}

namespace {
std::atomic<void (*)(const char*)> g_requestPauseFn{nullptr};
}  // namespace

void SetRequestPauseForTest(void (*pause)(const char* where)) { g_requestPauseFn.store(pause); }

void RequestPausePoint(const char* where) {
  if (auto pause = g_requestPauseFn.load(std::memory_order_relaxed)) pause(where);
}

// ---- PCI configuration space -------------------------------------------------------------

namespace {
void Put8(PciFunction& f, uint32_t off, uint8_t v) { f.space[off] = v; }
void Put16(PciFunction& f, uint32_t off, uint16_t v) { std::memcpy(&f.space[off], &v, 2); }
void Put32(PciFunction& f, uint32_t off, uint32_t v) { std::memcpy(&f.space[off], &v, 4); }

PciFunction NewFunction(uint8_t b, uint8_t s, uint8_t fn) {
  PciFunction f{};
  f.bus = b;
  f.slot = s;
  f.function = fn;
  f.present = 1;
  return f;
}

constexpr uint64_t Tagged(uint32_t build, uint32_t value) { return uint64_t(build) << 32 | value; }
constexpr uint32_t BuildOf(uint64_t word) { return uint32_t(word >> 32); }
constexpr uint32_t Place(uint8_t b, uint8_t s, uint8_t f) { return b | uint32_t(s) << 8 | uint32_t(f) << 16 | 1u << 24; }

// Appends a function to the table of `build`, its words first and its count last, so that
// a reader of the table sees it whole or not at all.
bool Append(PciTable& table, uint32_t build, const PciFunction& f) {
  const uint32_t n = uint32_t(table.count.load(std::memory_order_relaxed));
  if (n >= kMaxPciFunctions) return false;
  PciTableFunction& slot = table.functions[n];
  for (uint32_t i = 0; i < kPciConfigSize / 4; ++i) {
    uint32_t word;
    std::memcpy(&word, &f.space[i * 4], 4);
    slot.words[i].store(Tagged(build, word), std::memory_order_relaxed);
  }
  const uint32_t place = f.present ? Place(f.bus, f.slot, f.function) : 0;
  slot.place.store(Tagged(build, place), std::memory_order_relaxed);
  table.count.store(Tagged(build, n + 1), std::memory_order_release);
  return true;
}

enum class Visit { Next, Found, Overtaken };
// Lock-free tries before the walk takes the bus lock, under which no build runs: each
// try that fails was overtaken by two builds, so only words that another process wrote
// wrong keep a walk from its end.
constexpr int kPciLockFreeTries = 64;

// Walks the functions of the table in use, from its first (index 0), until `visit` finds
// one (whether one was found); again on the table then in use when the walk meets a word
// of another build.
template <typename V>
bool VisitPciFunctions(BusState& bus, V&& visit) {
  for (int tries = 0;; ++tries) {
    std::optional<BusLock> lock;
    if (tries == kPciLockFreeTries && !HoldsBusLock()) {  // held already: no build runs
      lock.emplace();
      if (!lock->ok()) return false;
    }
    const uint32_t build = bus.pciBuild.load(std::memory_order_acquire);
    PciTable& table = bus.pci[build & 1];
    const uint64_t count = table.count.load(std::memory_order_acquire);
    bool overtaken = BuildOf(count) != build;
    const uint32_t n = std::min(uint32_t(count), kMaxPciFunctions);
    for (uint32_t i = 0; i < n && !overtaken; ++i) {
      const uint64_t place = table.functions[i].place.load(std::memory_order_acquire);
      if (BuildOf(place) != build) {
        overtaken = true;
        break;
      }
      switch (visit(i, uint32_t(place), table.functions[i], build)) {
        case Visit::Found: return true;
        case Visit::Overtaken: overtaken = true; break;
        case Visit::Next: RequestPausePoint("walk"); break;
      }
    }
    if (!overtaken || tries == kPciLockFreeTries) return false;
  }
}

// Runs `use` (Visit::Found, or Visit::Overtaken when it met a word of another build) on
// the function at a place.
template <typename U>
bool WithPciFunction(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, U&& use) {
  const uint32_t wanted = Place(busNumber, slot, function);
  return VisitPciFunctions(bus, [&](uint32_t, uint32_t place, PciTableFunction& f, uint32_t build) {
    return place == wanted ? use(f, build) : Visit::Next;
  });
}
}  // namespace

PciFunction BridgeFunction(uint8_t busNumber, uint8_t slot, uint8_t function, uint16_t vendorId, uint16_t deviceId,
                           uint8_t secondaryBus, uint8_t subordinateBus, uint16_t deviceControl) {
  PciFunction f = NewFunction(busNumber, slot, function);
  Put16(f, 0x00, vendorId);
  Put16(f, 0x02, deviceId);
  Put32(f, 0x08, 0x06040021);  // PCI-to-PCI bridge
  Put8(f, 0x0E, 0x01);         // header type 1
  Put8(f, 0x18, busNumber);
  Put8(f, 0x19, secondaryBus);
  Put8(f, 0x1A, subordinateBus);
  Put8(f, 0x34, 0x60);  // capabilities: PCI Express at 0x60
  Put8(f, 0x60, 0x10);
  Put16(f, 0x62, 0x0071);
  Put16(f, 0x68, deviceControl);
  return f;
}

bool AddPciFunction(BusState& bus, const PciFunction& function) {
  const uint32_t build = bus.pciBuild.load(std::memory_order_relaxed);
  return Append(bus.pci[build & 1], build, function);
}

bool ReadPciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                   uint32_t* value) {
  if (offset % 4 != 0 || offset >= kPciConfigSize) return false;
  return WithPciFunction(bus, busNumber, slot, function, [&](PciTableFunction& f, uint32_t build) {
    const uint64_t word = f.words[offset / 4].load(std::memory_order_acquire);
    if (BuildOf(word) != build) return Visit::Overtaken;
    *value = uint32_t(word);
    return Visit::Found;
  });
}

bool WritePciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                    uint32_t value, uint32_t mask) {
  if (offset % 4 != 0 || offset >= kPciConfigSize) return false;
  return WithPciFunction(bus, busNumber, slot, function, [&](PciTableFunction& f, uint32_t build) {
    std::atomic<uint64_t>& word = f.words[offset / 4];
    uint64_t old = word.load(std::memory_order_relaxed);
    do {
      // A word the next build but one wrote: the function found may no longer be there.
      if (BuildOf(old) != build) return Visit::Overtaken;
    } while (!word.compare_exchange_weak(old, Tagged(build, (uint32_t(old) & ~mask) | (value & mask)),
                                         std::memory_order_acq_rel, std::memory_order_relaxed));
    return Visit::Found;
  });
}

bool FindPciDevice(BusState& bus, uint16_t vendorId, uint16_t deviceId, uint32_t index, uint8_t* busNumber,
                   uint8_t* slot, uint8_t* function) {
  const uint32_t ids = uint32_t(deviceId) << 16 | vendorId;
  uint32_t left = index;
  return VisitPciFunctions(bus, [&](uint32_t at, uint32_t place, PciTableFunction& f, uint32_t build) {
    if (at == 0) left = index;  // a walk from the start
    const uint64_t word = f.words[0].load(std::memory_order_acquire);
    if (BuildOf(word) != build) return Visit::Overtaken;
    if (!(place >> 24 & 1) || uint32_t(word) != ids || left-- != 0) return Visit::Next;
    *busNumber = uint8_t(place);
    *slot = uint8_t(place >> 8);
    *function = uint8_t(place >> 16);
    return Visit::Found;
  });
}

void BuildPciFunctions(BusState& bus) {
  const uint32_t build = bus.pciBuild.load(std::memory_order_relaxed) + 1;
  PciTable& table = bus.pci[build & 1];
  table.count.store(Tagged(build, 0), std::memory_order_relaxed);
  RequestPausePoint("table");
  PciFunction host = NewFunction(0, 0, 0);
  Put32(host, 0x00, bus.config.hostBridgeId);
  Put32(host, 0x08, 0x06000002);  // host bridge, revision 2
  Append(table, build, host);
  for (uint32_t d = 0; d < bus.config.driverCount; ++d) {
    const DriverConfig& drv = bus.config.drivers[d];
    for (uint32_t n = 0; n < drv.deviceCount; ++n) {
      const DeviceConfig& dev = drv.devices[n];
      PciFunction f = NewFunction(dev.bus, dev.slot, dev.function);
      Put16(f, 0x00, dev.vendorId);
      Put16(f, 0x02, dev.deviceId);
      Put16(f, 0x2C, dev.subVendorId);
      Put16(f, 0x2E, dev.subDeviceId);
      if (dev.card >= 0) {
        const uint32_t k = uint32_t(dev.card);
        // The PCI Express side of the card's bridge: a PEX 8111 function whose Device
        // Control register (0x68, in the Express capability at 0x60) bring-up adjusts.
        Append(table, build, BridgeFunction(uint8_t(dev.bus - 1), 0, 0, 0x10B5, 0x8111, dev.bus, dev.bus, 0x2810));
        Put32(f, 0x08, 0x04800000u | dev.revision);              // multimedia, other
        Put32(f, 0x10, 0xFE000000u + k * 0x00100000u);           // BAR 0: PLX registers
        Put32(f, 0x14, 0x0000E001u + k * 0x100u);                // BAR 1: the same, I/O
        Put32(f, 0x18, 0xC0000000u + k * uint32_t(kSdramSize));  // BAR 2: SDRAM
        Put32(f, 0x1C, 0xFD000000u + k * 0x00100000u);           // BAR 3: FPGA registers
        Put8(f, 0x3C, 11);
        Put8(f, 0x3D, 1);
      } else {
        Put32(f, 0x08, 0x06800000u | dev.revision);
      }
      Append(table, build, f);
    }
  }
  bus.pciBuild.store(build, std::memory_order_release);  // published whole
}

}  // namespace core
}  // namespace nxsim

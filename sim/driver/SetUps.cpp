// Who sets the shared states up, and who is alive: a state's set-up runs once, under its
// set-up lock, whose holder's death the kernel reports alike to every process that
// waits; the set-ups of others this process gave up on; whether a process lives, for the
// DMA channels' owners.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/fork_handlers.h>
#include <nxplatform/kernel_objects.h>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {
namespace {

// The set-ups of other processes this one gave up waiting for: each is waited for
// once; later attaches fail at once while that same set-up stays unfinished. A later
// set-up, by the same process too, is waited for as any other.
struct SetUpsOfOthers {
  struct GaveUp {
    std::string what;
    int32_t setterPid;
    uint64_t setUp;
  };
  std::mutex gaveUpMutex;
  std::vector<GaveUp> gaveUp;
};
std::atomic<SetUpsOfOthers*> g_others{nullptr};
SetUpsOfOthers& Others() { return MadeOnce(g_others); }

// This process's token in the set-ups it runs (InitWord::setUp), drawn at its first
// set-up; 0 until then. A fork's child draws its own.
std::atomic<uint32_t> g_setUpToken{0};
std::atomic<uint32_t> g_setUpCount{0};  // this process's set-ups so far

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

// Test seam (SimCore.h): what a set-up runs first. Set before any use.
std::atomic<void (*)(const char*, bool)> g_setUpPauseFn{nullptr};

// A child made by fork: its set-ups are its own, and the lock of the give-ups a thread of
// the parent may have held is made anew (the list possibly half changed by another
// thread: left as it is, a few bytes lost).
void StartAfreshInChild() {
  g_setUpToken.store(0, std::memory_order_relaxed);
  SetUpsOfOthers* p = g_others.load(std::memory_order_relaxed);
  if (!p) return;
  new (&p->gaveUpMutex) std::mutex;
  new (&p->gaveUp) std::vector<SetUpsOfOthers::GaveUp>();
}
const nxplat::ForkHandlers g_startAfreshInChild(nullptr, nullptr, StartAfreshInChild);

}  // namespace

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
InitResult InitOnce(InitWord& w, const std::string& what, const std::string& lockName,
                    const std::function<void(bool takeover)>& init, const std::function<bool()>& othersLayout) {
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
  SetUpsOfOthers& p = Others();
  // Looked at on every round of the wait, so without allocating (a fork meanwhile would
  // find nothing of it half done).
  const auto gaveUpOn = [&](int32_t pid, uint64_t setUp) {
    std::lock_guard<std::mutex> held(p.gaveUpMutex);
    for (const SetUpsOfOthers::GaveUp& g : p.gaveUp)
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
    // Who is named on standard error: made only when a line is said.
    const auto who = [&] { return marked ? "process " + std::to_string(pid) : std::string("another process"); };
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
      std::fprintf(stderr, "nx4ksim: waiting for %s to finish setting up %s\n", who().c_str(), what.c_str());
      told = true;
    }
    if (!ours && now >= start + 30'000'000'000) {
      std::fprintf(stderr, "nx4ksim: %s has not finished setting up %s in 30 s; giving up on it\n", who().c_str(),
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

// Whether a process lives, as every process can tell: kill(pid, 0) finds it, and /proc,
// where it shows the process, does not show a zombie (killed, not yet reaped). A process
// that kill finds and /proc does not show (hidepid, no /proc) is alive.
bool ProcessAlive(int32_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  bool gone = false;
  return !ReadProcessGone(pid, &gone) || !gone;
}

void SetSetUpPauseForTest(void (*pause)(const char* what, bool mine)) { g_setUpPauseFn.store(pause); }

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

}  // namespace nxsim::core

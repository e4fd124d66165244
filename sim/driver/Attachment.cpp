// The process's attachment to the simulated bus and cards: their mappings, made (and set
// up, SetUps.cpp) at the first use and kept while the process needs them, the gate that
// a detach shuts, the attach and leave passes of the models, and the process's id.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <nxplatform/clock.h>
#include <nxplatform/fork_handlers.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {
namespace {

constexpr const char* kBusName = "Nx4kSim.Bus";

struct ProcessState {
  std::mutex attachMutex;
  nxplat::Handle busMapping = nullptr;
  std::atomic<BusState*> bus{nullptr};
  nxplat::Handle cardMappings[kMaxCards] = {};
  std::atomic<CardState*> cards[kMaxCards] = {};

  // The attachment's gate: outermost uses in flight, and whether a detach holds it shut.
  std::atomic<uint32_t> users{0};
  std::atomic<uint32_t> shut{0};
  std::mutex detachMutex;
  std::atomic<bool> keepAttached{false};
};

thread_local uint32_t t_useDepth = 0;  // this thread's nested uses of the attachment

std::atomic<ProcessState*> g_process{nullptr};
ProcessState& Process() { return MadeOnce(g_process); }

std::atomic<int32_t> g_pid{0};  // CurrentPid's cache

// Test seams (SimCore.h): what an attach or a leave pass runs. Set before any use.
std::atomic<void (*)(uint32_t)> g_attachPauseFn{nullptr};
std::atomic<void (*)(uint32_t)> g_leavePauseFn{nullptr};

// A child made by fork runs only the thread that forked. The fork waits for none of the
// attachment's locks (a thread may hold one while it waits for another process to set
// up the bus or a card): the child makes them anew and forgets the other threads' uses
// and a detach one of them was running, and its id is its own. What the parent's
// threads were attaching or detaching stands in the child as they left it: each pointer
// is whole or null, and a handle they had not yet stored is only one more hold on an
// object the child holds anyway.
void StartAfreshInChild() {
  g_pid.store(0, std::memory_order_relaxed);
  ProcessState* p = g_process.load(std::memory_order_relaxed);
  if (!p) return;
  new (&p->attachMutex) std::mutex;
  new (&p->detachMutex) std::mutex;
  p->users.store(t_useDepth != 0 ? 1 : 0, std::memory_order_relaxed);
  p->shut.store(0, std::memory_order_relaxed);
}
const nxplat::ForkHandlers g_startAfreshInChild(nullptr, nullptr, StartAfreshInChild);

}  // namespace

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
  if (lock == AttachmentLock::Configuration) return HoldConfigLockForTest(whileHeld);
  ProcessState& p = Process();
  std::lock_guard<std::mutex> held(lock == AttachmentLock::Attach ? p.attachMutex : p.detachMutex);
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
        ForgetConfig();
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

void SetAttachPauseForTest(void (*pause)(uint32_t card)) { g_attachPauseFn.store(pause); }
void SetLeavePauseForTest(void (*pause)(uint32_t card)) { g_leavePauseFn.store(pause); }

namespace {

// The refusal of another build's state: said once per state and process, on standard
// error, whatever the debug output says (nothing else would tell why no card is found).
void SayIncompatible(std::atomic<bool>& said, const std::string& what) {
  SayOnce(said, "nx4ksim: " + what + " in " + nxplat::NamespaceRoot() +
                    " is held by an incompatible build of the SDK; builds of different versions must not share a "
                    "namespace root (NX4K_NAMESPACE)");
}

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

}  // namespace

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

int32_t CurrentPid() {
  int32_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = int32_t(getpid());
    g_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

}  // namespace nxsim::core

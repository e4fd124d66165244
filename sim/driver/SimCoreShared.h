// What the files of the simulator's core share among themselves, and nothing else of the
// simulator includes: the models' registry, a card state's name, the set-up of a state,
// and the few calls one part of the core makes of another. The interface
// the rest of the simulator uses is SimCore.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "CardModel.h"
#include "SimState.h"

// Hidden from the library's exports: only the core's files call these.
#pragma GCC visibility push(hidden)

namespace nxsim::core {

// ---- The models (CardModel.cpp) ------------------------------------------------------
// The registered model of each slot, set at static initialisation.
inline std::atomic<CardModel*> g_models[kModelSlotCount];

template <typename F>
void ForEachModel(F&& f) {
  for (size_t i = 0; i < kModelSlotCount; ++i)
    if (CardModel* m = g_models[i].load(std::memory_order_acquire)) f(*m);
}

// ---- A card state's name (Attachment.cpp, SetUps.cpp) --------------------------------
inline std::string CardMappingName(uint32_t index) { return "Nx4kSim.Card." + std::to_string(index); }

// ---- Helpers ----------------------------------------------------------------------------
// A process-wide object of the core, made at its first use without a lock and never
// destroyed: threads of a client may still run requests while the process exits, and a
// function's static would leave a child that a fork caught in its making waiting for ever.
template <typename T>
T& MadeOnce(std::atomic<T*>& slot) {
  T* p = slot.load(std::memory_order_acquire);
  if (p) return *p;
  auto* made = new T;
  if (slot.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *p;
}

// splitmix64's finaliser: every bit of the input reaches every bit of the result.
inline uint64_t Mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// ---- Set-ups and who is alive (SetUps.cpp) ---------------------------------------------
enum class InitResult { Ready, GaveUp, Foreign, Unavailable };

// Runs `init` once per fresh mapping, whichever process gets there first, under the
// state's set-up lock `lockName` (see SetUps.cpp); init(true) when it sets up again what
// a setter that is gone left, unless othersLayout() says the state is another build's.
InitResult InitOnce(InitWord& w, const std::string& what, const std::string& lockName,
                    const std::function<void(bool takeover)>& init, const std::function<bool()>& othersLayout);

// Whether a process lives, as every process can tell: kill finds it, and /proc, where it
// shows it, does not show a zombie.
bool ProcessAlive(int32_t pid);

// ---- Locks (Locks.cpp) -----------------------------------------------------------------
// Makes a state's lock: robust and process-shared.
void InitLock(SharedLock& lock);

// ---- The bus's configuration (BusConfiguration.cpp) --------------------------------------
// The layout a new bus takes (NX4K_SIM).
SimConfig ConfigFromEnvironment();
// Forgets this process's copy of the configuration (the bus is let go of).
void ForgetConfig();
// Tests only: runs whileHeld holding the lock of this process's copy of the configuration.
void HoldConfigLockForTest(const std::function<void()>& whileHeld);

}  // namespace nxsim::core

#pragma GCC visibility pop

// One object of a kind per process, for state that belongs to the process and not to the
// processes it forks: made at the first use and never destroyed (threads may still use it
// while the process exits). A child made by fork starts with a new one, so that it never
// meets a lock that a thread of its parent, which did not come along, may hold, nor what
// that thread was changing; the parent's is kept as it was and never used again. Carry,
// when given, takes over into the child's object what the child must keep of the
// parent's.
#pragma once

#include <atomic>

#include "nxplatform/fork_handlers.h"

namespace nxplat {

template <class T, void (*Carry)(T& fresh, const T& parents) = nullptr>
class PerProcess {
 public:
  static T& Get() {
    (void)&s_forkHandlers;
    Kept* kept = s_kept.load(std::memory_order_acquire);
    if (kept) return kept->object;
    auto* made = new Kept{};
    if (s_kept.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return made->object;
    delete made;  // another thread's came first
    return kept->object;
  }

 private:
  struct Kept {
    T object;
    Kept* parents = nullptr;  // in a child made by fork
  };

  static void StartAfreshInChild() {
    Kept* parents = s_kept.load(std::memory_order_relaxed);
    if (!parents) return;
    auto* fresh = new Kept{};
    fresh->parents = parents;
    if constexpr (Carry != nullptr) Carry(fresh->object, parents->object);
    s_kept.store(fresh, std::memory_order_relaxed);
  }

  static inline std::atomic<Kept*> s_kept{nullptr};
  // Let go of as the library that holds this instance unloads.
  static inline const ForkHandlers s_forkHandlers{nullptr, nullptr, StartAfreshInChild};
};

}  // namespace nxplat

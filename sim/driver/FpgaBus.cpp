/*
 * Keeps one attached FpgaBus pointer, stored with release and loaded with acquire ordering.
 */
#include "FpgaBus.h"

#include <atomic>

namespace nxsim {
namespace {

// Null until a bus attaches.
std::atomic<FpgaBus*> g_bus{nullptr};

}  // namespace

void AttachFpgaBus(FpgaBus* bus) { g_bus.store(bus, std::memory_order_release); }

FpgaBus* AttachedFpgaBus() { return g_bus.load(std::memory_order_acquire); }

}  // namespace nxsim

// The bus's configuration: the layout a new bus takes from NX4K_SIM, this process's copy
// of the configuration the bus holds (taken again when it changed), and the changes a
// test or a reconfiguration makes under the bus's lock.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <nxplatform/fork_handlers.h>
#include <nxplatform/system.h>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {
namespace {

// This process's copy of the configuration, with the bus's count it was taken at.
struct ConfigCopy {
  std::mutex mutex;
  uint64_t generation = 0;
  std::shared_ptr<const SimConfig> config;
};
std::atomic<ConfigCopy*> g_copy{nullptr};
ConfigCopy& Copy() { return MadeOnce(g_copy); }

// A child made by fork reads the configuration again: its lock is made anew (the copy
// possibly half changed by another thread of the parent: left as it is, a few bytes
// lost).
void StartAfreshInChild() {
  ConfigCopy* p = g_copy.load(std::memory_order_relaxed);
  if (!p) return;
  new (&p->mutex) std::mutex;
  new (&p->config) std::shared_ptr<const SimConfig>();
  p->generation = 0;
}
const nxplat::ForkHandlers g_startAfreshInChild(nullptr, nullptr, StartAfreshInChild);

}  // namespace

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

void ForgetConfig() {
  ConfigCopy& p = Copy();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.config.reset();
  p.generation = 0;
}

void HoldConfigLockForTest(const std::function<void()>& whileHeld) {
  std::lock_guard<std::mutex> held(Copy().mutex);
  whileHeld();
}

// Copied without the bus lock: a copy that a change overlapped (the change mark or the
// count moved) is taken again under the lock, which waits for the change (a test's) or
// repairs it when its process died.
std::shared_ptr<const SimConfig> Config() {
  AttachmentUse use;
  BusState* bus = Bus();
  if (!bus) return nullptr;
  ConfigCopy& p = Copy();
  uint64_t gen = bus->configGeneration.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.config && p.generation == gen) return p.config;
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
  std::lock_guard<std::mutex> lock(p.mutex);
  p.config = fresh;
  p.generation = gen;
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

}  // namespace nxsim::core

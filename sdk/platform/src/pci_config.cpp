#include "nxplatform/pci_config.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "nxplatform/system.h"
#include "process_locks.h"

namespace nxplat {
namespace {

// Looked up under the driver's load lock, as the device I/O backend is loaded.
std::atomic<bool> g_loadTried{false};
const PciConfigBackend* g_loaded = nullptr;
std::atomic<const PciConfigBackend*> g_forTest{nullptr};

// The same shared object as the device I/O backend: NX4K_DRIVER, else the simulator
// beside this library. dlopen hands back the module already loaded for device I/O.
std::string BackendPath() {
  auto named = GetSetting("NX4K_DRIVER");
  if (named && !named->empty()) return *named;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PciConfigReady), &info) && info.dli_fname) {
    std::string self(info.dli_fname);
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) return self.substr(0, slash + 1) + "libnx4ksim.so";
  }
  return "libnx4ksim.so";
}

const PciConfigBackend* LoadBackend() {
  void* module = dlopen(BackendPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<PciConfigEntry>(dlsym(module, "NxDriverPciConfigEntry"));
  const PciConfigBackend* backend = entry ? entry() : nullptr;
  if (!backend || backend->abiVersion != kPciConfigAbi || !backend->ready || !backend->find || !backend->read16 ||
      !backend->write16) {
    DebugOutput("nx4kplatform: the driver backend offers no PCI configuration access");
    return nullptr;  // the module stays loaded, as for device I/O
  }
  return backend;
}

const PciConfigBackend* Backend() {
  if (const PciConfigBackend* b = g_forTest.load(std::memory_order_acquire)) return b;
  if (!g_loadTried.load(std::memory_order_acquire)) {
    detail::DeferredLines lines;  // a complaint is written after the lock
    std::lock_guard<std::mutex> lock(detail::DriverLoadMutex());
    if (!g_loadTried.load(std::memory_order_relaxed)) {
      g_loaded = LoadBackend();
      g_loadTried.store(true, std::memory_order_release);
    }
  }
  return g_loaded;
}

bool ValidOffset(uint32_t offset) { return offset % 2 == 0 && offset < 256; }

}  // namespace

bool PciConfigReady() {
  const PciConfigBackend* b = Backend();
  return b && b->ready() != 0;
}

PciAddress PciFindDevice(uint16_t vendorId, uint16_t deviceId, uint32_t index) {
  if (!PciConfigReady()) return kNoPciDevice;
  return Backend()->find(vendorId, deviceId, index);
}

bool PciConfigRead16(PciAddress address, uint32_t offset, uint16_t* value) {
  if (!value || !ValidOffset(offset) || address == kNoPciDevice || !PciConfigReady()) return false;
  uint16_t v = 0;
  if (Backend()->read16(address, offset, &v) == 0) return false;
  *value = v;
  return true;
}

bool PciConfigWrite16(PciAddress address, uint32_t offset, uint16_t value) {
  if (!ValidOffset(offset) || address == kNoPciDevice || !PciConfigReady()) return false;
  return Backend()->write16(address, offset, value) != 0;
}

void SetPciConfigBackendForTest(const PciConfigBackend* backend) {
  g_forTest.store(backend, std::memory_order_release);
}

}  // namespace nxplat

#include "nxplatform/device_io.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "nxplatform/system.h"
#include "process_locks.h"

namespace nxplat {
namespace {

// Loaded at the first use, under the load lock, which a fork holds: a child never
// inherits a load half done (nor the program's list of modules half changed).
std::mutex g_loadMutex;
std::atomic<bool> g_loadTried{false};
const DriverBackend* g_loaded = nullptr;
std::atomic<const DriverBackend*> g_forTest{nullptr};

// The simulator sits beside this library unless NX4K_DRIVER names another backend.
std::string BackendPath(bool* explicitlyNamed) {
  auto named = GetSetting("NX4K_DRIVER");
  *explicitlyNamed = named && !named->empty();
  if (*explicitlyNamed) return *named;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OpenDevice), &info) && info.dli_fname) {
    std::string self(info.dli_fname);
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) return self.substr(0, slash + 1) + "libnx4ksim.so";
  }
  return "libnx4ksim.so";
}

const DriverBackend* LoadBackend() {
  bool named = false;
  const std::string path = BackendPath(&named);
  // Without a driver there is simply no device; a backend the user named that does not
  // load is worth a line.
  auto complain = [&](const std::string& why) {
    const std::string line = "nx4kplatform: driver backend " + path + ": " + why;
    if (named) detail::SayOnStandardError(line);
    else DebugOutput(line);
  };
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* err = dlerror();
    complain(err ? err : "cannot be loaded");
    return nullptr;
  }
  auto entry = reinterpret_cast<DriverBackendEntry>(dlsym(module, "NxDriverBackendEntry"));
  const DriverBackend* backend = entry ? entry() : nullptr;
  if (!backend || backend->abiVersion != kDriverBackendAbi || !backend->open || !backend->control || !backend->close) {
    complain("not a driver backend of this version");
    return nullptr;  // the module stays loaded: it may have started something
  }
  return backend;
}

const DriverBackend* Backend() {
  if (const DriverBackend* b = g_forTest.load(std::memory_order_acquire)) return b;
  if (!g_loadTried.load(std::memory_order_acquire)) {
    detail::DeferredLines lines;  // a complaint is written after the lock
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_loadTried.load(std::memory_order_relaxed)) {
      g_loaded = LoadBackend();
      g_loadTried.store(true, std::memory_order_release);
    }
  }
  return g_loaded;
}

}  // namespace

std::mutex& detail::DriverLoadMutex() { return g_loadMutex; }

DeviceHandle OpenDevice(const std::string& path) {
  const DriverBackend* b = Backend();
  if (!b) return kNoDevice;
  DeviceHandle h = b->open(path.c_str());
  return h < 0 ? kNoDevice : h;
}

bool DeviceControl(DeviceHandle device, uint32_t code, void* record, uint32_t size, uint32_t* bytesReturned) {
  uint32_t returned = 0;
  if (bytesReturned) *bytesReturned = 0;
  const DriverBackend* b = Backend();
  if (!b || device == kNoDevice || !record) return false;
  const bool ok = b->control(device, code, record, size, &returned) != 0;
  if (bytesReturned) *bytesReturned = ok ? returned : 0;
  return ok;
}

bool CloseDevice(DeviceHandle device) {
  const DriverBackend* b = Backend();
  if (!b || device == kNoDevice) return false;
  return b->close(device) != 0;
}

void SetDriverBackendForTest(const DriverBackend* backend) { g_forTest.store(backend, std::memory_order_release); }

}  // namespace nxplat

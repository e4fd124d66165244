// A small in-process PLX driver for tests that need precise driver answers: drivers by
// name, each with its devices; a request log; per-request overrides. Installed with
// nxplat::SetDriverBackendForTest for the life of a FakePlxDriver object.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>

#include "PlxTypes.h"
#include "memory_window.h"

using FakeWindow = hwtest::MemoryWindow;

// FakePlxDriver plays the driver side of the platform's device I/O. Open parses the device path,
// Control logs each request and then lets the override or Serve answer it, and Close drops the
// handle. Tests set the drivers, the override and hostBridgeWord, then read log, openPaths and the
// counters.
class FakePlxDriver {
 public:
  // The default ids match the test's CardKey, so a default device matches that search.
  struct Device {
    uint16_t vendorId = 0x6A3C;
    uint16_t deviceId = 0x7300;
    uint8_t bus = 3, slot = 0, function = 0;
    // The register file is indexed by byte offset / 4, so offset 0x6C is word 27.
    uint32_t plx[PlxRegisterFileSize / 4] = {};
  };
  struct Driver {
    std::vector<Device> devices;
    uint32_t version = 0x060301;
  };
  // Each handled request is logged as one Request.
  struct Request {
    std::string path;
    uint32_t code;
    // It is copied before the override or Serve runs.
    PlxIoctlParams params;  // as sent
    uint32_t status;        // as answered
    bool callOk;
  };
  // Return a value to take over a request: true = call succeeded (the record as the
  // override left it), false = the call fails.
  using Override = std::function<std::optional<bool>(const std::string& path, uint32_t code, PlxIoctlParams& p)>;

  // The static backend functions reach this object through s_current. Only one fake may therefore
  // be live at a time, and the latest one constructed takes over.
  FakePlxDriver() {
    s_current = this;
    nxplat::SetDriverBackendForTest(&kBackend);
  }
  // The backend is removed before s_current is cleared, so no backend call can reach a null
  // instance.
  ~FakePlxDriver() {
    nxplat::SetDriverBackendForTest(nullptr);
    s_current = nullptr;
  }
  // Copying is deleted because s_current and the installed backend refer to this exact object.
  FakePlxDriver(const FakePlxDriver&) = delete;
  FakePlxDriver& operator=(const FakePlxDriver&) = delete;

  // Drivers by base name ("NX4KIO", "PlxDma", ...) or chip driver ("Plx8311").
  std::map<std::string, Driver> drivers;
  Override override;
  std::vector<Request> log;
  // This word is returned only for reads of bus 0, slot 0, function 0.
  uint32_t hostBridgeWord = 0x29A08086;
  int opens = 0;
  int closes = 0;
  // Records are appended on every registration and never removed, even on cancel.
  std::vector<PlxNotifyObject*> notifications;  // registered, in order
  std::vector<std::string> openPaths;           // every path asked for

  // Requests of one code, in order.
  std::vector<Request> Requests(uint32_t code) const {
    std::vector<Request> out;
    for (const Request& r : log)
      if (r.code == code) out.push_back(r);
    return out;
  }
  // The count covers handles opened and not yet closed.
  int OpenHandles() const { return static_cast<int>(m_handles.size()); }

  // Sets the events of every registered notification whose mask selects `bits`.
  void Raise(uint8_t bits) {
    for (auto& [record, mask] : m_masks) {
      if (mask & bits)
        nxplat::SignalEvent(reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(record->eventHandle)));
    }
  }

 private:
  // Each handle owns its BAR windows, keyed by BAR index. A window is freed on unmap or when the
  // handle closes.
  struct Open {
    std::string path;
    std::string name;
    int number;
    std::map<uint32_t, std::unique_ptr<FakeWindow>> windows;
  };

  // For example, "\\.\NX4KIO_v631-0" gives NX4KIO and 0, and "\\.\PlxSvc_v631" gives PlxSvc and 0.
  // A name other than PlxSvc with no number is rejected.
  static bool ParsePath(const std::string& path, std::string* name, int* number) {
    if (path.rfind("\\\\.\\", 0) != 0) return false;
    const std::string rest = path.substr(4);
    const size_t v = rest.find("_v631");
    if (v == std::string::npos) return false;
    *name = rest.substr(0, v);
    // v + 5 skips the five characters of "_v631".
    const std::string tail = rest.substr(v + 5);
    if (tail.empty()) {
      *number = 0;
      return *name == "PlxSvc";
    }
    if (tail[0] != '-') return false;
    *number = std::atoi(tail.c_str() + 1);
    return true;
  }

  // The path is recorded before parsing, so refused opens also appear in openPaths.
  static nxplat::DeviceHandle OpenFn(const char* path) {
    FakePlxDriver* self = s_current;
    self->openPaths.push_back(path);
    std::string name;
    int number = 0;
    if (!ParsePath(path, &name, &number)) return nxplat::kNoDevice;
    auto it = self->drivers.find(name);
    if (it == self->drivers.end()) return nxplat::kNoDevice;
    // Number 0 opens even for a driver with no devices; requests that need a device then find none
    // in Serve.
    if (name != "PlxSvc" && number >= static_cast<int>(it->second.devices.size()) && number != 0)
      return nxplat::kNoDevice;
    // Handles start at 101 and are never reused.
    const nxplat::DeviceHandle h = ++self->m_nextHandle;
    self->m_handles[h] = Open{path, name, number, {}};
    ++self->opens;
    return h;
  }

  // An unknown handle gives 0, the failure result.
  static int CloseFn(nxplat::DeviceHandle h) {
    FakePlxDriver* self = s_current;
    auto it = self->m_handles.find(h);
    if (it == self->m_handles.end()) return 0;
    self->m_handles.erase(it);
    ++self->closes;
    return 1;
  }

  static bool Matches(const PlxDeviceKey& key, const Device& d) {
    return (key.vendorId == PlxAnyU16 || key.vendorId == d.vendorId) &&
           (key.deviceId == PlxAnyU16 || key.deviceId == d.deviceId);
  }

  // An unknown handle or a record of the wrong size fails without a log entry.
  static int ControlFn(nxplat::DeviceHandle h, uint32_t code, void* record, uint32_t size, uint32_t* returned) {
    FakePlxDriver* self = s_current;
    auto it = self->m_handles.find(h);
    if (it == self->m_handles.end() || size != sizeof(PlxIoctlParams)) return 0;
    Open& open = it->second;
    auto& p = *static_cast<PlxIoctlParams*>(record);
    Request entry{open.path, code, p, 0, true};
    bool ok = true;
    std::optional<bool> taken;
    // A value from the override replaces Serve entirely: true keeps the record as the override
    // left it, and false fails the call.
    if (self->override) taken = self->override(open.path, code, p);
    if (taken) {
      ok = *taken;
    } else {
      self->Serve(open, code, p);
    }
    entry.status = p.status;
    entry.callOk = ok;
    self->log.push_back(entry);
    // On failure the reported byte count is 0.
    if (returned) *returned = ok ? sizeof(PlxIoctlParams) : 0;
    return ok ? 1 : 0;
  }

  // Status is set to success first, and each case overwrites it only on its own failure. device is
  // null when the number is past the list, for example for PlxSvc.
  void Serve(Open& open, uint32_t code, PlxIoctlParams& p) {
    Driver& driver = drivers[open.name];
    Device* device = open.number < static_cast<int>(driver.devices.size()) ? &driver.devices[open.number] : nullptr;
    p.status = ApiSuccess;
    switch (code) {
      case PlxReqDriverVersion: p.value[0] = driver.version; break;
      // Only matching devices are counted. With two matches and a wanted index of 2, seen ends at
      // 2 and is returned in value[0] with ApiInvalidDeviceInfo. deviceNumber is the position in
      // the full list, not among the matches.
      case PlxReqDeviceFind: {
        const int64_t wanted = static_cast<int64_t>(p.value[0]);
        int64_t seen = 0;
        for (size_t n = 0; n < driver.devices.size(); ++n) {
          if (!Matches(p.key, driver.devices[n])) continue;
          if (seen == wanted) {
            p.key.bus = driver.devices[n].bus;
            p.key.slot = driver.devices[n].slot;
            p.key.function = driver.devices[n].function;
            p.key.vendorId = driver.devices[n].vendorId;
            p.key.deviceId = driver.devices[n].deviceId;
            p.key.deviceNumber = static_cast<uint8_t>(n);
            p.key.ApiIndex = 0x77;  // the layer sets its own
            return;
          }
          ++seen;
        }
        p.status = ApiInvalidDeviceInfo;
        p.value[0] = static_cast<uint64_t>(seen);
        break;
      }
      // The first map of a BAR creates a 4096-byte window, and later maps return that same window.
      case PlxReqBarMap: {
        auto& w = open.windows[static_cast<uint32_t>(p.value[0])];
        if (!w) w = std::make_unique<FakeWindow>(4096);
        p.value[1] = reinterpret_cast<uintptr_t>(w.get());
        break;
      }
      // Both the BAR index and the exact address must match an open window.
      case PlxReqBarUnmap: {
        auto w = open.windows.find(static_cast<uint32_t>(p.value[0]));
        if (w == open.windows.end() || reinterpret_cast<uintptr_t>(w->second.get()) != p.value[1]) {
          p.status = ApiInvalidAddress;
        } else {
          open.windows.erase(w);
        }
        break;
      }
      case PlxReqPciRegRead:
        // With the default ids this reads 0x73006A3C.
        p.value[1] = device ? (uint32_t(device->deviceId) << 16 | device->vendorId) : 0xFFFFFFFFu;
        break;
      case PlxReqPciRegReadAny:
        p.value[1] = (p.key.bus == 0 && p.key.slot == 0 && p.key.function == 0) ? hostBridgeWord : 0xFFFFFFFFu;
        break;
      // Offsets outside the register file, or a missing device, answer status 0x208.
      case PlxReqPlxRegRead:
        if (!device || p.value[0] >= PlxRegisterFileSize) {
          p.status = 0x208;
        } else {
          p.value[1] = device->plx[p.value[0] / 4];
        }
        break;
      case PlxReqPlxRegWrite:
        if (!device || p.value[0] >= PlxRegisterFileSize) {
          p.status = 0x208;
        } else {
          device->plx[p.value[0] / 4] = static_cast<uint32_t>(p.value[1]);
        }
        break;
      // Registering the same record again replaces its mask but appends it to notifications once
      // more.
      case PlxReqNotifyRegister: {
        auto* record = reinterpret_cast<PlxNotifyObject*>(static_cast<uintptr_t>(p.value[0]));
        notifications.push_back(record);
        m_masks[record] = p.u.interruptMask.select;
        break;
      }
      case PlxReqNotifyCancel:
        m_masks.erase(reinterpret_cast<PlxNotifyObject*>(static_cast<uintptr_t>(p.value[0])));
        break;
      // Done is raised during the start request itself, so only notifications registered before
      // the start see it.
      case PlxReqDmaTransferBlock: Raise(PlxIntDmaDone(static_cast<uint32_t>(p.value[0]))); break;
      default: break;  // everything else succeeds with no effect
    }
  }

  static inline FakePlxDriver* s_current = nullptr;
  static constexpr nxplat::DriverBackend kBackend{nxplat::kDriverBackendAbi, &OpenFn, &ControlFn, &CloseFn};

  nxplat::DeviceHandle m_nextHandle = 100;
  std::map<nxplat::DeviceHandle, Open> m_handles;
  std::map<PlxNotifyObject*, uint8_t> m_masks;
};

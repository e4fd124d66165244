// The driver backend: the PLX bridge drivers' side of every request, served from the
// simulated bus and cards. Loaded by the platform's device I/O (NxDriverBackendEntry).
//
// Device paths: "\\.\<driver>_v631-<n>" for device n of a driver of the configured
// layout, "\\.\PlxSvc_v631" for the service driver. A handle owns its BAR mappings
// (register windows), its notification registrations and the DMA channels it opened
// (nobody else may close or reopen them while it is open); closing it ends the first
// two and leaves its channels open, belonging to nobody. Transfers on an open channel
// and interrupt enables are the card's.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nxplatform/device_io.h>
#include <nxplatform/per_process.h>
#include <unistd.h>

#include "SimCore.h"

namespace nxsim::core {
namespace {

// A mapped BAR. Every access takes the card's lock and goes through the dispatch, so
// the models see each one. Once unmapped or its handle closed it refuses every access
// (the object stays, so a stale pointer fails instead of crashing).
class SimWindow final : public nxplat::IoWindow {
 public:
  SimWindow(uint32_t card, uint32_t bar) : m_card(card), m_bar(bar), m_size(BarSize(bar)) {}

  uint64_t Size() const override { return m_size; }

  bool Read32(uint64_t offset, uint32_t* value) override {
    if (!value || !Usable(offset, 4) || offset % 4 != 0) return false;
    CardAccess access(m_card);
    return access.ok() && BarRead32(access.ctx(), m_bar, offset, value);
  }
  bool Write32(uint64_t offset, uint32_t value) override {
    if (!Usable(offset, 4) || offset % 4 != 0) return false;
    CardAccess access(m_card);
    return access.ok() && BarWrite32(access.ctx(), m_bar, offset, value);
  }
  bool ReadBlock(uint64_t offset, void* destination, uint64_t bytes) override {
    if ((!destination && bytes) || !Usable(offset, bytes)) return false;
    CardAccess access(m_card);
    return access.ok() && BarReadBlock(access.ctx(), m_bar, offset, destination, bytes);
  }
  bool WriteBlock(uint64_t offset, const void* source, uint64_t bytes) override {
    if ((!source && bytes) || !Usable(offset, bytes)) return false;
    CardAccess access(m_card);
    return access.ok() && BarWriteBlock(access.ctx(), m_bar, offset, source, bytes);
  }

  uint32_t Bar() const { return m_bar; }
  void Detach() { m_detached.store(true, std::memory_order_release); }

 private:
  bool Usable(uint64_t offset, uint64_t bytes) const {
    return !m_detached.load(std::memory_order_acquire) && offset <= m_size && bytes <= m_size - offset;
  }

  const uint32_t m_card;
  const uint32_t m_bar;
  const uint64_t m_size;
  std::atomic<bool> m_detached{false};
};

struct OpenDevice {
  int64_t id = 0;
  uint8_t apiIndex = 0;
  uint8_t deviceNumber = 0;
  int card = -1;  // -1: no card behind the device (service driver, foreign device)
  DeviceConfig device{};
  std::mutex mutex;  // windows, closed
  std::vector<SimWindow*> windows;
  bool closed = false;  // a request still running when the handle closed adds nothing
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<int64_t, std::shared_ptr<OpenDevice>> open;
  int64_t next = 0x4000;
  std::vector<std::unique_ptr<SimWindow>> windows;  // every window ever made (see SimWindow)
};

// A child made by fork has no driver handle: those it inherited, with their windows,
// registrations and channels, are its parent's. Its table numbers on from the parent's,
// so a handle of the parent's never names one of its.
void NumberOn(HandleTable& fresh, const HandleTable& parents) { fresh.next = parents.next; }

// Never destroyed: stale windows stay valid.
HandleTable& Table() { return nxplat::PerProcess<HandleTable, NumberOn>::Get(); }

std::string VersionPart() {
  return "_v" + std::to_string(PlxDriverVersionMajor) + std::to_string(PlxDriverVersionMinor) +
         std::to_string(PlxDriverVersionRevision);
}

bool ParseDeviceNumber(const std::string& s, uint32_t* n) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  *n = v;
  return true;
}

std::shared_ptr<OpenDevice> Lookup(int64_t id) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.open.find(id);
  return it == t.open.end() ? nullptr : it->second;
}

bool KeyMatches(const PlxDeviceKey& k, const DeviceConfig& d) {
  return (k.bus == PlxAnyU8 || k.bus == d.bus) && (k.slot == PlxAnyU8 || k.slot == d.slot) &&
         (k.function == PlxAnyU8 || k.function == d.function) &&
         (k.vendorId == PlxAnyU16 || k.vendorId == d.vendorId) &&
         (k.deviceId == PlxAnyU16 || k.deviceId == d.deviceId) &&
         (k.subVendorId == PlxAnyU16 || k.subVendorId == d.subVendorId) &&
         (k.subDeviceId == PlxAnyU16 || k.subDeviceId == d.subDeviceId) &&
         (k.revision == PlxAnyU8 || k.revision == d.revision);
}

void FillKey(PlxDeviceKey& k, const DeviceConfig& d, uint8_t apiIndex, uint8_t deviceNumber) {
  k = PlxDeviceKey{};
  k.tag = PlxTagValid;
  k.bus = d.bus;
  k.slot = d.slot;
  k.function = d.function;
  k.vendorId = d.vendorId;
  k.deviceId = d.deviceId;
  k.subVendorId = d.subVendorId;
  k.subDeviceId = d.subDeviceId;
  k.revision = d.revision;
  // The driver's own bytes: the chip type and revision of the bridge.
  const uint16_t chip = d.card >= 0 ? 0x8311 : d.deviceId;
  std::memcpy(k.driverFilled17, &chip, 2);
  k.driverFilled17[2] = d.revision;
  k.ApiIndex = apiIndex;
  k.deviceNumber = deviceNumber;
  k.accessMode = PlxAccessModeDriver;
  k.driverFilled24[0] = d.card >= 0 ? 1 : 0;  // a card of this system
}

const DriverConfig* DriverOf(const SimConfig& c, uint8_t apiIndex) {
  for (uint32_t i = 0; i < c.driverCount && i < kMaxDrivers; ++i)
    if (c.drivers[i].apiIndex == apiIndex) return &c.drivers[i];
  return nullptr;
}

// ---- The requests ------------------------------------------------------------------------
// One request on an open device, as its handler sees it. The record is the driver's copy;
// its status is set by the caller from the handler's result.
struct Request {
  OpenDevice& dev;
  uint32_t code;
  PlxIoctlParams& p;
  const SimConfig& config;
  uint32_t card = 0;           // the card behind the device, when the row needs it
  CardContext* ctx = nullptr;  // the card's access, when the row needs its lock
};

// What a request needs before its handler runs. A device with no card behind it (the
// service driver, a foreign device) answers kStatusUnsupported to a request that needs a
// card. Handlers that check their arguments before touching the card take its lock
// themselves.
enum class Needs { Nothing, Card, CardLock };

struct RequestRow {
  uint32_t code;
  Needs needs;
  uint32_t (*handler)(Request&);
};

uint32_t DriverVersion(Request& r) {
  r.p.value[0] = r.config.driverVersion;
  return ApiSuccess;
}

uint32_t DeviceFind(Request& r) {
  const DriverConfig* drv = DriverOf(r.config, r.dev.apiIndex);
  const int64_t wanted = int64_t(r.p.value[0]);
  uint64_t matches = 0;
  for (uint32_t i = 0; drv && i < drv->deviceCount; ++i) {
    if (!KeyMatches(r.p.key, drv->devices[i])) continue;
    if (int64_t(matches) == wanted) {
      FillKey(r.p.key, drv->devices[i], r.dev.apiIndex, uint8_t(i));
      return ApiSuccess;
    }
    ++matches;
  }
  r.p.value[0] = matches;
  return ApiInvalidDeviceInfo;
}

uint32_t PciRegisterAt(Request& r, uint8_t bus, uint8_t slot, uint8_t function) {
  BusState* b = Bus();
  if (!b) return ApiInvalidDeviceInfo;
  const uint64_t offset = r.p.value[0];
  if (offset % 4 != 0 || offset >= kPciConfigSize) return kStatusInvalidOffset;
  // Nothing answers at a location with no function.
  uint32_t word = 0xFFFFFFFFu;
  ReadPciConfig(*b, bus, slot, function, uint32_t(offset), &word);
  r.p.value[1] = word;
  return ApiSuccess;
}

uint32_t PciRegReadAny(Request& r) { return PciRegisterAt(r, r.p.key.bus, r.p.key.slot, r.p.key.function); }

uint32_t PciRegRead(Request& r) {
  if (r.dev.apiIndex == PlxApiIndexPlxSvc) return kStatusUnsupported;
  return PciRegisterAt(r, r.dev.device.bus, r.dev.device.slot, r.dev.device.function);
}

uint32_t BarMap(Request& r) {
  const uint64_t bar = r.p.value[0];
  if (bar >= PlxBarCount || BarSize(uint32_t(bar)) == 0) return ApiInvalidIndex;
  if (!Card(r.card)) return ApiInvalidDeviceInfo;
  auto window = std::make_unique<SimWindow>(r.card, uint32_t(bar));
  SimWindow* w = window.get();
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.windows.push_back(std::move(window));
  }
  {
    std::lock_guard<std::mutex> lock(r.dev.mutex);
    if (r.dev.closed) {
      w->Detach();
      return ApiInvalidDeviceInfo;
    }
    r.dev.windows.push_back(w);
  }
  r.p.value[1] = reinterpret_cast<uint64_t>(static_cast<nxplat::IoWindow*>(w));
  return ApiSuccess;
}

uint32_t BarUnmap(Request& r) {
  std::lock_guard<std::mutex> lock(r.dev.mutex);
  for (auto it = r.dev.windows.begin(); it != r.dev.windows.end(); ++it) {
    if (reinterpret_cast<uint64_t>(static_cast<nxplat::IoWindow*>(*it)) == r.p.value[1] &&
        (*it)->Bar() == r.p.value[0]) {
      (*it)->Detach();
      r.dev.windows.erase(it);
      return ApiSuccess;
    }
  }
  return ApiInvalidAddress;
}

uint32_t PlxRegister(Request& r) {
  const uint64_t offset = r.p.value[0];
  if (offset % 4 != 0 || offset >= PlxRegisterFileSize) return kStatusInvalidOffset;
  CardAccess access(r.card);
  if (!access.ok()) return ApiInvalidDeviceInfo;
  if (r.code == PlxReqPlxRegRead) r.p.value[1] = PlxRead(access.ctx(), uint32_t(offset));
  else PlxWrite(access.ctx(), uint32_t(offset), uint32_t(r.p.value[1]));
  return ApiSuccess;
}

uint32_t BarSpace(Request& r) {
  const bool read = r.code == PlxReqBarSpaceRead;
  const uint64_t bar = r.p.value[0];
  if (bar >= PlxBarCount || BarSize(uint32_t(bar)) == 0) return ApiInvalidIndex;
  const int64_t width = int64_t(r.p.value[1]);
  const uint32_t offset = r.p.u.barSpace.offset;
  const uint32_t bytes = r.p.u.barSpace.byteCount;
  const uint64_t buffer = r.p.u.barSpace.userBuffer;
  // Word accesses anywhere; byte and half-word accesses only in memory (BAR 2).
  const uint32_t unit = width == 0 ? 1 : width == 1 ? 2 : width == 2 ? 4 : 0;
  if (unit == 0 || r.p.value[2] != 0) return kStatusInvalidData;
  if (unit != 4 && bar != 2) return kStatusInvalidData;
  if (offset % unit != 0 || bytes % unit != 0) return kStatusInvalidData;
  if (uint64_t(offset) + bytes > BarSize(uint32_t(bar))) return kStatusInvalidSize;
  if (buffer == 0) return ApiInvalidAddress;
  std::vector<uint8_t> data(bytes);
  if (!read && !CopyFromUser(data.data(), buffer, bytes)) return ApiInvalidAddress;
  {
    CardAccess access(r.card);
    if (!access.ok()) return ApiInvalidDeviceInfo;
    bool ok = read ? BarReadBlock(access.ctx(), uint32_t(bar), offset, data.data(), bytes)
                   : BarWriteBlock(access.ctx(), uint32_t(bar), offset, data.data(), bytes);
    if (!ok) return kStatusInvalidData;
  }
  if (read && !CopyToUser(buffer, data.data(), bytes)) return ApiInvalidAddress;
  return ApiSuccess;
}

uint32_t EepromPresent(Request& r) {
  r.p.value[0] = 1;
  return ApiSuccess;
}

uint32_t EepromWord(Request& r) {
  const uint64_t offset = r.p.value[0];
  if (offset % 4 != 0 || offset >= kBridgeEepromSize) return kStatusInvalidOffset;
  CardAccess access(r.card);
  if (!access.ok()) return ApiInvalidDeviceInfo;
  uint32_t& word = access.ctx().State().bridgeEeprom[offset / 4];
  if (r.code == PlxReqEepromRead) r.p.value[1] = word;
  else word = uint32_t(r.p.value[1]);
  return ApiSuccess;
}

uint32_t InterruptEnables(Request& r) {
  const uint32_t select = r.p.u.interruptMask.select;
  auto& enables = r.ctx->State().interruptEnables;
  if (r.code == PlxReqInterruptEnable) enables.fetch_or(select, std::memory_order_acq_rel);
  else enables.fetch_and(~select, std::memory_order_acq_rel);
  return ApiSuccess;
}

uint32_t NotifyRegister(Request& r) {
  const uint64_t address = r.p.value[0];
  if (address == 0) return ApiNullParam;
  PlxNotifyObject record{};
  if (!CopyFromUser(&record, address, sizeof record)) return ApiInvalidAddress;
  const uint8_t mask = r.p.u.interruptMask.select;
  if (mask == 0) return kStatusInvalidData;
  if (!Card(r.card)) return ApiInvalidDeviceInfo;
  std::lock_guard<std::mutex> lock(r.dev.mutex);
  if (r.dev.closed) return ApiInvalidDeviceInfo;
  RegisterNotification(r.dev.id, r.card, address, reinterpret_cast<void*>(record.eventHandle), mask);
  return ApiSuccess;
}

uint32_t NotifyCancel(Request& r) { return CancelNotification(r.dev.id, r.p.value[0]) ? ApiSuccess : ApiFailed; }

uint32_t DeviceReset(Request& r) {
  BridgeReset(*r.ctx);
  return ApiSuccess;
}

// The requests the driver knows; any other code fails as a call.
constexpr RequestRow kRequests[] = {
    {PlxReqDriverVersion, Needs::Nothing, DriverVersion},
    {PlxReqDeviceFind, Needs::Nothing, DeviceFind},
    {PlxReqPciRegReadAny, Needs::Nothing, PciRegReadAny},
    {PlxReqPciRegRead, Needs::Nothing, PciRegRead},
    {PlxReqBarMap, Needs::Card, BarMap},
    {PlxReqBarUnmap, Needs::Card, BarUnmap},
    {PlxReqPlxRegRead, Needs::Card, PlxRegister},
    {PlxReqPlxRegWrite, Needs::Card, PlxRegister},
    {PlxReqBarSpaceRead, Needs::Card, BarSpace},
    {PlxReqBarSpaceWrite, Needs::Card, BarSpace},
    {PlxReqEepromPresent, Needs::Card, EepromPresent},
    {PlxReqEepromRead, Needs::Card, EepromWord},
    {PlxReqEepromWrite, Needs::Card, EepromWord},
    {PlxReqInterruptEnable, Needs::CardLock, InterruptEnables},
    {PlxReqInterruptDisable, Needs::CardLock, InterruptEnables},
    {PlxReqNotifyRegister, Needs::Card, NotifyRegister},
    {PlxReqNotifyCancel, Needs::Card, NotifyCancel},
    {PlxReqDeviceReset, Needs::CardLock, DeviceReset},
    {PlxReqDmaChannelOpen, Needs::CardLock, [](Request& r) { return DmaOpen(*r.ctx, r.p.value[0], r.dev.id); }},
    {PlxReqDmaSetProperties, Needs::CardLock,
     [](Request& r) { return DmaSetProperties(*r.ctx, r.p.value[0], r.p.u.dmaProperties.bytes); }},
    {PlxReqDmaControl, Needs::CardLock, [](Request& r) { return DmaControl(*r.ctx, r.p.value[0], r.p.value[1]); }},
    {PlxReqDmaStatus, Needs::CardLock, [](Request& r) { return DmaStatus(*r.ctx, r.p.value[0]); }},
    {PlxReqDmaTransferBlock, Needs::CardLock,
     [](Request& r) { return DmaStart(*r.ctx, r.p.value[0], r.p.u.dmaParams); }},
    {PlxReqDmaChannelClose, Needs::CardLock, [](Request& r) { return DmaClose(*r.ctx, r.p.value[0], r.dev.id); }},
};

// The row of a request code, null for a code the driver does not know.
const RequestRow* FindRequest(uint32_t code) {
  for (const RequestRow& row : kRequests)
    if (row.code == code) return &row;
  return nullptr;
}

uint32_t Serve(OpenDevice& dev, const RequestRow& row, PlxIoctlParams& p) {
  auto config = Config();
  if (!config) return ApiInvalidDeviceInfo;
  Request r{dev, row.code, p, *config};
  if (row.needs != Needs::Nothing) {
    if (dev.card < 0) return kStatusUnsupported;
    r.card = uint32_t(dev.card);
  }
  if (row.needs != Needs::CardLock) return row.handler(r);
  CardAccess access(r.card);
  if (!access.ok()) return ApiInvalidDeviceInfo;
  r.ctx = &access.ctx();
  RequestPausePoint("card");
  return row.handler(r);
}

RequestLogEntry Entry(const OpenDevice& dev, uint32_t code) {
  RequestLogEntry e{};
  e.pid = CurrentPid();
  e.apiIndex = dev.apiIndex;
  e.deviceNumber = dev.deviceNumber;
  e.code = code;
  return e;
}

// ---- The backend's three calls ---------------------------------------------------------

// The device a path names in the layout (its driver, number and the card behind it);
// false when it names none.
bool FindPath(const char* path, const SimConfig& config, OpenDevice* dev) {
  const std::string p(path);
  const std::string prefix = "\\\\.\\";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = p.substr(prefix.size());
  for (uint32_t d = 0; d < config.driverCount && d < kMaxDrivers; ++d) {
    const DriverConfig& drv = config.drivers[d];
    const std::string base = std::string(PlxDriverNameTable[drv.apiIndex]) + VersionPart();
    if (rest.compare(0, base.size(), base) != 0) continue;
    const std::string tail = rest.substr(base.size());
    dev->apiIndex = drv.apiIndex;
    if (drv.apiIndex == PlxApiIndexPlxSvc) return tail.empty();
    uint32_t n = 0;
    if (tail.size() < 2 || tail[0] != '-' || !ParseDeviceNumber(tail.substr(1), &n) || n >= drv.deviceCount)
      return false;
    dev->deviceNumber = uint8_t(n);
    dev->device = drv.devices[n];
    dev->card = drv.devices[n].card;
    return true;
  }
  return false;
}

nxplat::DeviceHandle OpenOnBus(const char* path) {
  auto config = Config();
  auto dev = std::make_shared<OpenDevice>();
  if (!config || !FindPath(path, *config, dev.get())) return nxplat::kNoDevice;
  RequestLogEntry e = Entry(*dev, kLogOpen);
  FailRule rule{};
  if (TakeFailRule(kLogOpen, dev->apiIndex, dev->deviceNumber, &rule)) {
    e.status = rule.status;
    LogRequest(e);
    return nxplat::kNoDevice;
  }
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    dev->id = t.next++;
    t.open.emplace(dev->id, dev);
  }
  e.callOk = 1;
  e.status = ApiSuccess;
  LogRequest(e);
  return dev->id;
}

// The device search tries every driver's name: a name that is no device of the layout
// is refused from the bus this process keeps, without a file-system access. Opening a
// device attaches no card: a search opens the first device of every driver.
nxplat::DeviceHandle BackendOpen(const char* path) {
  if (!path) return nxplat::kNoDevice;
  OpenDevice probe;
  const auto layout = Config();
  if (!layout || !FindPath(path, *layout, &probe)) return nxplat::kNoDevice;
  return OpenOnBus(path);
}

int BackendControl(nxplat::DeviceHandle handle, uint32_t code, void* record, uint32_t size, uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (!record || size < sizeof(PlxIoctlParams)) return 0;
  std::shared_ptr<OpenDevice> dev = Lookup(handle);
  if (!dev) return 0;

  PlxIoctlParams p;
  std::memcpy(&p, record, sizeof p);
  RequestLogEntry e = Entry(*dev, code);
  std::memcpy(e.value, p.value, sizeof e.value);
  if (code == PlxReqDmaTransferBlock) {
    e.localAddress = p.u.dmaParams.localAddress;
    e.byteCount = p.u.dmaParams.byteCount;
  }

  FailRule rule{};
  if (TakeFailRule(code, dev->apiIndex, dev->deviceNumber, &rule)) {
    if (rule.callFails) {
      LogRequest(e);
      return 0;
    }
    std::memcpy(record, &rule.status, sizeof rule.status);
    e.callOk = 1;
    e.status = rule.status;
    LogRequest(e);
    if (bytesReturned) *bytesReturned = sizeof(PlxIoctlParams);
    return 1;
  }
  const RequestRow* row = FindRequest(code);
  if (!row) {
    LogRequest(e);
    return 0;
  }

  p.status = Serve(*dev, *row, p);
  std::memcpy(record, &p, sizeof p);
  e.callOk = 1;
  e.status = p.status;
  LogRequest(e);
  if (bytesReturned) *bytesReturned = sizeof(PlxIoctlParams);
  return 1;
}

int BackendClose(nxplat::DeviceHandle handle) {
  std::shared_ptr<OpenDevice> dev = Lookup(handle);
  if (!dev) return 0;
  {
    std::lock_guard<std::mutex> lock(dev->mutex);
    if (dev->closed) return 0;  // another thread's close came first
    dev->closed = true;
    for (SimWindow* w : dev->windows) w->Detach();
    dev->windows.clear();
  }
  PurgeNotifications(dev->id);
  // Channels this handle opened (while it is still counted open, so the card stays
  // attached): a handle that never reached its card opened none, and its close neither
  // attaches the card nor waits for another process setting it up.
  if (dev->card >= 0 && AttachedCard(uint32_t(dev->card))) {
    CardAccess access(uint32_t(dev->card), false);
    if (access.ok()) ReleaseDmaChannels(access.ctx(), dev->id);
  }
  bool last = false;
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.open.erase(dev->id);
    last = t.open.empty();
  }
  RequestLogEntry e = Entry(*dev, kLogClose);
  e.callOk = 1;
  e.status = ApiSuccess;
  LogRequest(e);
  if (last) {
    StopWaiterWhenIdle();
    LeaveCards();
  }
  return 1;
}

const nxplat::DriverBackend kBackend = {nxplat::kDriverBackendAbi, BackendOpen, BackendControl, BackendClose};

}  // namespace

void HoldDeviceHandlesLockForTest(const std::function<void()>& whileHeld) {
  std::lock_guard<std::mutex> held(Table().mutex);
  whileHeld();
}

size_t OpenHandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.open.size();
}

}  // namespace nxsim::core

extern "C" __attribute__((visibility("default"))) const nxplat::DriverBackend* NxDriverBackendEntry() {
  return &nxsim::core::kBackend;
}

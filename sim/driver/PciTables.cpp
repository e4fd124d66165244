// The PCI functions of the bus, in two tables: a build (the bus's set-up, a
// reconfiguration) fills the one not in use and publishes it whole, and the
// configuration words are read, written and searched a word at a time without a lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "SimCore.h"

namespace nxsim::core {

namespace {
void Put8(PciFunction& f, uint32_t off, uint8_t v) { f.space[off] = v; }
void Put16(PciFunction& f, uint32_t off, uint16_t v) { std::memcpy(&f.space[off], &v, 2); }
void Put32(PciFunction& f, uint32_t off, uint32_t v) { std::memcpy(&f.space[off], &v, 4); }

PciFunction NewFunction(uint8_t b, uint8_t s, uint8_t fn) {
  PciFunction f{};
  f.bus = b;
  f.slot = s;
  f.function = fn;
  f.present = 1;
  return f;
}

constexpr uint64_t Tagged(uint32_t build, uint32_t value) { return uint64_t(build) << 32 | value; }
constexpr uint32_t BuildOf(uint64_t word) { return uint32_t(word >> 32); }
constexpr uint32_t Place(uint8_t b, uint8_t s, uint8_t f) { return b | uint32_t(s) << 8 | uint32_t(f) << 16 | 1u << 24; }

// Appends a function to the table of `build`, its words first and its count last, so that
// a reader of the table sees it whole or not at all.
bool Append(PciTable& table, uint32_t build, const PciFunction& f) {
  const uint32_t n = uint32_t(table.count.load(std::memory_order_relaxed));
  if (n >= kMaxPciFunctions) return false;
  PciTableFunction& slot = table.functions[n];
  for (uint32_t i = 0; i < kPciConfigSize / 4; ++i) {
    uint32_t word;
    std::memcpy(&word, &f.space[i * 4], 4);
    slot.words[i].store(Tagged(build, word), std::memory_order_relaxed);
  }
  const uint32_t place = f.present ? Place(f.bus, f.slot, f.function) : 0;
  slot.place.store(Tagged(build, place), std::memory_order_relaxed);
  table.count.store(Tagged(build, n + 1), std::memory_order_release);
  return true;
}

enum class Visit { Next, Found, Overtaken };
// Lock-free tries before the walk takes the bus lock, under which no build runs: each
// try that fails was overtaken by two builds, so only words that another process wrote
// wrong keep a walk from its end.
constexpr int kPciLockFreeTries = 64;

// Walks the functions of the table in use, from its first (index 0), until `visit` finds
// one (whether one was found); again on the table then in use when the walk meets a word
// of another build.
template <typename V>
bool VisitPciFunctions(BusState& bus, V&& visit) {
  for (int tries = 0;; ++tries) {
    std::optional<BusLock> lock;
    if (tries == kPciLockFreeTries && !HoldsBusLock()) {  // held already: no build runs
      lock.emplace();
      if (!lock->ok()) return false;
    }
    const uint32_t build = bus.pciBuild.load(std::memory_order_acquire);
    PciTable& table = bus.pci[build & 1];
    const uint64_t count = table.count.load(std::memory_order_acquire);
    bool overtaken = BuildOf(count) != build;
    const uint32_t n = std::min(uint32_t(count), kMaxPciFunctions);
    for (uint32_t i = 0; i < n && !overtaken; ++i) {
      const uint64_t place = table.functions[i].place.load(std::memory_order_acquire);
      if (BuildOf(place) != build) {
        overtaken = true;
        break;
      }
      switch (visit(i, uint32_t(place), table.functions[i], build)) {
        case Visit::Found: return true;
        case Visit::Overtaken: overtaken = true; break;
        case Visit::Next: RequestPausePoint("walk"); break;
      }
    }
    if (!overtaken || tries == kPciLockFreeTries) return false;
  }
}

// Runs `use` (Visit::Found, or Visit::Overtaken when it met a word of another build) on
// the function at a place.
template <typename U>
bool WithPciFunction(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, U&& use) {
  const uint32_t wanted = Place(busNumber, slot, function);
  return VisitPciFunctions(bus, [&](uint32_t, uint32_t place, PciTableFunction& f, uint32_t build) {
    return place == wanted ? use(f, build) : Visit::Next;
  });
}
}  // namespace

PciFunction BridgeFunction(uint8_t busNumber, uint8_t slot, uint8_t function, uint16_t vendorId, uint16_t deviceId,
                           uint8_t secondaryBus, uint8_t subordinateBus, uint16_t deviceControl) {
  PciFunction f = NewFunction(busNumber, slot, function);
  Put16(f, 0x00, vendorId);
  Put16(f, 0x02, deviceId);
  Put32(f, 0x08, 0x06040021);  // PCI-to-PCI bridge
  Put8(f, 0x0E, 0x01);         // header type 1
  Put8(f, 0x18, busNumber);
  Put8(f, 0x19, secondaryBus);
  Put8(f, 0x1A, subordinateBus);
  Put8(f, 0x34, 0x60);  // capabilities: PCI Express at 0x60
  Put8(f, 0x60, 0x10);
  Put16(f, 0x62, 0x0071);
  Put16(f, 0x68, deviceControl);
  return f;
}

bool AddPciFunction(BusState& bus, const PciFunction& function) {
  const uint32_t build = bus.pciBuild.load(std::memory_order_relaxed);
  return Append(bus.pci[build & 1], build, function);
}

bool ReadPciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                   uint32_t* value) {
  if (offset % 4 != 0 || offset >= kPciConfigSize) return false;
  return WithPciFunction(bus, busNumber, slot, function, [&](PciTableFunction& f, uint32_t build) {
    const uint64_t word = f.words[offset / 4].load(std::memory_order_acquire);
    if (BuildOf(word) != build) return Visit::Overtaken;
    *value = uint32_t(word);
    return Visit::Found;
  });
}

bool WritePciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                    uint32_t value, uint32_t mask) {
  if (offset % 4 != 0 || offset >= kPciConfigSize) return false;
  return WithPciFunction(bus, busNumber, slot, function, [&](PciTableFunction& f, uint32_t build) {
    std::atomic<uint64_t>& word = f.words[offset / 4];
    uint64_t old = word.load(std::memory_order_relaxed);
    do {
      // A word the next build but one wrote: the function found may no longer be there.
      if (BuildOf(old) != build) return Visit::Overtaken;
    } while (!word.compare_exchange_weak(old, Tagged(build, (uint32_t(old) & ~mask) | (value & mask)),
                                         std::memory_order_acq_rel, std::memory_order_relaxed));
    return Visit::Found;
  });
}

bool FindPciDevice(BusState& bus, uint16_t vendorId, uint16_t deviceId, uint32_t index, uint8_t* busNumber,
                   uint8_t* slot, uint8_t* function) {
  const uint32_t ids = uint32_t(deviceId) << 16 | vendorId;
  uint32_t left = index;
  return VisitPciFunctions(bus, [&](uint32_t at, uint32_t place, PciTableFunction& f, uint32_t build) {
    if (at == 0) left = index;  // a walk from the start
    const uint64_t word = f.words[0].load(std::memory_order_acquire);
    if (BuildOf(word) != build) return Visit::Overtaken;
    if (!(place >> 24 & 1) || uint32_t(word) != ids || left-- != 0) return Visit::Next;
    *busNumber = uint8_t(place);
    *slot = uint8_t(place >> 8);
    *function = uint8_t(place >> 16);
    return Visit::Found;
  });
}

void BuildPciFunctions(BusState& bus) {
  const uint32_t build = bus.pciBuild.load(std::memory_order_relaxed) + 1;
  PciTable& table = bus.pci[build & 1];
  table.count.store(Tagged(build, 0), std::memory_order_relaxed);
  RequestPausePoint("table");
  PciFunction host = NewFunction(0, 0, 0);
  Put32(host, 0x00, bus.config.hostBridgeId);
  Put32(host, 0x08, 0x06000002);  // host bridge, revision 2
  Append(table, build, host);
  for (uint32_t d = 0; d < bus.config.driverCount; ++d) {
    const DriverConfig& drv = bus.config.drivers[d];
    for (uint32_t n = 0; n < drv.deviceCount; ++n) {
      const DeviceConfig& dev = drv.devices[n];
      PciFunction f = NewFunction(dev.bus, dev.slot, dev.function);
      Put16(f, 0x00, dev.vendorId);
      Put16(f, 0x02, dev.deviceId);
      Put16(f, 0x2C, dev.subVendorId);
      Put16(f, 0x2E, dev.subDeviceId);
      if (dev.card >= 0) {
        const uint32_t k = uint32_t(dev.card);
        // The PCI Express side of the card's bridge: a PEX 8111 function whose Device
        // Control register (0x68, in the Express capability at 0x60) bring-up adjusts.
        Append(table, build, BridgeFunction(uint8_t(dev.bus - 1), 0, 0, 0x10B5, 0x8111, dev.bus, dev.bus, 0x2810));
        Put32(f, 0x08, 0x04800000u | dev.revision);              // multimedia, other
        Put32(f, 0x10, 0xFE000000u + k * 0x00100000u);           // BAR 0: PLX registers
        Put32(f, 0x14, 0x0000E001u + k * 0x100u);                // BAR 1: the same, I/O
        Put32(f, 0x18, 0xC0000000u + k * uint32_t(kSdramSize));  // BAR 2: SDRAM
        Put32(f, 0x1C, 0xFD000000u + k * 0x00100000u);           // BAR 3: FPGA registers
        Put8(f, 0x3C, 11);
        Put8(f, 0x3D, 1);
      } else {
        Put32(f, 0x08, 0x06800000u | dev.revision);
      }
      Append(table, build, f);
    }
  }
  bus.pciBuild.store(build, std::memory_order_release);  // published whole
}

}  // namespace nxsim::core

// PCI configuration space: find a function by its vendor and device id and read or
// write its 16-bit registers. Bring-up uses it to adjust the card's PCI Express bridge.
// The service is the driver backend's (device_io.h): the shared object may export a
// second C function, NxDriverPciConfigEntry(), returning a PciConfigBackend. A backend
// without it, or no backend at all, means the configuration space is "not ready" and
// every access fails harmlessly.
#pragma once

#include <cstdint>

namespace nxplat {

// A function's location: bus << 8 | slot << 3 | function.
using PciAddress = uint32_t;
inline constexpr PciAddress kNoPciDevice = 0xFFFFFFFFu;

constexpr PciAddress MakePciAddress(uint32_t bus, uint32_t slot, uint32_t function) {
  return ((bus & 0xFF) << 8) | ((slot & 0x1F) << 3) | (function & 0x07);
}
constexpr uint32_t PciBus(PciAddress a) { return (a >> 8) & 0xFF; }
constexpr uint32_t PciSlot(PciAddress a) { return (a >> 3) & 0x1F; }
constexpr uint32_t PciFunctionNumber(PciAddress a) { return a & 0x07; }

// True when configuration-space access is available.
bool PciConfigReady();
// The index-th function (0, 1, ...) with these ids in the backend's bus order, or
// kNoPciDevice when there is none (or no service).
PciAddress PciFindDevice(uint16_t vendorId, uint16_t deviceId, uint32_t index);
// One 16-bit register at an even byte offset below 256. False (value untouched) when
// there is no service, no such function or a bad offset.
bool PciConfigRead16(PciAddress address, uint32_t offset, uint16_t* value);
bool PciConfigWrite16(PciAddress address, uint32_t offset, uint16_t value);

// The table NxDriverPciConfigEntry() returns. Each call stands alone (the backend
// serialises them); int results are nonzero for success.
struct PciConfigBackend {
  uint32_t abiVersion;  // kPciConfigAbi
  int (*ready)();
  PciAddress (*find)(uint16_t vendorId, uint16_t deviceId, uint32_t index);
  int (*read16)(PciAddress address, uint32_t offset, uint16_t* value);
  int (*write16)(PciAddress address, uint32_t offset, uint16_t value);
};
inline constexpr uint32_t kPciConfigAbi = 1;
using PciConfigEntry = const PciConfigBackend* (*)();

// Tests may install a service of their own; null goes back to the loaded one. A test
// that wants "no service" installs a table whose ready() answers 0.
void SetPciConfigBackendForTest(const PciConfigBackend* backend);

}  // namespace nxplat

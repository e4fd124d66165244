// The machine's PCI configuration space as the simulator keeps it in the bus state,
// offered to the platform as its PCI configuration service.
#include "PciConfigService.h"

#include <atomic>

#include <nxplatform/pci_config.h>

#include "SimCore.h"

namespace nxsim {
namespace {

std::atomic<uint64_t> g_writes{0};

// The bring-up's reads and writes go a word at a time without the bus lock: a process
// stopped inside one holds up nobody's.
int Ready() { return core::Bus() ? 1 : 0; }

nxplat::PciAddress Find(uint16_t vendorId, uint16_t deviceId, uint32_t index) {
  BusState* bus = core::Bus();
  uint8_t b = 0, s = 0, f = 0;
  if (!bus || !core::FindPciDevice(*bus, vendorId, deviceId, index, &b, &s, &f)) return nxplat::kNoPciDevice;
  return nxplat::MakePciAddress(b, s, f);
}

bool ValidOffset(uint32_t offset) { return offset % 2 == 0 && offset + 2 <= kPciConfigSize; }

int Read16(nxplat::PciAddress a, uint32_t offset, uint16_t* value) {
  if (!value || !ValidOffset(offset) || a == nxplat::kNoPciDevice) return 0;
  BusState* bus = core::Bus();
  uint32_t word = 0;
  if (!bus || !core::ReadPciConfig(*bus, uint8_t(nxplat::PciBus(a)), uint8_t(nxplat::PciSlot(a)),
                                   uint8_t(nxplat::PciFunctionNumber(a)), offset & ~3u, &word))
    return 0;
  *value = uint16_t(word >> (offset % 4 * 8));
  return 1;
}

int Write16(nxplat::PciAddress a, uint32_t offset, uint16_t value) {
  // The identity words are read-only.
  if (!ValidOffset(offset) || offset < 4 || a == nxplat::kNoPciDevice) return 0;
  BusState* bus = core::Bus();
  const uint32_t shift = offset % 4 * 8;
  if (!bus || !core::WritePciConfig(*bus, uint8_t(nxplat::PciBus(a)), uint8_t(nxplat::PciSlot(a)),
                                    uint8_t(nxplat::PciFunctionNumber(a)), offset & ~3u, uint32_t(value) << shift,
                                    0xFFFFu << shift))
    return 0;
  g_writes.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

const nxplat::PciConfigBackend kService = {nxplat::kPciConfigAbi, &Ready, &Find, &Read16, &Write16};

}  // namespace

bool AddBridgeFunction(const BridgeFunctionSetup& setup) {
  core::BusLock lock;
  if (!lock.ok()) return false;
  BusState& bus = lock.bus();
  uint32_t taken = 0;
  if (core::ReadPciConfig(bus, setup.bus, setup.slot, setup.function, 0, &taken)) return false;
  const PciFunction f = core::BridgeFunction(setup.bus, setup.slot, setup.function, setup.vendorId, setup.deviceId,
                                            setup.secondaryBus, setup.subordinateBus, setup.deviceControl);
  return core::AddPciFunction(bus, f);
}

uint64_t PciConfigWriteCount() { return g_writes.load(std::memory_order_relaxed); }
void ResetPciConfigWriteCount() { g_writes.store(0, std::memory_order_relaxed); }

}  // namespace nxsim

extern "C" __attribute__((visibility("default"))) const nxplat::PciConfigBackend* NxDriverPciConfigEntry() {
  return &nxsim::kService;
}

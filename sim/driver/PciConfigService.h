// The simulated machine's PCI configuration service (nxplat/pci_config.h) and what tests
// need around it: extra functions on the bus (PCI Express bridges that belong to no
// card) and a count of the writes the service made.
#pragma once

#include <cstdint>

namespace nxsim {

// A PCI-to-PCI bridge function (header type 1) that a test adds to the bus.
struct BridgeFunctionSetup {
  uint8_t bus, slot, function;
  uint16_t vendorId, deviceId;
  uint8_t secondaryBus, subordinateBus;
  uint16_t deviceControl;  // register 0x68, in the Express capability at 0x60
};
// Adds the function after those the configuration made (they are made again, without
// it, by every Configure or Reset). False when the bus is full or the place is taken.
bool AddBridgeFunction(const BridgeFunctionSetup& setup);

// Writes the service made in this process since it started (or since the last reset of
// the count), and the last one's place and value.
uint64_t PciConfigWriteCount();
void ResetPciConfigWriteCount();

}  // namespace nxsim

// User-mode access layer to the PLX bridge drivers: one plain function per operation,
// each filling one request record, handing it to the driver through the platform's
// device I/O and returning a PlxStatusCode (ApiSuccess = 0x200). Above single requests:
// the device search over the driver name table, the open with its version check,
// use-counted BAR mappings, notification records with waits, waited DMA block
// transfers and configuration reads of any bus location.
//
// The layer holds no lock and no global state. A device record or notification record
// must not be changed (open, close, map, unmap, register, cancel) by two threads at
// once; requests on an open record may run from any number of threads.
#pragma once

#include <cstdint>
#include <string>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>

#include "NxTypes.h"
#include "PlxTypes.h"

// The open-device record: allocated zeroed by the caller, filled by the layer. Not part
// of the driver protocol.
struct PlxDeviceObject {
  uint32_t tag;  // PlxTagValid while open
  PlxDeviceKey key;
  nxplat::DeviceHandle hDevice;
  nxplat::IoWindow* barWindow[PlxBarCount];  // mapping of each BAR, null = not mapped
  uint8_t barUseCount[PlxBarCount];
  // A spare done event per DMA channel for waited block transfers: making an event per
  // frame costs more than the frame's copy. Taken and given back atomically; closed
  // with the device.
  nxplat::Handle blockDoneEvent[PlxDmaChannelCount];
};

// The one sender: one device I/O call with the 136-byte record as input and output.
// 1 when the call succeeded, 0 when it failed, -1 for an access mode this layer does
// not serve. A call that fails leaves a status that is not ApiSuccess in the record.
int PlxIoMessage(PlxDeviceObject* device, uint32_t code, PlxIoctlParams* params);

// Device paths: "\\.\<name>_v631-<n>" ("\\.\PlxSvc_v631" carries no number) and, by
// chip type, "\\.\Plx<type in hex>_v631-<n>".
std::string PlxDevicePath(uint8_t apiIndex, uint8_t deviceNumber);
std::string PlxDevicePathByPciType(uint32_t chipType, uint8_t deviceNumber);
BOOL Driver_Connect(uint8_t apiIndex, uint8_t deviceNumber, nxplat::DeviceHandle* handle);
BOOL Driver_Connect_Card_ByPciType(nxplat::DeviceHandle* handle, uint8_t deviceNumber, uint32_t chipType);

// Search and open.
PlxStatusCode PlxPci_DeviceFind(PlxDeviceKey* key, uint8_t deviceNumber);
PlxStatusCode PlxPci_DeviceOpen(const PlxDeviceKey* key, PlxDeviceObject* device);
PlxStatusCode PlxPci_DeviceClose(PlxDeviceObject* device);
PlxStatusCode PlxPci_DeviceFind_Card_ByPciType(PlxDeviceKey* key, uint8_t deviceNumber, uint32_t chipType,
                                               uint32_t* pciDeviceId);
PlxStatusCode PlxPci_DeviceOpen_Card_ByPciType(uint8_t deviceNumber, const PlxDeviceKey* key, PlxDeviceObject* device,
                                               uint32_t chipType);

PlxStatusCode PlxPci_DriverVersion(PlxDeviceObject* device, uint8_t* major, uint8_t* minor, uint8_t* revision);
PlxStatusCode PlxPci_DeviceReset(PlxDeviceObject* device);

// Local registers: the read returns the value, its status through the pointer.
uint32_t PlxPci_PlxRegisterRead(PlxDeviceObject* device, uint32_t offset, PlxStatusCode* status);
PlxStatusCode PlxPci_PlxRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value);

// BAR mappings, use-counted per BAR. A mapping is a register window the driver owns
// until the last unmap or the device's close; unmap matches it by its full address.
PlxStatusCode PlxPci_PciBarMap(PlxDeviceObject* device, uint8_t bar, nxplat::IoWindow** window);
PlxStatusCode PlxPci_PciBarUnmap(PlxDeviceObject* device, nxplat::IoWindow** window);

// Bridge EEPROM.
uint32_t PlxPci_EepromPresent(PlxDeviceObject* device, PlxStatusCode* status);
PlxStatusCode PlxPci_EepromReadByOffset(PlxDeviceObject* device, uint16_t offset, uint32_t* value);
PlxStatusCode PlxPci_EepromWriteByOffset(PlxDeviceObject* device, uint16_t offset, uint32_t value);

// BAR space through the driver.
PlxStatusCode PlxPci_PciBarSpaceRead(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                     uint32_t byteCount, uint32_t accessWidth, uint8_t offsetIsLocal);
PlxStatusCode PlxPci_PciBarSpaceWrite(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                      uint32_t byteCount, uint32_t accessWidth, uint8_t offsetIsLocal);

// Interrupts and notifications. Registering a record that is already registered
// answers ApiSuccess and leaves it as it is (one event, one registration).
PlxStatusCode PlxPci_InterruptEnable(PlxDeviceObject* device, const PlxInterruptMask* mask);
PlxStatusCode PlxPci_InterruptDisable(PlxDeviceObject* device, const PlxInterruptMask* mask);
PlxStatusCode PlxPci_NotificationRegisterFor(PlxDeviceObject* device, const PlxInterruptMask* mask,
                                             PlxNotifyObject* notify);
PlxStatusCode PlxPci_NotificationCancel(PlxDeviceObject* device, PlxNotifyObject* notify);
PlxStatusCode PlxPci_NotificationWait(PlxDeviceObject* device, PlxNotifyObject* notify, uint64_t milliseconds);

// DMA channels.
PlxStatusCode PlxPci_DmaChannelOpen(PlxDeviceObject* device, uint8_t channel, const PlxDmaProperties* properties);
PlxStatusCode PlxPci_DmaSetProperties(PlxDeviceObject* device, uint8_t channel, const PlxDmaProperties* properties);
PlxStatusCode PlxPci_DmaControl(PlxDeviceObject* device, uint8_t channel, uint32_t command);
PlxStatusCode PlxPci_DmaStatus(PlxDeviceObject* device, uint8_t channel);
PlxStatusCode PlxPci_DmaChannelClose(PlxDeviceObject* device, uint8_t channel);

// One block transfer. With a time-out of 0 the block is only started. With a time-out
// the layer waits for the channel's done interrupt; when that wait fails in any way but
// ApiWaitTimeout, the channel is aborted before returning. On ApiWaitTimeout the block
// may still be running: the caller must stop it (the bridge's recovery ends with an
// abort). When the done notification cannot be registered, the block is not started.
PlxStatusCode PlxPci_DmaTransferBlock(PlxDeviceObject* device, uint8_t channel, const PlxDmaParams* params,
                                      uint64_t milliseconds);

// PCI configuration register at any bus location, served by the first PLX device found.
uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, PlxStatusCode* status);
uint32_t PlxPci_PciRegisterReadFast(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                    PlxStatusCode* status);

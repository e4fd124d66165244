// Device I/O to the PCI bridge's kernel driver: open a device path, send one request
// record (in and out), close. The driver itself is a backend loaded at run time: the
// shared object named by NX4K_DRIVER, else libnx4ksim.so beside libnx4kplatform.so
// (the simulated card). A real driver could be put behind the same interface.
#pragma once

#include <cstdint>
#include <string>

namespace nxplat {

// One mapped BAR. A mapping is never a raw pointer: every access goes through this
// window so the device behind it sees each read, write, pulse and edge. On real
// hardware it would wrap a volatile pointer. Accesses outside the window, or 32-bit
// accesses at unaligned offsets, fail and touch nothing.
class IoWindow {
 public:
  virtual ~IoWindow() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read32(uint64_t offset, uint32_t* value) = 0;
  virtual bool Write32(uint64_t offset, uint32_t value) = 0;
  virtual bool ReadBlock(uint64_t offset, void* destination, uint64_t bytes) = 0;
  virtual bool WriteBlock(uint64_t offset, const void* source, uint64_t bytes) = 0;
};

using DeviceHandle = int64_t;
inline constexpr DeviceHandle kNoDevice = -1;

// kNoDevice when the path names no device of the driver (or no driver is loaded).
DeviceHandle OpenDevice(const std::string& path);
// One request: the record goes to the driver and comes back with its reply. False when
// the call itself failed (bad handle, no driver): the record then holds no reply.
bool DeviceControl(DeviceHandle device, uint32_t code, void* record, uint32_t size, uint32_t* bytesReturned);
bool CloseDevice(DeviceHandle device);

// The table a driver backend exports through the C function NxDriverBackendEntry().
// A map-BAR reply carries the address of an IoWindow the backend owns until the
// unmap or the device's close.
struct DriverBackend {
  uint32_t abiVersion;  // kDriverBackendAbi
  DeviceHandle (*open)(const char* path);
  int (*control)(DeviceHandle device, uint32_t code, void* record, uint32_t size, uint32_t* bytesReturned);
  int (*close)(DeviceHandle device);
};
inline constexpr uint32_t kDriverBackendAbi = 1;
using DriverBackendEntry = const DriverBackend* (*)();

// Tests may install a backend of their own (null restores the loaded one).
void SetDriverBackendForTest(const DriverBackend* backend);

}  // namespace nxplat

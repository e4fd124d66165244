#include "JtagCable.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <nxplatform/device_io.h>
#include <nxplatform/per_process.h>

namespace {

constexpr size_t kMaxRecords = 256;
constexpr uint16_t kPort0Command = 0x0A82;

// One per process, like the driver's handle it holds. The lock keeps two programmers
// in two threads from tearing the buffer; it does not make their cable sessions mix
// any better than they would on the cable itself.
struct CableState {
  std::mutex lock;
  nxplat::DeviceHandle handle = nxplat::kNoDevice;
  unsigned char records[kMaxRecords * 4] = {};
  size_t count = 0;
};

// Outlives every static destructor. A child made by fork has no cable session (the
// handle and the buffered writes are its parent's): it starts with a state of its own.
CableState& Cable() { return nxplat::PerProcess<CableState>::Get(); }

void CloseHandleLocked(CableState& c) {
  if (c.handle != nxplat::kNoDevice) nxplat::CloseDevice(c.handle);
  c.handle = nxplat::kNoDevice;
  c.count = 0;
}

BOOL FailLocked(CableState& c) {
  std::fputs("I/O error:  Cannot access ByteBlaster hardware\n", stderr);
  std::fflush(stderr);
  CloseHandleLocked(c);
  return FALSE;
}

BOOL FlushLocked(CableState& c) {
  if (c.count == 0) return TRUE;
  const uint32_t bytes = static_cast<uint32_t>(c.count * 4);
  uint32_t returned = 0;
  if (c.handle == nxplat::kNoDevice ||
      !nxplat::DeviceControl(c.handle, kCableWriteBatch, c.records, bytes, &returned) || returned != bytes) {
    return FailLocked(c);
  }
  c.count = 0;
  return TRUE;
}

}  // namespace

BOOL InitCableDriver() {
  CableState& c = Cable();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.handle == nxplat::kNoDevice) c.handle = nxplat::OpenDevice(kCableDeviceName);
  if (c.handle == nxplat::kNoDevice) {
    std::fprintf(stderr, "I/O error:  cannot open device %s\nCheck port number and device driver installation",
                 kCableDeviceName);
    std::fflush(stderr);
    return FALSE;
  }
  unsigned char version[4] = {};
  uint32_t returned = 0;
  if (nxplat::DeviceControl(c.handle, kCableGetVersion, version, sizeof version, &returned)) {
    uint32_t ulVersion = 0;
    std::memcpy(&ulVersion, version, sizeof ulVersion);
    if (returned != sizeof version) {
      std::fprintf(stderr, "I/O error:  device driver %s is not compatible.\n", kCableDeviceName);
    } else if (ulVersion != kCableDriverVersion) {
      std::fprintf(
          stderr, "I/O error:  device driver %s is not compatible\n(Driver version is %lu, expected version %lu.\n",
          kCableDeviceName, static_cast<unsigned long>(ulVersion), static_cast<unsigned long>(kCableDriverVersion));
    } else {
      return TRUE;
    }
    std::fflush(stderr);
  }
  CloseHandleLocked(c);
  return FALSE;
}

BOOL WriteCablePort(ULONG ulPort, ULONG ulData) {
  CableState& c = Cable();
  std::lock_guard<std::mutex> guard(c.lock);
  if (ulPort == 0) {
    // Port-0 writes travel in records {command, data}, 16-bit little-endian each; the
    // batch is sent at once, so it never holds more than one.
    unsigned char* r = c.records + c.count * 4;
    r[0] = kPort0Command & 0xFF;
    r[1] = kPort0Command >> 8;
    r[2] = static_cast<unsigned char>(ulData);
    r[3] = static_cast<unsigned char>(ulData >> 8);
    ++c.count;
    return FlushLocked(c);
  }
  if (!FlushLocked(c)) return FALSE;
  uint32_t request[2] = {ulPort, ulData};
  uint32_t returned = 0;
  if (c.handle == nxplat::kNoDevice ||
      !nxplat::DeviceControl(c.handle, kCableWritePort, request, sizeof request, &returned) || returned != 0) {
    return FailLocked(c);
  }
  return TRUE;
}

BOOL FlushCablePorts() {
  CableState& c = Cable();
  std::lock_guard<std::mutex> guard(c.lock);
  return FlushLocked(c);
}

void CloseCableDriver() {
  CableState& c = Cable();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.handle == nxplat::kNoDevice) return;
  if (!FlushLocked(c)) return;  // a failed flush has closed it
  CloseHandleLocked(c);
}

void HoldCableForTest(const std::function<void()>& whileHeld) {
  std::lock_guard<std::mutex> guard(Cable().lock);
  whileHeld();
}

BOOL IsCableDriverOpen() {
  CableState& c = Cable();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.handle != nxplat::kNoDevice ? TRUE : FALSE;
}

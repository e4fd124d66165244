// PLX driver access layer. See PlxApi.h.
#include "PlxApi.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <nxplatform/kernel_objects.h>

#include "LogFile.h"

namespace {

// 32-bit arguments that the driver takes sign-extended.
uint64_t SignExtend(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// Pointers travel to the driver as 64-bit integers; EventOf turns them back.
uint64_t AddressOf(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// One request on an open driver handle. The status is preset so that a driver that
// writes none, or a call that fails, never reads as success.
bool SendRequest(nxplat::DeviceHandle handle, uint32_t code, PlxIoctlParams* params) {
  params->status = ApiRequestFailed;
  uint32_t returned = 0;
  if (!nxplat::DeviceControl(handle, code, params, sizeof(*params), &returned)) {
    // Set again after a failed call, so the result reads as failure whatever the record holds now.
    params->status = ApiRequestFailed;
    return false;
  }
  return true;
}

// Checks only the tag; it does not look at hDevice.
bool IsOpen(const PlxDeviceObject* device) { return device != nullptr && device->tag == PlxTagValid; }

// A request record carrying the device's key (for the requests that name one).
PlxIoctlParams KeyedRequest(const PlxDeviceObject* device) {
  PlxIoctlParams params{};
  params.key = device->key;
  return params;
}

// Returns the status word. It stays ApiRequestFailed when the access mode is not driver or the
// request could not be sent, so callers need check only this value.
PlxStatusCode Send(PlxDeviceObject* device, uint32_t code, PlxIoctlParams* params) {
  PlxIoMessage(device, code, params);
  return params->status;
}

// The channel is not range-checked here; the driver judges it.
PlxStatusCode ChannelRequest(PlxDeviceObject* device, uint32_t code, uint8_t channel) {
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  params.value[0] = channel;
  return Send(device, code, &params);
}

// The null-mask check comes before the device check, so a null mask reports ApiNullParam even on a
// closed device.
PlxStatusCode InterruptRequest(PlxDeviceObject* device, uint32_t code, const PlxInterruptMask* mask) {
  if (mask == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  params.u.interruptMask = *mask;
  return Send(device, code, &params);
}

// Checks run in order: buffer, then BAR index below PlxBarCount, then open device. The buffer
// address and sizes go to the driver, which moves the bytes. accessWidth goes sign-extended.
PlxStatusCode BarSpaceRequest(PlxDeviceObject* device, uint32_t code, uint8_t bar, uint32_t offset, void* buffer,
                              uint32_t byteCount, uint32_t accessWidth, uint8_t offsetIsLocal) {
  if (buffer == nullptr) return ApiNullParam;
  if (bar >= PlxBarCount) return ApiInvalidIndex;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  params.value[0] = bar;
  params.value[1] = SignExtend(static_cast<int32_t>(accessWidth));
  params.value[2] = offsetIsLocal;
  params.u.barSpace.userBuffer = AddressOf(buffer);
  params.u.barSpace.offset = offset;
  params.u.barSpace.byteCount = byteCount;
  return Send(device, code, &params);
}

// Reverses AddressOf on the stored handle, so a stored zero gives nullptr.
nxplat::Handle EventOf(const PlxNotifyObject* notify) {
  return reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(notify->eventHandle));
}

// Registers the record with an event the caller made; on failure the record is left
// not valid and the event is the caller's to close.
PlxStatusCode RegisterWithEvent(PlxDeviceObject* device, const PlxInterruptMask* mask, PlxNotifyObject* notify,
                                nxplat::Handle event) {
  // The reserved area is zeroed before the driver sees the record.
  std::memset(notify->reserved4, 0, sizeof(notify->reserved4));
  notify->eventHandle = AddressOf(event);
  PlxIoctlParams params{};
  // The driver is given the record's own address. The same record must therefore be passed to the
  // cancel, and it must stay at that address while registered.
  params.value[0] = AddressOf(notify);
  params.u.interruptMask = *mask;
  if (Send(device, PlxReqNotifyRegister, &params) == ApiSuccess) {
    notify->tag = PlxTagValid;
  } else {
    // On failure the stored handle is cleared, so the record keeps no event the caller is about to
    // close.
    notify->eventHandle = 0;
  }
  return params.status;
}

// Cancels a registration; the record's event stays open for the caller.
PlxStatusCode CancelKeepingEvent(PlxDeviceObject* device, PlxNotifyObject* notify) {
  PlxIoctlParams params{};
  params.value[0] = AddressOf(notify);
  // Only a successful cancel marks the record not valid; after a failed cancel it stays
  // registered.
  if (Send(device, PlxReqNotifyCancel, &params) == ApiSuccess) notify->tag = PlxTagInvalid;
  return params.status;
}

// Takes the channel's cached event and leaves the slot empty, so a concurrent block on the same
// channel cannot get the same event. A cached event that cannot be cleared is closed and replaced.
// The result is nullptr if creating the replacement fails.
nxplat::Handle TakeBlockEvent(PlxDeviceObject* device, uint8_t channel) {
  nxplat::Handle event = std::atomic_ref<nxplat::Handle>(device->blockDoneEvent[channel]).exchange(nullptr);
  // A late interrupt of an earlier block may have set it.
  if (event != nullptr && nxplat::ClearEvent(event)) return event;
  if (event != nullptr) nxplat::CloseObject(event);
  return nxplat::CreateNamedEvent("", true, false);
}

// Caches the event only if the slot is still empty. If another call refilled it meanwhile, this
// event is closed, so each channel keeps at most one spare.
void GiveBackBlockEvent(PlxDeviceObject* device, uint8_t channel, nxplat::Handle event) {
  nxplat::Handle expected = nullptr;
  if (!std::atomic_ref<nxplat::Handle>(device->blockDoneEvent[channel]).compare_exchange_strong(expected, event)) {
    nxplat::CloseObject(event);
  }
}

// A device path ends in "-<device number>", except the service driver's.
std::string WithDeviceNumber(std::string path, uint8_t deviceNumber) {
  // For example, a path ending in "_v710" with device number 2 becomes "..._v710-2". A path
  // containing "PlxSvc" is returned unchanged.
  if (path.find("PlxSvc") == std::string::npos) path += "-" + std::to_string(deviceNumber);
  return path;
}

}  // namespace

// Returns -1 when the key's access mode is not driver, 0 when the request could not be sent, and 1
// when it was sent. params->status is set in every case, and only 1 means the driver filled the
// record.
int PlxIoMessage(PlxDeviceObject* device, uint32_t code, PlxIoctlParams* params) {
  if (device->key.accessMode != PlxAccessModeDriver) {
    params->status = ApiRequestFailed;
    return -1;
  }
  return SendRequest(device->hDevice, code, params) ? 1 : 0;
}

std::string PlxDevicePath(uint8_t apiIndex, uint8_t deviceNumber) {
  // An index beyond the driver table gives an empty path, which Driver_Connect treats as failure.
  if (apiIndex >= PlxDriverCount) return {};
  char path[64];
  // The three version parts are printed back to back, so version 7.1.0 gives "_v710". snprintf
  // cuts the path at 63 characters.
  std::snprintf(path, sizeof(path), "\\\\.\\%s_v%d%d%d", PlxDriverNameTable[apiIndex], PlxDriverVersionMajor,
                PlxDriverVersionMinor, PlxDriverVersionRevision);
  return WithDeviceNumber(path, deviceNumber);
}

std::string PlxDevicePathByPciType(uint32_t chipType, uint8_t deviceNumber) {
  char path[64];
  // The chip type is printed in lowercase hex without a prefix. For example, 0x1a2b gives
  // "Plx1a2b_v..." before the device number is added.
  std::snprintf(path, sizeof(path), "%sPlx%x_v%d%d%d", "\\\\.\\", chipType, PlxDriverVersionMajor,
                PlxDriverVersionMinor, PlxDriverVersionRevision);
  return WithDeviceNumber(path, deviceNumber);
}

BOOL Driver_Connect(uint8_t apiIndex, uint8_t deviceNumber, nxplat::DeviceHandle* handle) {
  if (handle == nullptr) return FALSE;
  *handle = nxplat::kNoDevice;
  // *handle is already kNoDevice here, so an empty path leaves the caller with no device.
  const std::string path = PlxDevicePath(apiIndex, deviceNumber);
  if (path.empty()) return FALSE;
  *handle = nxplat::OpenDevice(path);
  return *handle != nxplat::kNoDevice ? TRUE : FALSE;
}

BOOL Driver_Connect_Card_ByPciType(nxplat::DeviceHandle* handle, uint8_t deviceNumber, uint32_t chipType) {
  // *handle is written only by the open itself, and both outcomes are logged with the path.
  if (handle == nullptr) return FALSE;
  const std::string path = PlxDevicePathByPciType(chipType, deviceNumber);
  *handle = nxplat::OpenDevice(path);
  if (*handle == nxplat::kNoDevice) {
    g_LogFile.Write("Driver_Connect_Card_ByPciType CreateFile Failed:%s", path.c_str());
    return FALSE;
  }
  g_LogFile.Write("Driver_Connect_Card_ByPciType CreateFile Success:%s", path.c_str());
  return TRUE;
}

// Searches the drivers in table order for the deviceNumber-th device matching *key. On success it
// overwrites *key with the driver's full key, plus the table index, driver access mode and a valid
// tag.
PlxStatusCode PlxPci_DeviceFind(PlxDeviceKey* key, uint8_t deviceNumber) {
  if (key == nullptr) {
    g_LogFile.Write("%s", "PlxPci_DeviceFind pKey is Null");
    return ApiNullParam;
  }
  uint8_t matchesSeen = 0;
  bool driverOpened = false;
  // The table ends at the first entry whose first character is '0'.
  for (uint8_t index = 0; PlxDriverNameTable[index][0] != '0'; ++index) {
    nxplat::DeviceHandle handle = nxplat::kNoDevice;
    // Each driver is opened with device number 0 for the search; a driver that will not open is
    // skipped.
    if (!Driver_Connect(index, 0, &handle)) continue;
    driverOpened = true;
    PlxIoctlParams params{};
    params.key = *key;
    // Each driver is asked for the index left after the matches earlier drivers reported. For
    // deviceNumber 3, if the first driver reports 2 matches, the second is asked for index 1.
    params.value[0] = SignExtend(static_cast<int32_t>(deviceNumber) - matchesSeen);
    const bool replied = SendRequest(handle, PlxReqDeviceFind, &params);
    nxplat::CloseDevice(handle);
    if (replied && params.status == ApiSuccess) {
      *key = params.key;
      key->ApiIndex = index;
      key->accessMode = PlxAccessModeDriver;
      key->tag = PlxTagValid;
      g_LogFile.Write("%s", "PlxPci_DeviceFind Success!");
      return ApiSuccess;
    }
    // Only a driver that answered tells how many matching devices it serves; a failed
    // call leaves the sent index in value[0], which must not shift the numbering.
    if (replied) matchesSeen = static_cast<uint8_t>(matchesSeen + static_cast<uint8_t>(params.value[0]));
  }
  // Some driver opened but none matched gives ApiInvalidDeviceInfo; no driver opening at all gives
  // ApiNoActiveDriver.
  if (driverOpened) {
    g_LogFile.Write("%s", "PlxPci_DeviceFind InvalidDeviceInfo!");
    return ApiInvalidDeviceInfo;
  }
  g_LogFile.Write("%s", "PlxPci_DeviceFind DriverOpened FALSE!");
  return ApiNoActiveDriver;
}

// *device must not already be open. A key without a valid tag is first resolved to the first
// matching device (number 0). The driver must report exactly the version this layer expects, or
// the handle is closed again.
PlxStatusCode PlxPci_DeviceOpen(const PlxDeviceKey* key, PlxDeviceObject* device) {
  if (key == nullptr || device == nullptr) return ApiNullParam;
  if (device->tag == PlxTagValid) return ApiInvalidDeviceInfo;
  *device = PlxDeviceObject{};
  device->tag = PlxTagInvalid;
  device->key = *key;
  device->hDevice = nxplat::kNoDevice;
  if (device->key.tag != PlxTagValid) {
    const PlxStatusCode status = PlxPci_DeviceFind(&device->key, 0);
    if (status != ApiSuccess) return status;
  }
  if (!Driver_Connect(device->key.ApiIndex, device->key.deviceNumber, &device->hDevice)) {
    device->hDevice = nxplat::kNoDevice;
    return ApiInvalidDeviceInfo;
  }
  // The tag is set before the version query because PlxPci_DriverVersion refuses any device that
  // IsOpen rejects.
  device->tag = PlxTagValid;
  uint8_t major = 0, minor = 0, revision = 0;
  const PlxStatusCode status = PlxPci_DriverVersion(device, &major, &minor, &revision);
  if (status == ApiSuccess && major == PlxDriverVersionMajor && minor == PlxDriverVersionMinor &&
      revision == PlxDriverVersionRevision) {
    return ApiSuccess;
  }
  nxplat::CloseDevice(device->hDevice);
  device->hDevice = nxplat::kNoDevice;
  device->tag = PlxTagInvalid;
  // A version mismatch gives ApiInvalidDriverVersion, while a failed query passes its own status
  // up.
  return status == ApiSuccess ? ApiInvalidDriverVersion : status;
}

// Leaves *device ready for a new PlxPci_DeviceOpen, and marks the stored key not valid as well.
PlxStatusCode PlxPci_DeviceClose(PlxDeviceObject* device) {
  if (device == nullptr) return ApiNullParam;
  if (device->tag != PlxTagValid) return ApiInvalidDeviceInfo;
  nxplat::CloseDevice(device->hDevice);
  device->hDevice = nxplat::kNoDevice;
  device->tag = PlxTagInvalid;
  device->key.tag = PlxTagInvalid;
  // The driver drops a handle's mappings with the handle: forget the windows rather
  // than keep addresses that no longer lead anywhere.
  for (unsigned bar = 0; bar < PlxBarCount; ++bar) {
    device->barWindow[bar] = nullptr;
    device->barUseCount[bar] = 0;
  }
  // Closes any spare block events cached by PlxPci_DmaTransferBlock. The atomic exchange makes
  // sure only one caller ever holds a given spare.
  for (nxplat::Handle& event : device->blockDoneEvent) {
    nxplat::Handle spare = std::atomic_ref<nxplat::Handle>(event).exchange(nullptr);
    if (spare != nullptr) nxplat::CloseObject(spare);
  }
  return ApiSuccess;
}

// The outputs are zeroed before the open check, so every failure leaves 0.0.0.
PlxStatusCode PlxPci_DriverVersion(PlxDeviceObject* device, uint8_t* major, uint8_t* minor, uint8_t* revision) {
  if (device == nullptr || major == nullptr || minor == nullptr || revision == nullptr) return ApiNullParam;
  *major = *minor = *revision = 0;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  // The driver's status word is not part of this reply; only a call that failed means
  // there is no version to report.
  if (PlxIoMessage(device, PlxReqDriverVersion, &params) != 1) return ApiRequestFailed;
  *major = static_cast<uint8_t>(params.value[0] >> 16);
  *minor = static_cast<uint8_t>(params.value[0] >> 8);
  *revision = static_cast<uint8_t>(params.value[0]);
  return ApiSuccess;
}

PlxStatusCode PlxPci_DeviceReset(PlxDeviceObject* device) {
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  // The reset names the device by its key.
  PlxIoctlParams params = KeyedRequest(device);
  return Send(device, PlxReqDeviceReset, &params);
}

// Returns 0xFFFFFFFF when the device is not open or the request was not sent. Otherwise it returns
// value[1], and *status (if given) gets the driver's status, which can be a failure even when a
// value comes back.
uint32_t PlxPci_PlxRegisterRead(PlxDeviceObject* device, uint32_t offset, PlxStatusCode* status) {
  if (!IsOpen(device)) {
    if (status != nullptr) *status = ApiInvalidDeviceInfo;
    return 0xFFFFFFFF;
  }
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = offset;
  const bool replied = PlxIoMessage(device, PlxReqPlxRegRead, &params) == 1;
  if (status != nullptr) *status = params.status;
  return replied ? static_cast<uint32_t>(params.value[1]) : 0xFFFFFFFF;
}

PlxStatusCode PlxPci_PlxRegisterWrite(PlxDeviceObject* device, uint32_t offset, uint32_t value) {
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = offset;
  params.value[1] = value;
  return Send(device, PlxReqPlxRegWrite, &params);
}

// Mappings are shared per BAR. The first call asks the driver and caches the window with use count
// 1; later calls return the cached window and count up. Each success needs one matching
// PlxPci_PciBarUnmap.
PlxStatusCode PlxPci_PciBarMap(PlxDeviceObject* device, uint8_t bar, nxplat::IoWindow** window) {
  if (window == nullptr) return ApiNullParam;
  *window = nullptr;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  if (bar >= PlxBarCount) return ApiInvalidIndex;
  if (device->barWindow[bar] != nullptr) {
    // The use count is 8 bits wide; one more use would wrap it and let an early unmap
    // free a window still in use.
    if (device->barUseCount[bar] == UINT8_MAX) return ApiInsufficientResources;
    ++device->barUseCount[bar];
    *window = device->barWindow[bar];
    return ApiSuccess;
  }
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = bar;
  Send(device, PlxReqBarMap, &params);
  // The driver returns the mapped address in value[1].
  nxplat::IoWindow* mapped = reinterpret_cast<nxplat::IoWindow*>(static_cast<uintptr_t>(params.value[1]));
  // A driver that reports success but returns a null address counts as a failure, with
  // ApiInvalidAddress.
  if (params.status != ApiSuccess || mapped == nullptr) {
    device->barWindow[bar] = nullptr;
    device->barUseCount[bar] = 0;
    return params.status != ApiSuccess ? params.status : ApiInvalidAddress;
  }
  device->barWindow[bar] = mapped;
  device->barUseCount[bar] = 1;
  *window = mapped;
  return ApiSuccess;
}

// The BAR is found by comparing *window with the cached windows, so only a pointer from
// PlxPci_PciBarMap on this device is accepted. The driver is asked to unmap only when the last use
// goes, and every success sets *window to nullptr.
PlxStatusCode PlxPci_PciBarUnmap(PlxDeviceObject* device, nxplat::IoWindow** window) {
  if (window == nullptr) return ApiNullParam;
  if (*window == nullptr) return ApiInvalidAddress;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  unsigned bar = 0;
  while (bar < PlxBarCount && device->barWindow[bar] != *window) ++bar;
  if (bar == PlxBarCount) return ApiInvalidAddress;
  if (device->barUseCount[bar] > 1) {
    --device->barUseCount[bar];
    *window = nullptr;
    return ApiSuccess;
  }
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = bar;
  params.value[1] = AddressOf(*window);
  if (Send(device, PlxReqBarUnmap, &params) != ApiSuccess) {
    device->barUseCount[bar] = 1;  // still mapped: a later unmap may try again
    return ApiInvalidAddress;
  }
  device->barWindow[bar] = nullptr;
  device->barUseCount[bar] = 0;
  *window = nullptr;
  return ApiSuccess;
}

// Returns the driver's value[0], or 0 when the device is not open or the request was not sent.
uint32_t PlxPci_EepromPresent(PlxDeviceObject* device, PlxStatusCode* status) {
  if (!IsOpen(device)) {
    if (status != nullptr) *status = ApiInvalidDeviceInfo;
    return 0;
  }
  PlxIoctlParams params = KeyedRequest(device);
  const bool replied = PlxIoMessage(device, PlxReqEepromPresent, &params) == 1;
  if (status != nullptr) *status = params.status;
  return replied ? static_cast<uint32_t>(params.value[0]) : 0;
}

PlxStatusCode PlxPci_EepromReadByOffset(PlxDeviceObject* device, uint16_t offset, uint32_t* value) {
  if (value == nullptr) return ApiNullParam;
  *value = 0xFFFFFFFF;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = offset;
  // *value keeps 0xFFFFFFFF unless the driver reports success.
  if (Send(device, PlxReqEepromRead, &params) == ApiSuccess) *value = static_cast<uint32_t>(params.value[1]);
  return params.status;
}

PlxStatusCode PlxPci_EepromWriteByOffset(PlxDeviceObject* device, uint16_t offset, uint32_t value) {
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params = KeyedRequest(device);
  params.value[0] = offset;
  params.value[1] = value;
  return Send(device, PlxReqEepromWrite, &params);
}

PlxStatusCode PlxPci_PciBarSpaceRead(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                     uint32_t byteCount, uint32_t accessWidth, uint8_t offsetIsLocal) {
  return BarSpaceRequest(device, PlxReqBarSpaceRead, bar, offset, buffer, byteCount, accessWidth, offsetIsLocal);
}

PlxStatusCode PlxPci_PciBarSpaceWrite(PlxDeviceObject* device, uint8_t bar, uint32_t offset, void* buffer,
                                      uint32_t byteCount, uint32_t accessWidth, uint8_t offsetIsLocal) {
  return BarSpaceRequest(device, PlxReqBarSpaceWrite, bar, offset, buffer, byteCount, accessWidth, offsetIsLocal);
}

PlxStatusCode PlxPci_InterruptEnable(PlxDeviceObject* device, const PlxInterruptMask* mask) {
  return InterruptRequest(device, PlxReqInterruptEnable, mask);
}

PlxStatusCode PlxPci_InterruptDisable(PlxDeviceObject* device, const PlxInterruptMask* mask) {
  return InterruptRequest(device, PlxReqInterruptDisable, mask);
}

// Creates the record's event and registers it. RegisterWithEvent leaves a failed event to its
// caller, so it is closed here.
PlxStatusCode PlxPci_NotificationRegisterFor(PlxDeviceObject* device, const PlxInterruptMask* mask,
                                             PlxNotifyObject* notify) {
  if (mask == nullptr || notify == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  // Registered already: a second event would leak and the driver would hold the
  // record twice. It stays registered as it is.
  if (notify->tag == PlxTagValid) return ApiSuccess;
  nxplat::Handle event = nxplat::CreateNamedEvent("", true, false);
  if (event == nullptr) return ApiInsufficientResources;
  const PlxStatusCode status = RegisterWithEvent(device, mask, notify, event);
  if (status != ApiSuccess) nxplat::CloseObject(event);
  return status;
}

// Returns ApiFailed for a record that is not registered. On success the event is closed and
// cleared; on failure the record keeps both its registration and its event.
PlxStatusCode PlxPci_NotificationCancel(PlxDeviceObject* device, PlxNotifyObject* notify) {
  if (notify == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  if (notify->tag != PlxTagValid) return ApiFailed;
  const nxplat::Handle event = EventOf(notify);
  const PlxStatusCode status = CancelKeepingEvent(device, notify);
  if (status == ApiSuccess) {
    nxplat::CloseObject(event);
    notify->eventHandle = 0;
  }
  return status;
}

// The timeout is passed to the wait cast to 32 bits.
PlxStatusCode PlxPci_NotificationWait(PlxDeviceObject* device, PlxNotifyObject* notify, uint64_t milliseconds) {
  if (notify == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  if (notify->tag != PlxTagValid) return ApiFailed;
  nxplat::Handle event = EventOf(notify);
  if (event == nullptr) return ApiInvalidHandle;
  switch (nxplat::WaitOn(event, static_cast<uint32_t>(milliseconds))) {
    // Clearing after a signal makes the next wait block until the driver signals again.
    case nxplat::WaitResult::Signalled: nxplat::ClearEvent(event); return ApiSuccess;
    case nxplat::WaitResult::Abandoned: return ApiWaitAbandoned;
    case nxplat::WaitResult::TimedOut: return ApiWaitTimeout;
    case nxplat::WaitResult::Failed: return ApiInvalidHandle;
  }
  return ApiFailed;
}

// properties is optional. When given, it is applied right after a successful open, and a failure
// there is returned even though the channel is already open.
PlxStatusCode PlxPci_DmaChannelOpen(PlxDeviceObject* device, uint8_t channel, const PlxDmaProperties* properties) {
  const PlxStatusCode status = ChannelRequest(device, PlxReqDmaChannelOpen, channel);
  if (status != ApiSuccess || properties == nullptr) return status;
  return PlxPci_DmaSetProperties(device, channel, properties);
}

PlxStatusCode PlxPci_DmaSetProperties(PlxDeviceObject* device, uint8_t channel, const PlxDmaProperties* properties) {
  if (properties == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  params.value[0] = channel;
  params.u.dmaProperties = *properties;
  return Send(device, PlxReqDmaSetProperties, &params);
}

PlxStatusCode PlxPci_DmaControl(PlxDeviceObject* device, uint8_t channel, uint32_t command) {
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams params{};
  params.value[0] = channel;
  // The command goes sign-extended in value[1], like the other 32-bit arguments.
  params.value[1] = SignExtend(static_cast<int32_t>(command));
  return Send(device, PlxReqDmaControl, &params);
}

// The channel's state comes back as the status code itself, which DmaTransfer traces in hex.
PlxStatusCode PlxPci_DmaStatus(PlxDeviceObject* device, uint8_t channel) {
  return ChannelRequest(device, PlxReqDmaStatus, channel);
}

PlxStatusCode PlxPci_DmaChannelClose(PlxDeviceObject* device, uint8_t channel) {
  return ChannelRequest(device, PlxReqDmaChannelClose, channel);
}

// With milliseconds 0, the block is only started and the call returns at once, with no channel
// check. Otherwise it registers a one-off done notification, starts the block, waits, and cancels
// the registration before returning.
PlxStatusCode PlxPci_DmaTransferBlock(PlxDeviceObject* device, uint8_t channel, const PlxDmaParams* params,
                                      uint64_t milliseconds) {
  if (params == nullptr) return ApiNullParam;
  if (!IsOpen(device)) return ApiInvalidDeviceInfo;
  PlxIoctlParams request{};
  request.value[0] = channel;
  request.u.dmaParams = *params;
  if (milliseconds == 0) return Send(device, PlxReqDmaTransferBlock, &request);
  // The channel indexes blockDoneEvent, so it must be below PlxDmaChannelCount.
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;

  // This record lives in this stack frame, and the driver is given its address until the cancel
  // below.
  PlxNotifyObject done{};
  PlxInterruptMask mask{};
  mask.select = PlxIntDmaDone(channel);
  nxplat::Handle event = TakeBlockEvent(device, channel);
  if (event == nullptr) return ApiInsufficientResources;
  // Without the done notification the wait could only time out: do not start the block.
  const PlxStatusCode registered = RegisterWithEvent(device, &mask, &done, event);
  if (registered != ApiSuccess) {
    GiveBackBlockEvent(device, channel, event);
    return registered;
  }

  PlxStatusCode result = Send(device, PlxReqDmaTransferBlock, &request);
  if (result == ApiSuccess) {
    result = PlxPci_NotificationWait(device, &done, milliseconds);
    // An abandoned wait is reported as a plain failure.
    if (result == ApiWaitAbandoned) result = ApiFailed;
    // The block is running and the caller will free its buffer once we return: stop it
    // here, unless the caller's own time-out recovery ends with the abort.
    if (result != ApiSuccess && result != ApiWaitTimeout) PlxPci_DmaControl(device, channel, PlxDmaAbort);
  }
  // The event goes back to the cache only if the driver released the record and the wait did not
  // report the handle invalid.
  if (CancelKeepingEvent(device, &done) == ApiSuccess && result != ApiInvalidHandle) {
    GiveBackBlockEvent(device, channel, event);
  } else {
    nxplat::CloseObject(event);  // the driver may still hold it: never reuse it
  }
  return result;
}

// Opens a device just for this read and closes it again, so each call costs a full open, version
// check and close. The target is named by bus, slot and function in the key.
uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset, PlxStatusCode* status) {
  PlxDeviceKey anyKey;
  std::memset(&anyKey, 0xFF, sizeof(anyKey));  // any device; the tag is not valid
  PlxDeviceObject device{};
  const PlxStatusCode opened = PlxPci_DeviceOpen(&anyKey, &device);
  if (opened != ApiSuccess) {
    if (status != nullptr) *status = opened;
    return 0xFFFFFFFF;
  }
  PlxIoctlParams params{};
  std::memset(&params.key, 0xFF, sizeof(params.key));
  params.key.bus = bus;
  params.key.slot = slot;
  params.key.function = function;
  params.value[0] = offset;
  // This is a preset, so a driver that writes no value yields 0xFFFFFFFF. The result is taken from
  // value[1] whatever the status says.
  params.value[1] = 0xFFFFFFFF;
  PlxIoMessage(&device, PlxReqPciRegReadAny, &params);
  if (status != nullptr) *status = params.status;
  PlxPci_DeviceClose(&device);
  return static_cast<uint32_t>(params.value[1]);
}

// Behaves exactly like PlxPci_PciRegisterRead.
uint32_t PlxPci_PciRegisterReadFast(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                    PlxStatusCode* status) {
  return PlxPci_PciRegisterRead(bus, slot, function, offset, status);
}

// Opens the driver for chipType and deviceNumber and reads the 32-bit PCI configuration word at
// offset 0 for the key. It hands back the upper 16 bits, which hold the device ID in the standard
// PCI configuration layout.
PlxStatusCode PlxPci_DeviceFind_Card_ByPciType(PlxDeviceKey* key, uint8_t deviceNumber, uint32_t chipType,
                                               uint32_t* pciDeviceId) {
  if (key == nullptr) {
    g_LogFile.Write("%s", "PlxPci_DeviceFind_Card_ByPciType pKey is Null");
    return ApiNullParam;
  }
  PlxDeviceObject probe{};
  // PlxIoMessage checks only the access mode, so the probe needs no valid tag.
  probe.key.accessMode = PlxAccessModeDriver;
  if (!Driver_Connect_Card_ByPciType(&probe.hDevice, deviceNumber, chipType)) {
    g_LogFile.Write("%s", "PlxPci_DeviceFind_Card_ByPciType Driver_Connect_Card_ByPciType FALSE");
    return ApiNoActiveDriver;
  }
  PlxIoctlParams params{};
  params.key = *key;
  params.value[0] = 0;
  params.value[1] = 0xFFFFFFFF;
  PlxIoMessage(&probe, PlxReqPciRegRead, &params);
  if (pciDeviceId != nullptr) *pciDeviceId = static_cast<uint32_t>(params.value[1]) >> 16;
  nxplat::CloseDevice(probe.hDevice);
  // Returns ApiSuccess once the driver opened, whatever the read reported. The key gets index 0
  // and a valid tag.
  key->ApiIndex = 0;
  key->tag = PlxTagValid;
  g_LogFile.Write("%s", "PlxPci_DeviceFind_Card_ByPciType Driver_Connect_Card_ByPciType Success");
  return ApiSuccess;
}

// Connects by chip type with no PlxPci_DeviceFind and no version check. The key's access mode is
// forced to driver so PlxIoMessage will send requests.
PlxStatusCode PlxPci_DeviceOpen_Card_ByPciType(uint8_t deviceNumber, const PlxDeviceKey* key, PlxDeviceObject* device,
                                               uint32_t chipType) {
  if (key == nullptr || device == nullptr) return ApiNullParam;
  if (device->tag == PlxTagValid) return ApiInvalidDeviceInfo;
  *device = PlxDeviceObject{};
  device->tag = PlxTagInvalid;
  device->key = *key;
  device->key.accessMode = PlxAccessModeDriver;
  if (!Driver_Connect_Card_ByPciType(&device->hDevice, deviceNumber, chipType)) {
    device->hDevice = nxplat::kNoDevice;
    return ApiNoActiveDriver;
  }
  device->tag = PlxTagValid;
  return ApiSuccess;
}

// The PLX bridge driver protocol: status codes, validity tags, the request record and
// the records it carries, the request codes and the table of driver names. Both sides
// of the driver interface use this header (the access layer and whatever serves as the
// driver), so every layout here is fixed to the byte.
//
// Addresses travel as 64-bit values holding full pointers: BAR mappings (the address
// of an nxplat::IoWindow that the driver owns), host buffers of DMA and BAR-space
// requests, and the event handle of a notification record (an nxplat::Handle).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Status codes ------------------------------------------------------------------
// Written by the driver into the request record or produced by the access layer. Codes
// the driver writes that are not listed here are passed through unchanged.
using PlxStatusCode = uint32_t;

inline constexpr PlxStatusCode ApiSuccess = 0x200;
inline constexpr PlxStatusCode ApiFailed = 0x201;                 // bad notification record, odd wait end
inline constexpr PlxStatusCode ApiNullParam = 0x202;              // a required pointer is null
inline constexpr PlxStatusCode ApiNoActiveDriver = 0x204;         // no driver device could be opened
inline constexpr PlxStatusCode ApiInvalidDeviceInfo = 0x206;      // bad/open record or key, no match
inline constexpr PlxStatusCode ApiInvalidDriverVersion = 0x207;   // driver is not 6.3.1
inline constexpr PlxStatusCode ApiInvalidAddress = 0x20B;         // not mapped / unmap refused
inline constexpr PlxStatusCode ApiInvalidIndex = 0x20D;           // BAR index above 5
inline constexpr PlxStatusCode ApiInvalidHandle = 0x210;          // notification event handle invalid
inline constexpr PlxStatusCode ApiInsufficientResources = 0x213;  // notification event not created
inline constexpr PlxStatusCode ApiWaitTimeout = 0x214;
inline constexpr PlxStatusCode ApiWaitAbandoned = 0x215;
inline constexpr PlxStatusCode ApiDmaChannelInvalid = 0x217;  // channel above 3 for a waited block
inline constexpr PlxStatusCode ApiDmaInProgress = 0x21A;      // written by the driver

// Status of a request whose device I/O call itself failed (no driver reply). Not a code
// the driver writes; it only has to differ from ApiSuccess.
inline constexpr PlxStatusCode ApiRequestFailed = ApiFailed;

// ---- Validity tags (first field of keys, device records and notification records) --
inline constexpr uint32_t PlxTagValid = 0x5F504C58;
inline constexpr uint32_t PlxTagInvalid = 0x564F4944;

// ---- Device key, 36 bytes: identifies one PLX device; travels inside requests -------
inline constexpr uint8_t PlxAnyU8 = 0xFF;
inline constexpr uint16_t PlxAnyU16 = 0xFFFF;
inline constexpr uint8_t PlxAccessModeDriver = 0;  // through the kernel driver

struct PlxDeviceKey {
  uint32_t tag;                // 0   validity tag (the search does not look at it)
  uint8_t bus;                 // 4   0xFF = any
  uint8_t slot;                // 5   0xFF = any
  uint8_t function;            // 6   0xFF = any
  uint8_t reserved7;           // 7
  uint16_t vendorId;           // 8   0xFFFF = any
  uint16_t deviceId;           // 10  0xFFFF = any
  uint16_t subVendorId;        // 12  0xFFFF = any
  uint16_t subDeviceId;        // 14  0xFFFF = any
  uint8_t revision;            // 16  0xFF = any
  uint8_t driverFilled17[4];   // 17  the driver's; copied unchanged
  uint8_t ApiIndex;            // 21  index in PlxDriverNameTable of the serving driver
  uint8_t deviceNumber;        // 22  number in the driver's device path
  uint8_t accessMode;          // 23  PlxAccessModeDriver
  uint8_t driverFilled24[12];  // 24  the driver's; copied unchanged
};
static_assert(sizeof(PlxDeviceKey) == 36);
static_assert(offsetof(PlxDeviceKey, tag) == 0);
static_assert(offsetof(PlxDeviceKey, bus) == 4);
static_assert(offsetof(PlxDeviceKey, slot) == 5);
static_assert(offsetof(PlxDeviceKey, function) == 6);
static_assert(offsetof(PlxDeviceKey, vendorId) == 8);
static_assert(offsetof(PlxDeviceKey, deviceId) == 10);
static_assert(offsetof(PlxDeviceKey, subVendorId) == 12);
static_assert(offsetof(PlxDeviceKey, subDeviceId) == 14);
static_assert(offsetof(PlxDeviceKey, revision) == 16);
static_assert(offsetof(PlxDeviceKey, driverFilled17) == 17);
static_assert(offsetof(PlxDeviceKey, ApiIndex) == 21);
static_assert(offsetof(PlxDeviceKey, deviceNumber) == 22);
static_assert(offsetof(PlxDeviceKey, accessMode) == 23);
static_assert(offsetof(PlxDeviceKey, driverFilled24) == 24);

// ---- Interrupt mask, 12 bytes ------------------------------------------------------
inline constexpr uint8_t PlxIntPci = 0x01;  // the bridge's main PCI interrupt
inline constexpr uint8_t PlxIntLocal1 = 0x04;
inline constexpr uint8_t PlxIntLocal2 = 0x08;
constexpr uint8_t PlxIntDmaDone(unsigned channel) { return static_cast<uint8_t>(0x10u << channel); }  // 0..3

struct PlxInterruptMask {
  uint8_t reserved0[4];  // 0   zero
  uint8_t select;        // 4   PlxInt* bits
  uint8_t reserved5[7];  // 5   zero
};
static_assert(sizeof(PlxInterruptMask) == 12);
static_assert(offsetof(PlxInterruptMask, select) == 4);

// ---- Notification record, 24 bytes -------------------------------------------------
// Lives in the caller's memory; the driver gets its address and reads the event handle
// (a manual-reset nxplat event) at offset 16, which it sets on a selected interrupt.
struct PlxNotifyObject {
  uint32_t tag;           // 0   validity tag
  uint8_t reserved4[12];  // 4   zero
  uint64_t eventHandle;   // 16  nxplat::Handle, full pointer
};
static_assert(sizeof(PlxNotifyObject) == 24);
static_assert(offsetof(PlxNotifyObject, eventHandle) == 16);

// ---- DMA channel properties, 12 bytes (handed to the driver as given) --------------
struct PlxDmaProperties {
  uint8_t bytes[12];
};
static_assert(sizeof(PlxDmaProperties) == 12);

// ---- One block transfer, 48 bytes --------------------------------------------------
inline constexpr uint8_t PlxDmaHostToCard = 0;
inline constexpr uint8_t PlxDmaCardToHost = 1;

struct PlxDmaParams {
  uint64_t hostAddress;   // 0   host buffer, full pointer
  uint8_t reserved8[24];  // 8   zero
  uint32_t localAddress;  // 32  byte address on the card's local bus
  uint32_t byteCount;     // 36
  uint8_t direction;      // 40  PlxDmaCardToHost / PlxDmaHostToCard
  uint8_t reserved41[7];  // 41  zero
};
static_assert(sizeof(PlxDmaParams) == 48);
static_assert(offsetof(PlxDmaParams, hostAddress) == 0);
static_assert(offsetof(PlxDmaParams, localAddress) == 32);
static_assert(offsetof(PlxDmaParams, byteCount) == 36);
static_assert(offsetof(PlxDmaParams, direction) == 40);

// DMA control commands. Only the abort has a meaning the library relies on; the others
// are sent as given during recovery.
inline constexpr uint32_t PlxDmaPause = 0;
inline constexpr uint32_t PlxDmaResume = 2;
inline constexpr uint32_t PlxDmaAbort = 3;

// BAR-space access width code for 32-bit accesses.
inline constexpr uint32_t PlxBarAccess32Bit = 2;

// ---- BAR-space request fields (the request-specific part of a BAR-space request) ----
struct PlxBarSpaceParams {
  uint64_t userBuffer;     // 64  host buffer, full pointer
  uint8_t reserved8[24];   // 72
  uint32_t offset;         // 96  offset in the BAR
  uint32_t byteCount;      // 100
  uint8_t reserved40[32];  // 104
};
static_assert(sizeof(PlxBarSpaceParams) == 72);
static_assert(offsetof(PlxBarSpaceParams, offset) == 32);
static_assert(offsetof(PlxBarSpaceParams, byteCount) == 36);

// ---- The request record, 136 bytes: sent as input and output of every request -------
// 32-bit arguments go into the value words zero-extended, except where a request says
// sign-extended.
struct PlxIoctlParams {
  uint32_t status;    // 0   PlxStatusCode, written by the driver
  PlxDeviceKey key;   // 4
  uint64_t value[3];  // 40, 48, 56
  union {             // 64
    PlxInterruptMask interruptMask;
    PlxDmaProperties dmaProperties;
    PlxDmaParams dmaParams;
    PlxBarSpaceParams barSpace;
    uint8_t raw[72];
  } u;
};
static_assert(sizeof(PlxIoctlParams) == 136);
static_assert(offsetof(PlxIoctlParams, status) == 0);
static_assert(offsetof(PlxIoctlParams, key) == 4);
static_assert(offsetof(PlxIoctlParams, value) == 40);
static_assert(offsetof(PlxIoctlParams, u) == 64);
static_assert(offsetof(PlxIoctlParams, u.barSpace.userBuffer) == 64);
static_assert(offsetof(PlxIoctlParams, u.barSpace.offset) == 96);
static_assert(offsetof(PlxIoctlParams, u.barSpace.byteCount) == 100);

// ---- Request codes -----------------------------------------------------------------
// Device type 0x22, buffered, any access: (0x22 << 16) + 4 x function number.
constexpr uint32_t PlxRequestCode(uint32_t function) { return (0x22u << 16) + 4u * function; }

enum PlxRequest : uint32_t {
  PlxReqDriverVersion = PlxRequestCode(0x800),     // -> value[0] = major<<16 | minor<<8 | rev
  PlxReqDeviceReset = PlxRequestCode(0x806),       // key
  PlxReqDeviceFind = PlxRequestCode(0x807),        // search key; value[0] = n (sign-ext.)
                                                   //   0x200: key filled; else value[0] = count
  PlxReqBarMap = PlxRequestCode(0x809),            // key; value[0] = BAR -> value[1] = IoWindow*
  PlxReqBarUnmap = PlxRequestCode(0x80A),          // key; value[0] = BAR, value[1] = address
  PlxReqPciRegRead = PlxRequestCode(0x80B),        // key; value[0] = offset -> value[1]
  PlxReqPciRegReadAny = PlxRequestCode(0x80D),     // bus/slot/function key -> value[1]
  PlxReqPlxRegRead = PlxRequestCode(0x80F),        // key; value[0] = offset -> value[1]
  PlxReqPlxRegWrite = PlxRequestCode(0x810),       // key; value[0] = offset, value[1] = value
  PlxReqBarSpaceRead = PlxRequestCode(0x81A),      // value[0] = BAR, [1] = width, [2] = local
  PlxReqBarSpaceWrite = PlxRequestCode(0x81B),     //   flag; u.barSpace
  PlxReqEepromPresent = PlxRequestCode(0x81E),     // key -> value[0] = 1 when present
  PlxReqEepromRead = PlxRequestCode(0x823),        // key; value[0] = offset -> value[1]
  PlxReqEepromWrite = PlxRequestCode(0x824),       // key; value[0] = offset, value[1] = value
  PlxReqInterruptEnable = PlxRequestCode(0x829),   // u.interruptMask
  PlxReqInterruptDisable = PlxRequestCode(0x82A),  // u.interruptMask
  PlxReqNotifyRegister = PlxRequestCode(0x82C),    // value[0] = &PlxNotifyObject; mask
  PlxReqNotifyCancel = PlxRequestCode(0x82D),      // value[0] = &PlxNotifyObject
  PlxReqDmaChannelOpen = PlxRequestCode(0x830),    // value[0] = channel
  PlxReqDmaSetProperties = PlxRequestCode(0x832),  // value[0] = channel; u.dmaProperties
  PlxReqDmaControl = PlxRequestCode(0x833),        // value[0] = channel, [1] = command
  PlxReqDmaStatus = PlxRequestCode(0x834),         // value[0] = channel -> status word
  PlxReqDmaTransferBlock = PlxRequestCode(0x836),  // value[0] = channel; u.dmaParams
  PlxReqDmaChannelClose = PlxRequestCode(0x837),   // value[0] = channel (0x21A while busy)
};
static_assert(PlxReqDriverVersion == 0x222000 && PlxReqDeviceReset == 0x222018 && PlxReqDeviceFind == 0x22201C &&
              PlxReqBarMap == 0x222024 && PlxReqBarUnmap == 0x222028 && PlxReqPciRegRead == 0x22202C &&
              PlxReqPciRegReadAny == 0x222034 && PlxReqPlxRegRead == 0x22203C && PlxReqPlxRegWrite == 0x222040 &&
              PlxReqBarSpaceRead == 0x222068 && PlxReqBarSpaceWrite == 0x22206C && PlxReqEepromPresent == 0x222078 &&
              PlxReqEepromRead == 0x22208C && PlxReqEepromWrite == 0x222090 && PlxReqInterruptEnable == 0x2220A4 &&
              PlxReqInterruptDisable == 0x2220A8 && PlxReqNotifyRegister == 0x2220B0 &&
              PlxReqNotifyCancel == 0x2220B4 && PlxReqDmaChannelOpen == 0x2220C0 &&
              PlxReqDmaSetProperties == 0x2220C8 && PlxReqDmaControl == 0x2220CC && PlxReqDmaStatus == 0x2220D0 &&
              PlxReqDmaTransferBlock == 0x2220D8 && PlxReqDmaChannelClose == 0x2220DC);

// ---- Driver names ------------------------------------------------------------------
// Device base names, searched in this order; the table ends at the entry "0". The
// device path is "\\.\" + name + "_v631" + "-<device number>" (no number for PlxSvc).
inline constexpr const char* PlxDriverNameTable[] = {"NX1K",    "NX2KPLAY", "NX2KIO", "QT300",   "NX1KPRO",  "QT600",
                                                     "NX4KIO",  "NX4KPLAY", "NX4KCG", "NX4KASI", "NX4500",   "NX4800",
                                                     "NX4810",  "NX4900",   "NX4960", "NX4411",  "NX1900CG", "Plx9030",
                                                     "Plx9054", "Plx8311",  "PlxDma", "PlxSvc",  "0"};
inline constexpr unsigned PlxDriverCount = sizeof(PlxDriverNameTable) / sizeof(PlxDriverNameTable[0]) - 1;
static_assert(PlxDriverCount == 22);

inline constexpr uint8_t PlxApiIndexNx4kio = 6;
inline constexpr uint8_t PlxApiIndexPlxDma = 20;  // never used as a card
inline constexpr uint8_t PlxApiIndexPlxSvc = 21;  // service driver: no device number

// The driver version this library requires.
inline constexpr uint8_t PlxDriverVersionMajor = 6;
inline constexpr uint8_t PlxDriverVersionMinor = 3;
inline constexpr uint8_t PlxDriverVersionRevision = 1;

inline constexpr unsigned PlxBarCount = 6;         // BARs 0-5
inline constexpr unsigned PlxDmaChannelCount = 4;  // channels 0-3

// The bridge's local register file (BAR 0 when mapped; register requests otherwise):
// 32-bit registers at 4-aligned byte offsets below this size.
inline constexpr uint32_t PlxRegisterFileSize = 0x200;
inline constexpr uint32_t PlxRegLocalBusRegion0 = 0x18;  // bit 6: READY# input enable, space 0
inline constexpr uint32_t PlxRegControl = 0x6C;          // bit 16 USERO (out), bit 17 USERI (in)
inline constexpr uint32_t PlxUserOutputBit = 16;
inline constexpr uint32_t PlxUserInputBit = 17;

// Layouts of the simulated card's shared state. Everything here lives in shared-memory
// files under the platform namespace root, so every process that loads the simulator
// sees the same bus and the same cards:
//   "Nx4kSim.Bus"      one per namespace: configuration, PCI configuration space, the
//                      request log, request fault rules, the interrupt doorbell
//   "Nx4kSim.Card.<n>" one per card: bridge registers, DMA channels, interrupt state,
//                      the BAR 3 register file, the models' state slots and 32 MiB SDRAM
// A mapping that is created anew is a power-on: it starts zero-filled and the first
// process to attach initialises it. Every type here is plain data (no pointers, no
// constructors); atomics are lock-free and work across processes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "PlxTypes.h"

namespace nxsim {

// ---- Sizes -------------------------------------------------------------------------
inline constexpr uint32_t kMaxCards = 16;
inline constexpr uint32_t kMaxDrivers = 8;            // drivers present at once
inline constexpr uint32_t kMaxDevicesPerDriver = 16;  // device numbers 0..15
inline constexpr uint32_t kMaxPciFunctions = 96;
inline constexpr uint32_t kPciConfigSize = 256;
inline constexpr uint64_t kSdramSize = 32ull << 20;         // BAR 2
inline constexpr uint32_t kBar0Size = PlxRegisterFileSize;  // the PLX registers, memory-mapped
inline constexpr uint32_t kBar3Size = 4096;                 // FPGA register window
inline constexpr uint32_t kBridgeEepromSize = 1024;         // the bridge's own configuration EEPROM
inline constexpr uint32_t kRequestLogSize = 4096;
inline constexpr uint32_t kMaxFailRules = 16;
inline constexpr uint32_t kInterruptSources = 8;  // bit numbers of PlxInterruptMask::select

// Interrupt sources, as bit numbers of PlxInterruptMask::select. Every raised source also
// counts on kIrqPci, so a notification on the main PCI interrupt sees all of them.
inline constexpr uint32_t kIrqPci = 0;
inline constexpr uint32_t kIrqLocal1 = 2;  // the FPGA's field interrupt
inline constexpr uint32_t kIrqLocal2 = 3;
constexpr uint32_t IrqDmaDone(uint32_t channel) { return 4 + channel; }

// Card identity defaults: one card that passes bring-up.
inline constexpr uint16_t kCardVendorId = 0x6A3C;
inline constexpr uint16_t kCardDeviceId = 0x7300;
inline constexpr uint32_t kDefaultCardType = 0x7300;
inline constexpr uint32_t kDefaultFpgaVersion = 0x050104;
inline constexpr uint32_t kDefaultBoardVersion = 0x20100;
inline constexpr uint32_t kDefaultSerialBase = 1001;  // card n: 1001 + n
inline constexpr uint32_t kDefaultSignalMask = 0xFF;  // every input carries a signal
inline constexpr uint32_t kDefaultReferenceLock = 1;
inline constexpr uint32_t kDefaultHostBridgeId = 0x29A08086;
inline constexpr uint32_t kDefaultDriverVersion = 0x060301;
inline constexpr uint32_t kDefaultFlashMbit = 16;  // an EPCS16 configuration flash

// FPGA registers that the plain BAR 3 register file holds at power-on (the FPGA model
// takes them over).
inline constexpr uint32_t kFpgaRegCardType = 0x1C;
inline constexpr uint32_t kFpgaRegVersion = 0xF0;

// ---- Status words only the driver produces ---------------------------------------------
inline constexpr uint32_t kStatusUnsupported = 0x203;     // request not served by this device
inline constexpr uint32_t kStatusInvalidOffset = 0x208;   // register or EEPROM offset
inline constexpr uint32_t kStatusInvalidData = 0x209;     // command, direction, mask, width
inline constexpr uint32_t kStatusInvalidSize = 0x20A;     // transfer leaves the memory
inline constexpr uint32_t kStatusDmaUnavailable = 0x216;  // channel closed, or held by a handle
                                                          // (another's, or opened twice)
inline constexpr uint32_t kStatusDmaDone = 0x219;         // DMA status: idle
inline constexpr uint32_t kStatusDmaPaused = 0x21B;       // DMA status: paused
// DMA status while a transfer runs: ApiDmaInProgress (0x21A).

// ---- Configuration (NX4K_SIM) --------------------------------------------------------
inline constexpr int8_t kForeignDevice = -1;

struct DeviceConfig {
  uint16_t vendorId, deviceId, subVendorId, subDeviceId;
  uint8_t revision;
  uint8_t bus, slot, function;
  int8_t card;  // index of the card behind the device, kForeignDevice for none
  uint8_t pad[3];
};

struct DriverConfig {
  uint8_t apiIndex;     // index in PlxDriverNameTable
  uint8_t deviceCount;  // device numbers 0..deviceCount-1
  uint8_t pad[2];
  DeviceConfig devices[kMaxDevicesPerDriver];
};

struct CardConfig {
  uint32_t cardType;       // FPGA register 0x1C
  uint32_t fpgaVersion;    // FPGA register 0xF0
  uint32_t boardVersion;   // EEPROM board version
  uint32_t serial;         // serial number (EEPROM board information)
  uint32_t signalMask;     // bit n: input n carries a signal
  uint32_t referenceLock;  // 1: the external reference is locked
  uint32_t flashMbit;      // configuration flash: an EPCS part's size in Mbit (1, 4, 16), 0 none
};

// Card types 0x7320 and 0x7330 carry two video decoders of their own (and a second
// analog audio input) where the others have the codec.
inline constexpr bool HasOwnDecoders(uint32_t cardType) { return cardType == 0x7320 || cardType == 0x7330; }

struct SimConfig {
  uint32_t driverCount;
  DriverConfig drivers[kMaxDrivers];  // in the order they appear
  uint32_t cardCount;
  CardConfig cards[kMaxCards];
  uint32_t driverVersion;  // major << 16 | minor << 8 | revision, every driver
  uint32_t hostBridgeId;   // configuration word 0 of 0:0.0
};

// ---- Bus-wide state ------------------------------------------------------------------
// A mapping's first words: initialised once, by whichever process gets there first,
// holding the state's set-up lock (a robust named mutex, "<mapping>.SetUp"), whose
// holder's death the kernel reports alike to every process that waits for it.
// Laid out so that earlier builds, which read a 32-bit phase at offset 0 (2 ready) and
// a layout word at offset 16, reach their own refusal of a state this build made.
struct InitWord {
  // The phase in the low half (at offset 0): 0 fresh, 3 being set up, 2 ready (1 is an
  // earlier build's set-up under way); the setter's process id in the high half, for the
  // lines that name it, with its top bit set once ready (builds whose first word was one
  // 64-bit owner read their phase from its top two bits: ready). Written whole, so that
  // the two are read together.
  std::atomic<uint64_t> mark;
  // Which set-up this is, written before the mark: the setter process's token (high
  // half, drawn at its first set-up) and its count of set-ups (low half). A set-up given
  // up on is told by it from a later one, by the same process too.
  std::atomic<uint64_t> setUp;
};
inline constexpr uint32_t kInitFresh = 0;
inline constexpr uint32_t kInitReady = 2;
inline constexpr uint32_t kInitBusy = 3;
constexpr uint64_t InitMark(uint32_t phase, int32_t setterPid) {
  const uint32_t ready = phase == kInitReady ? 1u << 31 : 0;
  return uint64_t(uint32_t(setterPid) | ready) << 32 | phase;
}
constexpr uint32_t PhaseOf(uint64_t mark) { return uint32_t(mark); }
constexpr int32_t SetterOf(uint64_t mark) { return int32_t(mark >> 32 & 0x7FFFFFFF); }
static_assert(std::endian::native == std::endian::little && sizeof(InitWord) == 16);

// What a state's layoutSize holds: its size and the version of its layout, so that a
// state another build laid out differently at the same size is told apart. Its top bits
// are never those of a plain size, which earlier builds wrote there.
inline constexpr uint32_t kLayoutVersion = 3;
template <typename State>
constexpr uint32_t LayoutStamp() {
  static_assert(sizeof(State) < (1u << 28));
  return uint32_t(sizeof(State)) | kLayoutVersion << 28;
}

struct SharedLock {
  pthread_mutex_t mutex;  // robust, process-shared
  uint32_t repairs;       // times a dead owner's access was repaired
};

// A PCI function as it is built, before it goes into the bus's table.
struct PciFunction {
  uint8_t bus, slot, function, present;
  uint8_t space[kPciConfigSize];
};

// A function in one of the bus's two tables (BusState::pci). Every word carries in its
// top half the build of the table that wrote it, so that a reader takes only words of
// the build it started from, and a write lands only on the build it found.
struct PciTableFunction {
  std::atomic<uint64_t> place;                      // bus | slot << 8 | function << 16 | present << 24
  std::atomic<uint64_t> words[kPciConfigSize / 4];  // the configuration space, 4 bytes a word
};
struct PciTable {
  std::atomic<uint64_t> count;  // the functions in use, tagged as a word is
  PciTableFunction functions[kMaxPciFunctions];
};

// A request that fails on purpose. callFails: the device I/O call itself fails and the
// record comes back untouched; otherwise the driver answers `status` and does nothing.
struct FailRule {
  uint32_t code;  // request code; 0 = free slot
  uint32_t status;
  uint8_t callFails;
  uint8_t apiIndex;      // 0xFF: any driver
  uint8_t deviceNumber;  // 0xFF: any device
  uint8_t pad;
  int32_t remaining;  // -1: every time
};

struct RequestLogEntry {
  uint64_t seq;
  int32_t pid;
  uint8_t apiIndex;
  uint8_t deviceNumber;
  uint8_t callOk;  // 0: the call failed (no reply)
  uint8_t pad;
  uint32_t code;          // request code, or kLogOpen / kLogClose
  uint32_t status;        // the reply's status
  uint64_t value[3];      // as sent
  uint32_t localAddress;  // DMA block: local address and byte count as sent
  uint32_t byteCount;
};
inline constexpr uint32_t kLogOpen = 1;
inline constexpr uint32_t kLogClose = 2;

// A slot of the request log. Every request writes one without a lock: it takes the next
// sequence number, and the stamp (sequence number + 1) is written once the entry is whole,
// so a reader takes only entries whose stamp is theirs before and after it copied them. A
// writer killed or stopped half-way leaves its slot unstamped: that entry is never read.
// One stopped until the log has wrapped onto its slot writes its words over a newer
// entry when it goes on: the reader also takes only words whose sequence number and check
// are those of the stamp.
inline constexpr size_t kLogEntryWords = sizeof(RequestLogEntry) / 8;
static_assert(sizeof(RequestLogEntry) % 8 == 0);
static_assert(offsetof(RequestLogEntry, seq) == 0);
struct RequestLogSlot {
  std::atomic<uint64_t> stamp;     // 0: never written; kLogSlotWriting: being written
  std::atomic<uint64_t> check;     // the words and the sequence number hashed
  uint64_t words[kLogEntryWords];  // the entry, a word at a time (atomic_ref)
};
inline constexpr uint64_t kLogSlotWriting = ~0ull;

// The bus lock is taken only by what a test or a reconfiguration changes: the
// configuration, the PCI functions, the fault rules. A driver request takes no lock of
// the bus, so a process stopped inside one (a debugger, SIGSTOP) holds up no request of
// another process on another card: the configuration is read under its change count, the
// PCI configuration space a word at a time from a table that a change never rewrites in
// place, the rules only while some are armed, and the request log is written without a
// lock.
struct BusState {
  InitWord init;
  uint32_t layoutSize;  // LayoutStamp<BusState>(), a guard against mixed builds
  SharedLock lock;
  // Nonzero while the configuration changes (a half-done change is repaired to the
  // defaults); the count goes up once a change is whole. A reader copies the
  // configuration without the lock and keeps the copy when neither moved meanwhile.
  std::atomic<uint32_t> configuring;
  std::atomic<uint64_t> configGeneration;
  SimConfig config;
  // The PCI functions: a build (a reconfiguration) fills the table that is not in use,
  // tagging every word with its number, and then publishes that number, whose parity
  // names the table in use. A reader or writer that meets a word of another build was
  // overtaken by two builds and starts again on the table then in use.
  std::atomic<uint32_t> pciBuild;
  PciTable pci[2];
  FailRule failRules[kMaxFailRules];
  std::atomic<uint32_t> armedRules;  // rules with a code: none, and no request looks
  std::atomic<uint64_t> logNext;     // sequence number of the next entry
  std::atomic<uint64_t> logFirst;    // the first entry a reader sees (ClearRequestLog)
  RequestLogSlot log[kRequestLogSize];
  // Bumped at every interrupt; each process's waiter thread sleeps on it (futex).
  alignas(64) std::atomic<uint32_t> doorbell;
  // Waiter threads that may be asleep on the doorbell, so that a raise wakes only when
  // another process has one. A process killed meanwhile leaves it too high: needless
  // wakes, nothing missed.
  alignas(64) std::atomic<uint32_t> doorbellSleepers;
};

// ---- Per-card state ------------------------------------------------------------------
enum class DmaState : uint32_t { Closed = 0, Idle = 1, Busy = 2, Paused = 3 };

struct DmaChannelState {
  DmaState state;
  uint32_t stalled;  // the running transfer never completes (until aborted)
  // The driver handle that opened the channel: only it may close it, and nobody may
  // open it again, while it is open. 0 when that handle closed or its process died;
  // the channel then stays open for transfers and anyone may close or take it.
  int32_t ownerPid;
  uint32_t pad0;
  int64_t ownerHandle;
  uint8_t properties[12];
  uint32_t localAddress;
  uint32_t byteCount;
  uint32_t direction;
  uint32_t pad;
  uint64_t completed;  // transfers done
  uint64_t aborted;    // transfers aborted (command 3, reset, repair)
  // Fault knobs.
  int32_t stallNext;     // the next n transfers stall (-1: all)
  int32_t suppressDone;  // the next n transfers raise no done interrupt (-1: all)
};

// What an access was doing, so that the next user can repair it if its process died.
struct Journal {
  uint32_t op;  // JournalOp
  uint32_t arg[3];
};
enum JournalOp : uint32_t {
  kJournalIdle = 0,
  kJournalDmaStart = 1,  // arg0 = channel: the channel is left idle, the transfer discarded
  kJournalPowerOn = 2,   // power the card on again
  kJournalModel = 3,     // arg0 = model slot; the model's Repair decides
};

// Model state slots: each model keeps its plain state struct in its own slot.
enum class ModelSlot : uint32_t { Fpga = 0, I2c, Epcs, Jtag, Spare, Test, Count };
inline constexpr size_t kModelSlotCount = static_cast<size_t>(ModelSlot::Count);
inline constexpr size_t kModelSlotSize[kModelSlotCount] = {
    1u << 20,  // FPGA registers, 8 stream rings, time base
    1u << 18,  // I2C devices and the 256-byte EEPROM
    4u << 20,  // EPCS configuration flash (up to EPCS16, 2 MiB) and the pin router
    1u << 18,  // CPLD JTAG chain
    1u << 20,  // a model not foreseen yet
    1u << 16,  // test models
};
constexpr size_t ModelSlotOffset(size_t slot) {
  size_t o = 0;
  for (size_t i = 0; i < slot; ++i) o += kModelSlotSize[i];
  return o;
}
inline constexpr size_t kModelAreaSize = ModelSlotOffset(kModelSlotCount);

struct CardState {
  InitWord init;
  uint32_t layoutSize;
  SharedLock lock;
  Journal journal;
  uint32_t cardIndex;
  uint32_t powerOns;  // times powered on (tests see resets)
  int64_t epochNs;    // nxplat::NowNs() at power-on: the time base of every model
  // The earliest time a model must run; catch-up runs at the first access after it.
  std::atomic<int64_t> nextDueNs;
  // Nonzero while a test holds the card's time still: the time every access sees.
  std::atomic<int64_t> heldAtNs;
  // Nonzero while a test lets a held card's time run on to this instant: there it stands
  // still again.
  std::atomic<int64_t> stopAtNs;
  CardConfig config;  // this card's identity (copied from the bus configuration)

  uint32_t plx[PlxRegisterFileSize / 4];
  uint32_t bridgeEeprom[kBridgeEepromSize / 4];
  std::atomic<uint32_t> interruptEnables;                   // PlxInterruptMask::select bits
  std::atomic<uint64_t> interruptCount[kInterruptSources];  // per source, raised
  std::atomic<int64_t> lastRaiseNs[kInterruptSources];      // SDK clock at the latest raise
  uint64_t interruptsSuppressed;                            // raised while not enabled
  DmaChannelState dma[PlxDmaChannelCount];
  uint32_t bar3[kBar3Size / 4];  // plain register file until a model claims BAR 3

  alignas(4096) uint8_t models[kModelAreaSize];
  alignas(4096) uint8_t sdram[kSdramSize];
};

// Where every build since the layout word came looks for it.
static_assert(offsetof(BusState, layoutSize) == 16 && offsetof(CardState, layoutSize) == 16);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

}  // namespace nxsim

// State of the chips around the simulated FPGA: the video decoders and encoders and the
// settings EEPROM on the I2C bus, and the audio codec on the L3 pins. Plain data only
// (no pointers, no constructors): it lives in the card's shared state, so that every
// process sees the same chips, and is stepped under the card's lock by ChipBus and
// L3Codec (ChipBus.h, L3Codec.h). Fault knobs and records are plain fields too.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace nxsim {

inline constexpr uint32_t kChipRegisters = 256;
inline constexpr uint32_t kMaxRegisterChips = 8;

enum ChipKind : uint32_t {
  kChipNone = 0,
  kChipTvp5147,
  kChipAdv7180,
  kChipSaa7128,
  kChipAdv7343,
  kChipSaa7105,
};

// 7-bit bus addresses (the library speaks the 8-bit write address, twice these).
namespace chipaddr {
inline constexpr uint8_t kTvp5147 = 0x5C;       // 0xB8
inline constexpr uint8_t kAdv7180A = 0x20;      // 0x40, decoder of group 0
inline constexpr uint8_t kAdv7180B = 0x21;      // 0x42, decoder of group 1
inline constexpr uint8_t kSaa7128 = 0x46;       // 0x8C: its address pin is strapped high
inline constexpr uint8_t kAdv7343Early = 0x2A;  // 0x54, boards before version 2.1.0
inline constexpr uint8_t kAdv7343 = 0x2B;       // 0x56, boards from version 2.1.0 on
inline constexpr uint8_t kEeprom = 0x50;        // 0xA0
}  // namespace chipaddr

// Board version from which the ADV7343 sits at 0x56.
inline constexpr uint32_t kAdv7343MovedBoardVersion = 0x20100;

// Signal presence. Bit n of the card's signal mask (NX4K_SIM signal=) says whether the
// inputs of signal group n carry a signal: bit 0 those of the first decoder (TVP5147, or
// the ADV7180 at 0x40), bit 1 those of the second (the ADV7180 at 0x42), bit 2 the SDI
// input (the FPGA's). Within a group, bit n of the input mask (a test knob, all set at
// power-on) says whether the inputs of public video source code n do: 0 composite,
// 1 S-Video, 2 component (YUV), 5, 6, 7 composite on the Y, U or V connector. A decoder
// is locked when the input its input-select register routes to it carries a signal.
namespace videoinput {
inline constexpr int kNone = -1;
inline constexpr int kCvbs = 0;
inline constexpr int kSvideo = 1;
inline constexpr int kComponent = 2;
inline constexpr int kCvbsOnY = 5;
inline constexpr int kCvbsOnU = 6;
inline constexpr int kCvbsOnV = 7;
}  // namespace videoinput

// Lock status registers the decoders compute from their input.
inline constexpr uint8_t kTvp5147StatusRegister = 0x3A;  // bits 1 and 2: locked
inline constexpr uint8_t kTvp5147LockBits = 0x06;
inline constexpr uint8_t kAdv7180StatusRegister = 0x10;  // bit 0: input locked
inline constexpr uint8_t kAdv7180LockBit = 0x01;

// A chip whose registers read back what was written (a stuck bit aside).
struct RegisterChipState {
  uint32_t kind;      // ChipKind
  uint32_t address;   // 7-bit
  uint32_t present;   // knob: 0 = not fitted or dead, its address is not acknowledged
  uint32_t nackData;  // knob: acknowledges its address but no byte after it
  uint32_t phase;     // ChipPhase
  uint32_t pointer;   // register the next byte goes to or comes from
  uint64_t writes;    // register bytes written
  uint64_t reads;     // register bytes read
  uint8_t regs[kChipRegisters];
  uint8_t stuckOne[kChipRegisters];   // knob: bits that always read 1
  uint8_t stuckZero[kChipRegisters];  // knob: bits that always read 0
};

enum ChipPhase : uint32_t {
  kPhaseIdle = 0,
  kPhaseSubAddress,  // after START W: the next byte is the register number
  kPhaseData,        // writing registers
  kPhaseRead,        // after START R
};

// The settings EEPROM: 256 bytes in pages of 8 (a 24C02). Written bytes are latched in
// the page and committed at STOP; the commit starts an internal write cycle during which
// the chip does not acknowledge its address. With a file behind it, the part keeps
// each data byte in the file before it acknowledges it: a byte that cannot be kept is
// not acknowledged, so the writer knows.
inline constexpr uint32_t kEepromBytes = 256;
inline constexpr uint32_t kEepromPageBytes = 8;
inline constexpr int64_t kEepromWriteCycleNs = 5'000'000;  // 5 ms of the SDK clock

struct EepromState {
  uint32_t address;       // 7-bit
  uint32_t present;       // knob
  uint32_t nackData;      // knob
  uint32_t writeProtect;  // knob: writes are acknowledged but never committed
  uint32_t writeLimited;  // knob: only writesLeft more data bytes reach the cells; every later
  uint32_t writesLeft;    // one is refused (1) or acknowledged and dropped (2: its writer was
                          // cut off there, as by a kill); reads still work
  uint32_t readNack;      // knob: a read's START is not acknowledged, so every read fails,
                          // while writes are still taken
  int64_t writeCycleNs;   // knob: length of the internal write cycle (0: none)
  int64_t busyUntilNs;    // address not acknowledged before this time
  uint32_t phase;         // ChipPhase
  uint32_t pointer;       // the address counter
  uint32_t latchedCount;  // data bytes latched since the word address
  uint8_t latched[kEepromPageBytes];
  uint8_t latchedValid[kEepromPageBytes];
  uint32_t pageBase;
  uint32_t dirty;          // the card's file may differ from the cells (saved by the next
                           // process to attach, or by one that leaves)
  uint32_t savedAhead;     // the file holds the cells with the latched bytes
  uint32_t storeFailing;   // the last save failed (said once on standard error)
  uint64_t commits;        // write cycles started
  uint64_t busyNacks;      // address refused during a write cycle
  uint64_t storeFailures;  // commits that could not be written to the file
  uint8_t cells[kEepromBytes];
  uint8_t stuckOne[kEepromBytes];
  uint8_t stuckZero[kEepromBytes];
};

// The dirty mark is read without the card's lock (whether an attach or a leave has a
// save to make), so it is written whole.
inline void SetEepromDirty(EepromState& e, uint32_t dirty) {
  std::atomic_ref<uint32_t>(e.dirty).store(dirty, std::memory_order_relaxed);
}
inline uint32_t EepromDirty(EepromState& e) { return std::atomic_ref<uint32_t>(e.dirty).load(std::memory_order_relaxed); }

// One event on the I2C bus as the chips saw it.
enum ChipBusEventKind : uint8_t {
  kBusStart = 1,  // data: 1 for a read; ack: the address was acknowledged
  kBusWrite,      // data: the byte; ack: acknowledged
  kBusRead,       // data: the byte the chip sent
  kBusStop,
};
struct ChipBusEvent {
  uint8_t kind;
  uint8_t address;  // 7-bit address of the transaction
  uint8_t data;
  uint8_t ack;
  uint32_t pad;
  int64_t timeNs;
};
inline constexpr uint32_t kChipBusLogSize = 2048;

// The UDA1345TS on the L3 pins (bits of FPGA register 0x6C).
namespace l3pin {
inline constexpr uint32_t kMode = 1u << 0;
inline constexpr uint32_t kClock = 1u << 1;
inline constexpr uint32_t kData = 1u << 2;
inline constexpr uint32_t kPin3 = 1u << 3;
}  // namespace l3pin

inline constexpr uint8_t kUda1345DeviceAddress = 0x05;  // address byte bits 7-2
enum L3Register : uint8_t {
  kL3Data0 = 0,
  kL3Data1 = 1,
  kL3Status = 2,
  kL3NoRegister = 0xFF,
};
enum L3Error : uint8_t {
  kL3Ok = 0,
  kL3AddressBits,         // the address phase did not carry exactly eight bits
  kL3ForeignAddress,      // an address byte for another device, or register type 3
  kL3NoAddress,           // a data byte without a valid address before it
  kL3PartialByte,         // a data byte cut off by a mode change
  kL3DataWhileClockHigh,  // the data line moved while the clock was high in a byte
  kL3TooManyBytes,        // more bytes than a record keeps
};

inline constexpr uint32_t kL3TransferBytes = 8;
struct L3Transfer {
  uint8_t reg;    // L3Register
  uint8_t count;  // data bytes
  uint8_t error;  // first L3Error during the transfer
  uint8_t pad;
  uint8_t bytes[kL3TransferBytes];
};
inline constexpr uint32_t kL3LogSize = 64;

struct L3CodecState {
  uint32_t present;
  uint32_t pins;         // bits 3-0 as last written
  uint32_t addressMode;  // the mode line is low: bits form an address byte
  uint32_t bits;         // bits of the byte being shifted in
  uint32_t shift;
  uint32_t target;  // L3Register of the open transfer, kL3NoRegister when none
  uint8_t status;
  uint8_t data0[4];  // DATA0 by the top two bits of the byte
  uint8_t data1;
  uint8_t pad[2];
  uint64_t protocolErrors;
  uint32_t lastError;
  uint32_t pad2;
  uint64_t transferCount;
  L3Transfer transfers[kL3LogSize];
};

struct ChipsState {
  uint32_t initialised;
  uint32_t cardType;
  uint32_t signalMask;  // knob: bit n, the inputs of signal group n carry a signal
  uint32_t inputMask;   // knob: bit n, the inputs of public video source code n do
  uint32_t chipCount;
  RegisterChipState chips[kMaxRegisterChips];
  EepromState eeprom;
  L3CodecState codec;
  uint64_t busEventCount;
  ChipBusEvent busEvents[kChipBusLogSize];
};

static_assert(std::is_trivially_copyable_v<ChipsState> && std::is_standard_layout_v<ChipsState>,
              "the chips' state lives in shared memory");

}  // namespace nxsim

// The card's serial configuration flash (EPCS1, EPCS4 or EPCS16, or none fitted) as a
// plain state machine over its pins: nCS, DCLK and ASDI in, DATA out. Commands,
// addresses and data are taken most significant bit first on the rising edge of DCLK;
// DATA changes on the falling edge. The bus state lives in a POD record so that it can
// sit in the card's shared state; the cells live in a separate block of the device's
// size (a persisted file mapping in the simulated card, a vector in a unit test).
//
// As the data sheet has it: a page program or bulk erase starts when nCS rises right
// after the last whole byte (a frame cut inside a byte does nothing) and keeps the part
// busy (status bit 0) for its time on the SDK clock, whoever polls or not; while busy
// only the status answers. A change the cells' keeper (EpcsBacking) cannot keep does
// not happen: the part reports it in its status (bits 5 and 6, which a real EPCS keeps
// at 0) until the next write enable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nxsim {

enum EpcsDensity : uint32_t {
  kEpcsAbsent = 0,
  kEpcs1 = 1,  // Mbit
  kEpcs4 = 4,
  kEpcs16 = 16,
};

enum EpcsCommand : uint8_t {
  kEpcsWriteEnable = 0x06,
  kEpcsPageProgram = 0x02,
  kEpcsReadStatus = 0x05,
  kEpcsBulkErase = 0xC7,
  kEpcsReadBytes = 0x03,
  kEpcsReadSiliconId = 0xAB,
};

inline constexpr uint8_t kEpcsStatusWip = 0x01;           // write in progress
inline constexpr uint8_t kEpcsStatusWel = 0x02;           // write enable latch
inline constexpr uint8_t kEpcsStatusEraseError = 0x20;    // the last bulk erase could not be kept
inline constexpr uint8_t kEpcsStatusProgramError = 0x40;  // the last page program could not be kept
inline constexpr uint32_t kEpcsPageSize = 256;
inline constexpr uint32_t kEpcsMaxBytes = 2u * 1024u * 1024u;

// Bytes a device of the density holds (0 for none fitted or an unknown density).
uint32_t EpcsDeviceBytes(uint32_t densityMbit);
// Its silicon ID (0 when none).
uint8_t EpcsSiliconId(uint32_t densityMbit);
// Typical times from the data sheet: a page program, and a bulk erase of the density.
inline constexpr int64_t kEpcsPageProgramNs = 1'500'000;
int64_t EpcsBulkEraseNs(uint32_t densityMbit);

// Everything the device keeps between pin changes, and what tests read back.
struct EpcsFlashState {
  // Configuration (set before use, kept across Reset).
  uint32_t densityMbit;   // EpcsDensity
  uint32_t stuckBusy;     // fault: WIP never clears once set
  int64_t programTimeNs;  // how long a page program keeps the part busy
  int64_t eraseTimeNs;    // ... a bulk erase

  // Pins as last seen.
  uint32_t nCs;
  uint32_t dclk;
  uint32_t asdi;
  uint32_t dataOut;  // DATA level; 1 while the device does not drive it

  // Command decoding within one nCS-low frame.
  uint32_t phase;  // EpcsPhase (EpcsFlash.cpp)
  uint32_t command;
  uint32_t inBits;  // bits of the byte being shifted in
  uint32_t inShift;
  uint32_t addressBytes;  // address bytes still to come
  uint32_t address;
  uint32_t outByte;  // byte being shifted out
  uint32_t outBits;  // bits of it already on DATA

  // Device registers.
  uint32_t writeEnabled;
  uint32_t busy;  // WIP: an operation runs until busyUntilNs
  int64_t busyUntilNs;
  uint32_t errorBits;  // kEpcsStatusEraseError / kEpcsStatusProgramError
  uint32_t pending;    // EpcsPending: an accepted change not yet in the cells

  // Page buffer of the page program in progress.
  uint32_t pageAddress;  // address given with the command
  uint32_t pageBytes;    // whole bytes received (may exceed a page: last 256 kept)
  uint8_t page[kEpcsPageSize];

  // Record for tests.
  uint64_t bulkErases;
  uint64_t pagePrograms;
  uint64_t bytesProgrammed;
  uint64_t statusReads;      // status bytes shifted out
  uint64_t ignoredCommands;  // unknown, without write enable, while busy, or cut short
  uint64_t frames;           // nCS-low frames seen
};

static_assert(std::is_trivially_copyable_v<EpcsFlashState> && std::is_standard_layout_v<EpcsFlashState>,
              "the flash state lives in shared memory");

// Sets up a device of the density with the data sheet's typical times.
void EpcsFlashInit(EpcsFlashState& state, uint32_t densityMbit);

// Keeps the cells beyond the card's power. Asked before the cells change; false when
// the change cannot be kept, which the part then reports as failed.
class EpcsBacking {
 public:
  virtual ~EpcsBacking() = default;
  // The new contents of cells [offset, offset + count).
  virtual bool Program(uint32_t offset, const uint8_t* bytes, uint32_t count) = 0;
  virtual bool Erase() = 0;
};

class EpcsFlash {
 public:
  // cells: the device's EpcsDeviceBytes(density) bytes (may be null when absent).
  // nowNs: the time of this access (SDK clock). backing: null keeps nothing.
  EpcsFlash(EpcsFlashState& state, uint8_t* cells, size_t cellBytes, int64_t nowNs = 0, EpcsBacking* backing = nullptr);

  // New pin levels (0 or 1 each). Edges are taken against the last levels seen.
  void Drive(uint32_t nCs, uint32_t dclk, uint32_t asdi);
  // The DATA line as the host reads it.
  uint32_t Data() const;
  // Finishes a change that was accepted but not yet made (its maker died half-way).
  void Settle();

 private:
  uint32_t Bytes() const;
  void FrameStart();
  void FrameEnd();
  void RisingEdge(uint32_t bit);
  void FallingEdge();
  void ByteIn(uint8_t value);
  void StartOutput();
  uint8_t NextOutputByte();
  uint8_t Status();
  bool Busy();
  void StartBusy(int64_t timeNs);

  EpcsFlashState& m_state;
  uint8_t* m_cells;
  size_t m_cellBytes;
  int64_t m_now;
  EpcsBacking* m_backing;
};

}  // namespace nxsim

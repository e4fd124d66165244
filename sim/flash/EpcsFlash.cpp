#include "EpcsFlash.h"

#include <algorithm>
#include <cstring>

namespace nxsim {
namespace {

enum EpcsPhase : uint32_t {
  kPhaseIdle = 0,      // nCS high
  kPhaseCommand = 1,   // shifting in the command byte
  kPhaseAddress = 2,   // shifting in address (or dummy) bytes
  kPhaseDataIn = 3,    // page program data
  kPhaseOutput = 4,    // status, memory or silicon ID on DATA
  kPhaseAwaitEnd = 5,  // a one-byte command, executed when nCS rises right after it
  kPhaseIgnore = 6,    // refused or spoilt: nothing happens until nCS rises
};

// A change accepted at the end of a frame, kept (EpcsBacking) and then made in the
// cells. Recorded in the state in between, so that the next access finishes it when
// its maker died holding the card.
enum EpcsPending : uint32_t {
  kPendingNone = 0,
  kPendingProgram = 1,  // the page buffer at pageAddress
  kPendingErase = 2,
};

}  // namespace

uint32_t EpcsDeviceBytes(uint32_t densityMbit) {
  switch (densityMbit) {
    case kEpcs1:
    case kEpcs4:
    case kEpcs16: return densityMbit << 17;
    default: return 0;
  }
}

uint8_t EpcsSiliconId(uint32_t densityMbit) {
  switch (densityMbit) {
    case kEpcs1: return 0x10;
    case kEpcs4: return 0x12;
    case kEpcs16: return 0x14;
    default: return 0;
  }
}

int64_t EpcsBulkEraseNs(uint32_t densityMbit) {
  switch (densityMbit) {
    case kEpcs1: return 3'000'000'000;
    case kEpcs4: return 5'000'000'000;
    default: return 17'000'000'000;
  }
}

void EpcsFlashInit(EpcsFlashState& state, uint32_t densityMbit) {
  std::memset(&state, 0, sizeof state);
  state.densityMbit = densityMbit;
  state.programTimeNs = kEpcsPageProgramNs;
  state.eraseTimeNs = EpcsBulkEraseNs(densityMbit);
  state.nCs = 1;
  state.dataOut = 1;
}

EpcsFlash::EpcsFlash(EpcsFlashState& state, uint8_t* cells, size_t cellBytes, int64_t nowNs, EpcsBacking* backing)
    : m_state(state), m_cells(cells), m_cellBytes(cellBytes), m_now(nowNs), m_backing(backing) {}

uint32_t EpcsFlash::Bytes() const {
  const uint32_t bytes = EpcsDeviceBytes(m_state.densityMbit);
  // Cells that do not cover the device make it as good as absent.
  return (m_cells && m_cellBytes >= bytes) ? bytes : 0;
}

uint32_t EpcsFlash::Data() const {
  // An undriven DATA line is pulled up: no device answers 0xFF.
  if (Bytes() == 0) return 1;
  return m_state.dataOut & 1;
}

void EpcsFlash::Drive(uint32_t nCs, uint32_t dclk, uint32_t asdi) {
  nCs &= 1;
  dclk &= 1;
  asdi &= 1;
  EpcsFlashState& s = m_state;
  const uint32_t oldNcs = s.nCs, oldDclk = s.dclk;
  s.nCs = nCs;
  s.dclk = dclk;
  s.asdi = asdi;
  if (Bytes() == 0) return;
  Settle();

  if (oldNcs && !nCs) FrameStart();
  if (!oldNcs && nCs) {
    FrameEnd();
    return;
  }
  if (nCs) return;
  if (!oldDclk && dclk) RisingEdge(asdi);
  if (oldDclk && !dclk) FallingEdge();
}

void EpcsFlash::FrameStart() {
  EpcsFlashState& s = m_state;
  ++s.frames;
  s.phase = kPhaseCommand;
  s.command = 0;
  s.inBits = 0;
  s.inShift = 0;
  s.outBits = 0;
  s.dataOut = 1;
}

void EpcsFlash::FrameEnd() {
  EpcsFlashState& s = m_state;
  const bool wholeBytes = s.inBits == 0;
  if (s.phase == kPhaseAwaitEnd && wholeBytes) {
    if (s.command == kEpcsWriteEnable) {
      s.writeEnabled = 1;
      s.errorBits = 0;
    } else if (s.command == kEpcsBulkErase) {
      if (s.writeEnabled) {
        s.writeEnabled = 0;
        s.pending = kPendingErase;
        Settle();
        StartBusy(s.eraseTimeNs);
      } else {
        ++s.ignoredCommands;
      }
    }
  } else if (s.phase == kPhaseDataIn) {
    // Only whole bytes after a write enable program the page: nCS raised inside a byte
    // (a host that stopped half-way) ends the command with nothing programmed.
    if (s.writeEnabled && wholeBytes && s.pageBytes > 0) {
      s.writeEnabled = 0;
      s.pending = kPendingProgram;
      Settle();
      StartBusy(s.programTimeNs);
    } else {
      ++s.ignoredCommands;
    }
  } else if (s.phase == kPhaseAwaitEnd || s.phase == kPhaseCommand || s.phase == kPhaseAddress) {
    ++s.ignoredCommands;  // cut short
  }
  s.phase = kPhaseIdle;
  s.dataOut = 1;
}

void EpcsFlash::Settle() {
  EpcsFlashState& s = m_state;
  const uint32_t bytes = Bytes();
  if (s.pending == kPendingNone || bytes == 0) return;
  if (s.pending == kPendingErase) {
    if (m_backing && !m_backing->Erase()) {
      s.errorBits |= kEpcsStatusEraseError;
    } else {
      std::memset(m_cells, 0xFF, bytes);
      ++s.bulkErases;
    }
  } else if (s.pending == kPendingProgram) {
    // Cells only go 1 -> 0, and bytes never sent leave their cells as they are (the
    // buffer held 0xFF).
    const uint32_t base = s.pageAddress & ~(kEpcsPageSize - 1) & (bytes - 1);
    uint8_t page[kEpcsPageSize];
    for (uint32_t i = 0; i < kEpcsPageSize; ++i) page[i] = uint8_t(m_cells[base + i] & s.page[i]);
    if (m_backing && !m_backing->Program(base, page, kEpcsPageSize)) {
      s.errorBits |= kEpcsStatusProgramError;
    } else {
      std::memcpy(m_cells + base, page, kEpcsPageSize);
      ++s.pagePrograms;
      s.bytesProgrammed += std::min(s.pageBytes, kEpcsPageSize);
    }
  }
  s.pending = kPendingNone;
}

void EpcsFlash::StartBusy(int64_t timeNs) {
  m_state.busy = 1;
  m_state.busyUntilNs = m_now + (timeNs > 0 ? timeNs : 0);
}

bool EpcsFlash::Busy() {
  EpcsFlashState& s = m_state;
  if (s.busy && !s.stuckBusy && m_now >= s.busyUntilNs) s.busy = 0;
  return s.busy != 0;
}

void EpcsFlash::RisingEdge(uint32_t bit) {
  EpcsFlashState& s = m_state;
  if (s.phase == kPhaseIgnore) return;
  if (s.phase == kPhaseAwaitEnd) {
    // A one-byte command runs only when nCS rises right after its eighth bit.
    s.phase = kPhaseIgnore;
    ++s.ignoredCommands;
    return;
  }
  s.inShift = ((s.inShift << 1) | bit) & 0xFF;
  if (++s.inBits == 8) {
    s.inBits = 0;
    ByteIn(static_cast<uint8_t>(s.inShift));
  }
}

void EpcsFlash::ByteIn(uint8_t value) {
  EpcsFlashState& s = m_state;
  switch (s.phase) {
    case kPhaseCommand:
      s.command = value;
      if (Busy() && value != kEpcsReadStatus) {  // only the status answers while busy
        s.phase = kPhaseIgnore;
        ++s.ignoredCommands;
        return;
      }
      switch (value) {
        case kEpcsWriteEnable:
        case kEpcsBulkErase: s.phase = kPhaseAwaitEnd; break;
        case kEpcsReadStatus: StartOutput(); break;
        case kEpcsPageProgram:
        case kEpcsReadBytes:
        case kEpcsReadSiliconId:
          s.phase = kPhaseAddress;
          s.addressBytes = 3;
          s.address = 0;
          break;
        default:
          s.phase = kPhaseIgnore;
          ++s.ignoredCommands;
          break;
      }
      return;
    case kPhaseAddress:
      s.address = ((s.address << 8) | value) & 0xFFFFFF;
      if (--s.addressBytes != 0) return;
      s.address &= Bytes() - 1;  // the device ignores address bits above its size
      if (s.command == kEpcsPageProgram) {
        s.phase = kPhaseDataIn;
        s.pageAddress = s.address;
        s.pageBytes = 0;
        std::memset(s.page, 0xFF, sizeof s.page);
      } else {
        StartOutput();
      }
      return;
    case kPhaseDataIn:
      // More than a page wraps within it; the last 256 bytes sent are kept.
      s.page[(s.pageAddress + s.pageBytes) & (kEpcsPageSize - 1)] = value;
      if (s.pageBytes != UINT32_MAX) ++s.pageBytes;
      return;
    default: return;
  }
}

void EpcsFlash::StartOutput() {
  m_state.phase = kPhaseOutput;
  m_state.outBits = 8;  // the next falling edge fetches the first byte
}

void EpcsFlash::FallingEdge() {
  EpcsFlashState& s = m_state;
  if (s.phase != kPhaseOutput) return;
  if (s.outBits >= 8) {
    s.outByte = NextOutputByte();
    s.outBits = 0;
  }
  s.dataOut = (s.outByte >> (7 - s.outBits)) & 1;
  ++s.outBits;
}

uint8_t EpcsFlash::Status() {
  uint8_t status = uint8_t(m_state.errorBits & (kEpcsStatusEraseError | kEpcsStatusProgramError));
  if (Busy()) status |= kEpcsStatusWip;
  if (m_state.writeEnabled) status |= kEpcsStatusWel;
  return status;
}

uint8_t EpcsFlash::NextOutputByte() {
  EpcsFlashState& s = m_state;
  switch (s.command) {
    case kEpcsReadStatus: ++s.statusReads; return Status();
    case kEpcsReadBytes: {
      const uint8_t value = m_cells[s.address];
      s.address = (s.address + 1) & (Bytes() - 1);  // wraps at the end of the device
      return value;
    }
    case kEpcsReadSiliconId: return EpcsSiliconId(s.densityMbit);
    default: return 0xFF;
  }
}

}  // namespace nxsim

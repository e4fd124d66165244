/*
 * Simulates a JTAG chain of devices driven by bit-banged TCK, TMS and TDI levels, where a device
 * may carry an ISP-programmable array. Drive stores the pin levels and finishes any erase whose
 * time has passed. On a TCK rising edge it then clocks every device's TAP controller and shift
 * registers; on a falling edge it applies IR and DR updates and sets each device's TDO. Data
 * passes from TDI through the devices in table order, and Tdo reads the last one. The state is
 * built by JtagChainInit and JtagChainAddDevice and lives in shared memory, so every loop is
 * bounded by DeviceCount.
 */
#include "JtagChain.h"

#include <cstring>

namespace nxsim {
namespace {

constexpr uint32_t kBypassLength = 1;
constexpr uint32_t kIdcodeLength = 32;
constexpr uint32_t kIspDataLength = 32;

// Lengths of 32 or more give all ones, since 1u << 32 is undefined; a length of 8 gives 0xFF.
uint32_t IrMask(uint32_t length) { return length >= 32 ? 0xFFFFFFFFu : (1u << length) - 1; }

// An all-ones instruction register is BYPASS.
bool IsBypass(const JtagDeviceState& d) { return d.ir == IrMask(d.irLength); }

// ISP opcodes count only on a device with ISP and the ISP IR length, so the same bit pattern on
// another device selects nothing.
bool IspInstruction(const JtagDeviceState& d, uint32_t instruction) {
  return d.hasIsp && d.irLength == kJtagIspIrLength && d.ir == instruction;
}

// Capture stores this length in drLength, which then sets where DR shifting inserts TDI.
uint32_t DataLength(const JtagDeviceState& d) {
  if (IsBypass(d)) return kBypassLength;
  if (d.ir == d.idcodeOpcode) return kIdcodeLength;
  if (IspInstruction(d, kJtagIspAddress)) return kJtagIspAddressBits;
  if (IspInstruction(d, kJtagIspProgram) || IspInstruction(d, kJtagIspRead)) return kIspDataLength;
  return kBypassLength;  // any other instruction selects BYPASS
}

}  // namespace

uint32_t JtagNextState(uint32_t state, uint32_t tms) {
  // The IEEE 1149.1 controller: {successor with TMS 0, successor with TMS 1}.
  static constexpr uint32_t kNext[16][2] = {
      {kTapIdle, kTapReset},       {kTapIdle, kTapDrSelect},    {kTapDrCapture, kTapIrSelect},
      {kTapDrShift, kTapDrExit1},  {kTapDrShift, kTapDrExit1},  {kTapDrPause, kTapDrUpdate},
      {kTapDrPause, kTapDrExit2},  {kTapDrShift, kTapDrUpdate}, {kTapIdle, kTapDrSelect},
      {kTapIrCapture, kTapReset},  {kTapIrShift, kTapIrExit1},  {kTapIrShift, kTapIrExit1},
      {kTapIrPause, kTapIrUpdate}, {kTapIrPause, kTapIrExit2},  {kTapIrShift, kTapIrUpdate},
      {kTapIdle, kTapDrSelect},
  };
  // Masking the state keeps a corrupt value from indexing past the table.
  return kNext[state & 15][tms & 1];
}

// Zeroing leaves no devices, so Tdo reads the pull-up until one is added; TMS starts high.
void JtagChainInit(JtagChainState& state) {
  std::memset(&state, 0, sizeof state);
  state.eraseTimeNs = kJtagEraseTimeNs;
  state.tms = 1;
}

bool JtagChainAddDevice(JtagChainState& state, uint32_t irLength, uint32_t idcode, uint32_t idcodeOpcode, bool hasIsp) {
  // On rejection the table is left unchanged.
  if (state.deviceCount >= kJtagMaxDevices || irLength < 2 || irLength > kJtagMaxIrLength) return false;
  JtagDeviceState& d = state.devices[state.deviceCount++];
  std::memset(&d, 0, sizeof d);
  d.irLength = irLength;
  d.idcode = idcode;
  d.idcodeOpcode = idcodeOpcode & IrMask(irLength);
  d.hasIsp = hasIsp ? 1 : 0;
  // A new device is in Test-Logic-Reset with IDCODE selected and its array erased to all ones.
  d.tap = kTapReset;
  d.ir = d.idcodeOpcode;
  d.tdo = 1;
  std::memset(d.cells, 0xFF, sizeof d.cells);
  return true;
}

void JtagChainInitCard(JtagChainState& state) {
  JtagChainInit(state);
  // The return value is ignored because a freshly initialised chain always has room.
  JtagChainAddDevice(state, kJtagIspIrLength, kJtagCpldIdcode, kJtagCpldIdcodeOpcode, true);
}

uint32_t JtagChain::DeviceCount() const {
  // The state sits in shared memory: never index past the device table.
  return m_state.deviceCount < kJtagMaxDevices ? m_state.deviceCount : kJtagMaxDevices;
}

void JtagChain::Drive(uint32_t tck, uint32_t tms, uint32_t tdi, int64_t nowNs) {
  tck &= 1;
  tms &= 1;
  tdi &= 1;
  const uint32_t oldTck = m_state.tck;
  m_state.tck = tck;
  m_state.tms = tms;
  m_state.tdi = tdi;
  // Settling comes before the edges, so a finished erase is visible to a read captured on this
  // edge rather than being cut short in Idle.
  SettleErases(nowNs);
  if (!oldTck && tck) RisingEdge(tms, tdi, nowNs);
  if (oldTck && !tck) FallingEdge();
}

uint32_t JtagChain::Tdo() {
  if (m_state.tdoFault == kTdoStuckLow) return 0;
  if (m_state.tdoFault == kTdoStuckHigh) return 1;
  const uint32_t n = DeviceCount();
  if (n == 0) return 1;  // no device: the pull-up
  return m_state.devices[n - 1].tdo & 1;
}

void JtagChain::SettleErases(int64_t nowNs) {
  const uint32_t n = DeviceCount();
  for (uint32_t i = 0; i < n; ++i) {
    JtagDeviceState& d = m_state.devices[i];
    // An erase completes only on a Drive call made at least eraseTimeNs after it started.
    if (!d.erasing || nowNs - d.eraseStartNs < m_state.eraseTimeNs) continue;
    std::memset(d.cells, 0xFF, sizeof d.cells);
    d.erasing = 0;
    ++d.erases;
  }
}

void JtagChain::RisingEdge(uint32_t tms, uint32_t tdi, int64_t nowNs) {
  ++m_state.risingEdges;
  const uint32_t n = DeviceCount();
  // Every device samples its input as it stood before this edge: the previous device's
  // TDO changed on the last falling edge, not on this one.
  uint32_t in[kJtagMaxDevices];
  for (uint32_t i = 0; i < n; ++i) in[i] = i == 0 ? tdi : m_state.devices[i - 1].tdo;
  for (uint32_t i = 0; i < n; ++i) Clock(m_state.devices[i], tms, in[i], nowNs);
}

void JtagChain::Clock(JtagDeviceState& d, uint32_t tms, uint32_t tdi, int64_t nowNs) {
  switch (d.tap) {
    case kTapDrCapture: Capture(d); break;
    case kTapDrShift: {
      // Clamping keeps the shift within 64 bits if drLength is corrupt.
      const uint32_t length = d.drLength >= 1 && d.drLength <= 64 ? d.drLength : 1;
      // TDI enters at the top and bit 0 leaves first; with length 1 (BYPASS), drShift simply
      // becomes TDI, delaying data by one clock.
      d.drShift = (d.drShift >> 1) | (uint64_t(tdi) << (length - 1));
      break;
    }
    case kTapIrCapture:
      d.irShift = 0x1;  // the standard's fixed pattern: ...01
      break;
    case kTapIrShift: d.irShift = ((d.irShift >> 1) | (tdi << (d.irLength - 1))) & IrMask(d.irLength); break;
    case kTapIdle:
      // Leaving Idle during an erase aborts it, and the cells keep their old contents.
      if (tms && d.erasing) {
        d.erasing = 0;
        ++d.erasesCutShort;
      }
      break;
    default: break;
  }
  const uint32_t next = JtagNextState(d.tap, tms);
  if (next == kTapReset && d.tap != kTapReset) TestLogicReset(d);
  // An erase starts on entering Idle with the erase instruction loaded, and only with ISP enabled.
  if (next == kTapIdle && d.tap != kTapIdle && IspInstruction(d, kJtagIspErase)) {
    if (d.ispEnabled) {
      d.erasing = 1;
      d.eraseStartNs = nowNs;
    } else {
      ++d.ispRefused;
    }
  }
  d.tap = next;
}

void JtagChain::Capture(JtagDeviceState& d) {
  d.drLength = DataLength(d);
  // Clearing first makes every instruction without data capture 0.
  d.drShift = 0;
  if (IsBypass(d)) return;  // BYPASS captures 0
  if (d.ir == d.idcodeOpcode) {
    d.drShift = d.idcode;
  } else if (IspInstruction(d, kJtagIspAddress)) {
    d.drShift = d.address;
  } else if (IspInstruction(d, kJtagIspRead)) {
    // A refused read captures 0.
    if (d.ispEnabled && d.address < kJtagArrayWords) {
      d.drShift = d.cells[d.address];
      ++d.wordsRead;
    } else {
      ++d.ispRefused;
    }
  }
}

// TDO changes only here, so the next rising edge samples stable values; outside the shift states
// it reads 1.
void JtagChain::FallingEdge() {
  const uint32_t n = DeviceCount();
  for (uint32_t i = 0; i < n; ++i) {
    JtagDeviceState& d = m_state.devices[i];
    if (d.tap == kTapIrUpdate) UpdateInstruction(d);
    if (d.tap == kTapDrUpdate) UpdateData(d);
    if (d.tap == kTapDrShift) {
      d.tdo = static_cast<uint32_t>(d.drShift & 1);
    } else if (d.tap == kTapIrShift) {
      d.tdo = d.irShift & 1;
    } else {
      d.tdo = 1;
    }
  }
}

void JtagChain::UpdateInstruction(JtagDeviceState& d) {
  d.ir = d.irShift & IrMask(d.irLength);
  ++d.irUpdates;
  if (IspInstruction(d, kJtagIspEnable)) d.ispEnabled = 1;
  if (IspInstruction(d, kJtagIspDisable)) d.ispEnabled = 0;
}

void JtagChain::UpdateData(JtagDeviceState& d) {
  ++d.drUpdates;
  if (IspInstruction(d, kJtagIspAddress)) {
    d.address = static_cast<uint32_t>(d.drShift & ((1u << kJtagIspAddressBits) - 1));
  } else if (IspInstruction(d, kJtagIspProgram)) {
    if (!d.ispEnabled || d.address >= kJtagArrayWords) {
      ++d.ispRefused;
      return;
    }
    uint32_t value = static_cast<uint32_t>(d.drShift);
    // Stuck bits are forced to one, so they never clear: with stuckBits 0x4, programming 0 into an
    // erased word leaves 0x4.
    if (d.address == d.stuckWord) value |= d.stuckBits;
    d.cells[d.address] &= value;  // programming only clears bits
    ++d.wordsProgrammed;
    // The auto-increment lets consecutive program scans fill successive words.
    ++d.address;
  } else if (IspInstruction(d, kJtagIspRead)) {
    // Advancing after each read update makes the next capture read the following word.
    if (d.ispEnabled) ++d.address;
  }
}

// Unlike leaving Idle, this abort does not count as cut short, and the cells are untouched.
void JtagChain::TestLogicReset(JtagDeviceState& d) {
  ++d.resets;
  d.ir = d.idcodeOpcode;
  d.ispEnabled = 0;
  d.erasing = 0;
}

}  // namespace nxsim

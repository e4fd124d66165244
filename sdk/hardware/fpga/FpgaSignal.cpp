// Signal and timing controls of the FPGA: sync select, standard, phases, key delay,
// field interrupt, logic reset, video window, relays, channel switches, loopback,
// genlock, the card clock, the audio codec's L3 pins and the phase measurement.
#include "Fpga.h"

#include "nxplatform/clock.h"

namespace {
// Control-word bits.
constexpr UINT kB0Relay = 0;
constexpr UINT kB0FieldInterrupt = 1;
constexpr UINT kB0CaptureRun0 = 2;
constexpr UINT kB0KeyMode = 3;
constexpr UINT kB0SyncSelectA = 4;
constexpr UINT kB0Bit10 = 10;
constexpr UINT kB0Standard = 12;
constexpr UINT kB0Bit13 = 13;
constexpr UINT kB0LogicReset = 14;
constexpr UINT kB0ChannelSwitch0 = 17;
constexpr UINT kB0ChannelSwitch1 = 18;
constexpr UINT kB0Bit19 = 19;
constexpr UINT kB0WindowLoad = 20;
constexpr UINT kB0FieldAcknowledge = 21;
constexpr UINT kB0ClockLatch = 22;
constexpr UINT kB0Bit29 = 29;
constexpr UINT kB1Loopback = 4;
constexpr UINT kB1SyncSelectB = 12;
constexpr UINT kB1IicControl = 19;
constexpr UINT kB1Genlock = 23;
constexpr UINT kB1PhaseSourceLow = 24;
constexpr UINT kB1PhaseSourceHigh = 25;
constexpr UINT kL3AudioRelay = 7;
}  // namespace

// ---- CFpga --------------------------------------------------------------------------

BOOL CFpga::GetFieldNumber(ULONG* pulCount) {
  // The counter value goes straight into the caller's variable, and the method reports TRUE
  // whatever the read itself returns.
  ReadRegister(FpgaReg::kFieldCounter, pulCount);
  return TRUE;
}

BOOL CFpga::SelectSyncInternal() { return SetRegisterBit(B0(), kB0SyncSelectA, 0); }
BOOL CFpga::SelectSyncPath0() { return SetRegisterBit(B0(), kB0SyncSelectA, 1); }
// The base FPGA has only the B0 sync select bit, so only internal and path 0 change the hardware.
// Paths 1 to 3 report success without a write. CIoCardFpga overrides path 1 to use B1 bit 12 as
// well.
BOOL CFpga::SelectSyncPath1() { return TRUE; }
BOOL CFpga::SelectSyncPath2() { return TRUE; }
BOOL CFpga::SelectSyncPath3() { return TRUE; }
BOOL CFpga::SetVideoStandardPal() { return SetRegisterBit(B0(), kB0Standard, 0); }
BOOL CFpga::SetVideoStandardNtsc() { return SetRegisterBit(B0(), kB0Standard, 1); }

BOOL CFpga::GetVideoStandard(BOOL* pbPal) {
  UINT uiNtsc = 0;
  // A null pointer or a failed bit read gives FALSE and leaves *pbPal untouched. Otherwise a set
  // bit 12 means NTSC, so *pbPal is its inverse.
  if (!pbPal || !GetRegisterBit(B0(), kB0Standard, &uiNtsc)) return FALSE;
  *pbPal = uiNtsc ? FALSE : TRUE;
  return TRUE;
}

BOOL CFpga::SetLinePhase(ULONG ulValue) {
  WriteRegister(FpgaReg::kLinePhase, &ulValue);
  return TRUE;
}

BOOL CFpga::SetFieldPhase(ULONG ulValue) {
  WriteRegister(FpgaReg::kFieldPhase, &ulValue);
  return TRUE;
}

BOOL CFpga::SetKeyDelay(ULONG ulValue) {
  WriteRegister(FpgaReg::kKeyDelay, &ulValue);
  return TRUE;
}

BOOL CFpga::SetControl0Bit3() { return SetRegisterBit(B0(), kB0KeyMode, 1); }
BOOL CFpga::ClearControl0Bit3() { return SetRegisterBit(B0(), kB0KeyMode, 0); }

// B0 bit 2 is also channel 0's capture run bit: the pulse puts it back to what it was,
// so a running capture keeps running.
BOOL CFpga::PulseControl0Bit2() {
  UINT uiWasRunning = 0;
  // The state is sampled before the pulse, and a failed read returns before anything is pulsed.
  if (!GetRegisterBit(B0(), kB0CaptureRun0, &uiWasRunning)) return FALSE;
  if (!PulseBit(B0(), kB0CaptureRun0)) return FALSE;
  if (uiWasRunning) return SetRegisterBit(B0(), kB0CaptureRun0, 1);
  return TRUE;
}

BOOL CFpga::GetStatusBit0() {
  UINT bit = 0;
  // If the read fails, bit stays 0, so a failed read and a clear bit both give FALSE.
  GetRegisterBit(FpgaReg::kStatus, 0, &bit);
  return bit ? TRUE : FALSE;
}

// The second argument is the level written into the one-bit field at kB0FieldInterrupt; enable and
// disable differ only there.
BOOL CFpga::EnableFieldInterrupt() { return WriteRegisterField(B0(), 1, kB0FieldInterrupt, 1); }
BOOL CFpga::DisableFieldInterrupt() { return WriteRegisterField(B0(), 0, kB0FieldInterrupt, 1); }
// Acknowledging uses the separate bit 21 as a pulse, so the enable bit 1 keeps its level.
BOOL CFpga::ClearFieldInterrupt() { return PulseBit(B0(), kB0FieldAcknowledge); }
BOOL CFpga::SetControl0Bit13() { return SetRegisterBit(B0(), kB0Bit13, 1); }

BOOL CFpga::ResetLogic() {
  // If raising the reset bit fails, the method returns at once without sleeping or lowering it.
  // Otherwise reset is held for at least 1 ms.
  if (!SetRegisterBit(B0(), kB0LogicReset, 1)) return FALSE;
  nxplat::SleepMs(1);
  return SetRegisterBit(B0(), kB0LogicReset, 0);
}

BOOL CFpga::SetDefaultVideoWindow() {
  ULONG value = 0;
  // The window is written as 0, 0, 720, 288 whatever the standard bit says, so the same sizes are
  // used under NTSC.
  WriteRegister(FpgaReg::kWindowHStart, &value);
  value = 0;
  WriteRegister(FpgaReg::kWindowVStart, &value);
  value = 720;
  WriteRegister(FpgaReg::kWindowHLength, &value);
  value = 288;
  WriteRegister(FpgaReg::kWindowVLength, &value);
  // The load bit is raised and dropped only after all four window values are written, so the
  // strobe always follows a complete set.
  WriteRegisterField(B0(), 1, kB0WindowLoad, 1);
  WriteRegisterField(B0(), 0, kB0WindowLoad, 1);
  return TRUE;
}

// Only channel 0 has a video relay bit (B0 bit 0). Any other channel returns TRUE with no write.
BOOL CFpga::VideoRelayOn(UINT uiChannel) { return uiChannel == 0 ? SetRegisterBit(B0(), kB0Relay, 1) : TRUE; }

BOOL CFpga::VideoRelayOff(UINT uiChannel) { return uiChannel == 0 ? SetRegisterBit(B0(), kB0Relay, 0) : TRUE; }

BOOL CFpga::AudioRelayOn(UINT uiChannel) {
  // The audio relay lives in bit 7 of the L3 port register rather than in B0.
  return uiChannel == 0 ? SetRegisterBit(FpgaReg::kL3Port, kL3AudioRelay, 1) : TRUE;
}

BOOL CFpga::AudioRelayOff(UINT uiChannel) {
  return uiChannel == 0 ? SetRegisterBit(FpgaReg::kL3Port, kL3AudioRelay, 0) : TRUE;
}

BOOL CFpga::SetControl0Bit19() {
  SetRegisterBit(B0(), kB0Bit19, 1);
  return TRUE;
}

BOOL CFpga::ClearControl0Bit19() {
  SetRegisterBit(B0(), kB0Bit19, 0);
  return TRUE;
}

BOOL CFpga::SetTimingRegister28(ULONG ulValue) {
  WriteRegister(FpgaReg::kTiming, &ulValue);
  return TRUE;
}

BOOL CFpga::SetControl0Bit10() {
  SetRegisterBit(B0(), kB0Bit10, 1);
  return TRUE;
}

BOOL CFpga::ClearControl0Bit10() {
  SetRegisterBit(B0(), kB0Bit10, 0);
  return TRUE;
}

BOOL CFpga::SetControl0Bit29() {
  SetRegisterBit(B0(), kB0Bit29, 1);
  return TRUE;
}

BOOL CFpga::ClearControl0Bit29() {
  SetRegisterBit(B0(), kB0Bit29, 0);
  return TRUE;
}

// Channel 1 is on with B0 bit 18 set; every other channel value means channel 0, which
// is on with B0 bit 17 clear.
BOOL CFpga::EnableChannelSwitch(UINT uiChannel) {
  // The two switches have opposite polarity: channel 1 is enabled by setting bit 18, channel 0 by
  // clearing bit 17. So disabling channel 0 sets bit 17.
  if (uiChannel == 1) SetRegisterBit(B0(), kB0ChannelSwitch1, 1);
  else SetRegisterBit(B0(), kB0ChannelSwitch0, 0);
  return TRUE;
}

BOOL CFpga::DisableChannelSwitch(UINT uiChannel) {
  if (uiChannel == 1) SetRegisterBit(B0(), kB0ChannelSwitch1, 0);
  else SetRegisterBit(B0(), kB0ChannelSwitch0, 1);
  return TRUE;
}

BOOL CFpga::EnableVideoLoopback() {
  WriteRegisterField(B1(), 1, kB1Loopback, 1);
  return TRUE;
}

BOOL CFpga::DisableVideoLoopback() {
  WriteRegisterField(B1(), 0, kB1Loopback, 1);
  return TRUE;
}

// These path selectors accept any arguments, write nothing and always report success.
BOOL CFpga::SetVideoInputPath(UINT, UINT) { return TRUE; }
BOOL CFpga::SetAudioInputPath(UINT, UINT) { return TRUE; }
BOOL CFpga::SetVideoOutputPath(UINT, UINT) { return TRUE; }
BOOL CFpga::SetAudioOutputPath(UINT, UINT) { return TRUE; }
BOOL CFpga::SelectAudioInput(UINT) { return TRUE; }

// Values other than 0 and 1 are refused by the bit write and change nothing.
BOOL CFpga::SetGenlockEnable(UINT uiValue) {
  // The genlock bit sits in B1, the word whose offset GetControlRegisterOffsets swaps on the older
  // card.
  SetRegisterBit(B1(), kB1Genlock, uiValue);
  return TRUE;
}

BOOL CFpga::SetControl1Bit19() {
  SetRegisterBit(B1(), kB1IicControl, 1);
  return TRUE;
}

BOOL CFpga::ClearControl1Bit19() {
  SetRegisterBit(B1(), kB1IicControl, 0);
  return TRUE;
}

BOOL CFpga::GetLinePhase(ULONG* pulValue) {
  ReadRegister(FpgaReg::kLinePhase, pulValue);
  return TRUE;
}

BOOL CFpga::GetStatusRegister(ULONG* pulValue) {
  ReadRegister(FpgaReg::kStatus, pulValue);
  return TRUE;
}

// ---- CIoCardFpga --------------------------------------------------------------------

CIoCardFpga::CIoCardFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars) : CFpga(pPciBridge, pGlobalVars) {
  m_ulL3Shadow = 0;
}

// The older card (vendor 0x6A3C, device 0x2600) has B0 and B1 the other way round.
BOOL CIoCardFpga::GetControlRegisterOffsets(UINT uiVendorId, UINT uiDeviceId, UINT* puiOffset0, UINT* puiOffset1,
                                            UINT* puiOffset2, UINT* puiOffset3) {
  // Offsets 2 and 3 are fixed at 0x200 and 0x300 on both cards; only the first two control words
  // swap.
  const bool older = uiVendorId == 0x6A3C && uiDeviceId == 0x2600;
  *puiOffset0 = older ? 0x90 : 0x10;
  *puiOffset1 = older ? 0x10 : 0x90;
  *puiOffset2 = 0x200;
  *puiOffset3 = 0x300;
  return TRUE;
}

BOOL CIoCardFpga::SelectSyncInternal() {
  // The two bits together select the source: internal is A=0 B=0, path 0 is A=1 B=0, and path 1 is
  // A=1 B=1. Paths 2 and 3 keep the base class's no-op.
  SetRegisterBit(B0(), kB0SyncSelectA, 0);
  SetRegisterBit(B1(), kB1SyncSelectB, 0);
  return TRUE;
}

BOOL CIoCardFpga::SelectSyncPath0() {
  SetRegisterBit(B0(), kB0SyncSelectA, 1);
  SetRegisterBit(B1(), kB1SyncSelectB, 0);
  return TRUE;
}

BOOL CIoCardFpga::SelectSyncPath1() {
  SetRegisterBit(B0(), kB0SyncSelectA, 1);
  SetRegisterBit(B1(), kB1SyncSelectB, 1);
  return TRUE;
}

BOOL CIoCardFpga::LatchCardClock() {
  // The sequence runs low, high, low, so a rising edge happens even if the bit was left high, and
  // the bit ends low for the next latch.
  SetRegisterBit(B0(), kB0ClockLatch, 0);
  SetRegisterBit(B0(), kB0ClockLatch, 1);
  SetRegisterBit(B0(), kB0ClockLatch, 0);
  return TRUE;
}

// The FPGA mutex is held from the latch pulse to the last read (the nested bit writes
// take it again, which the owner may): another latch between them would replace the
// words under the reader.
BOOL CIoCardFpga::LatchCardTime32(ULONG* pulTime) {
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  LatchCardClock();
  ReadRegister(FpgaReg::kCardClockLow, pulTime);
  return TRUE;
}

BOOL CIoCardFpga::LatchCardTime64(uint64_t* pullTime) {
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  LatchCardClock();
  ULONG low = 0, high = 0;
  // Both halves are read after one latch, so they belong to the same instant.
  ReadRegister(FpgaReg::kCardClockLow, &low);
  ReadRegister(FpgaReg::kCardClockHigh, &high);
  *pullTime = uint64_t(low) + (uint64_t(high) << 32);
  return TRUE;
}

BOOL CIoCardFpga::GetRegisterF4(ULONG* pulValue) {
  ReadRegister(FpgaReg::kRegisterF4, pulValue);
  return TRUE;
}

BOOL CIoCardFpga::GetStatus(ULONG* pulValue) {
  ReadRegister(FpgaReg::kStatus, pulValue);
  return TRUE;
}

BOOL CIoCardFpga::GetTsStatus(ULONG* pulValue) {
  ReadRegister(FpgaReg::kInputStatus, pulValue);
  return TRUE;
}

BOOL CIoCardFpga::SetL3Pin(UINT uiBit, BOOL bLevel) {
  // Pins are set in the shadow, not by read-modify-write, and the whole shadow is then written
  // out. The other pins therefore keep their shadowed levels. uiBit must be below the width of
  // ULONG, since a larger shift is undefined.
  if (bLevel) m_ulL3Shadow |= ULONG(1) << uiBit;
  else m_ulL3Shadow &= ~(ULONG(1) << uiBit);
  // The copy goes to a local before the write, so the register write cannot change m_ulL3Shadow
  // through its pointer.
  ULONG value = m_ulL3Shadow;
  WriteRegister(FpgaReg::kL3Port, &value);
  return TRUE;
}

// Each High/Low pair toggles one shadow bit, 0 to 3, through SetL3Pin. Callers sequence these
// calls to drive the pins.
BOOL CIoCardFpga::L3ModeHigh() { return SetL3Pin(0, TRUE); }
BOOL CIoCardFpga::L3ModeLow() { return SetL3Pin(0, FALSE); }
BOOL CIoCardFpga::L3ClockHigh() { return SetL3Pin(1, TRUE); }
BOOL CIoCardFpga::L3ClockLow() { return SetL3Pin(1, FALSE); }
BOOL CIoCardFpga::L3DataHigh() { return SetL3Pin(2, TRUE); }
BOOL CIoCardFpga::L3DataLow() { return SetL3Pin(2, FALSE); }
BOOL CIoCardFpga::L3Pin3High() { return SetL3Pin(3, TRUE); }
BOOL CIoCardFpga::L3Pin3Low() { return SetL3Pin(3, FALSE); }

BOOL CIoCardFpga::L3Settle() {
  // The shadow is replaced by what the port reads back. Later pin writes then start from the
  // hardware state, including bit 7 as set by AudioRelayOn/Off, which writes the register without
  // touching the shadow.
  ReadRegister(FpgaReg::kL3Port, &m_ulL3Shadow);
  return TRUE;
}

void CIoCardFpga::GetPhaseMeasurement(UINT* puiRef2Lock, UINT* puiLock2Ref) {
  ULONG word = 0;
  ReadRegister(FpgaReg::kPhaseMeasurement, &word);
  *puiRef2Lock = word >> 16;
  *puiLock2Ref = word & 0xFFFF;
}

// Source 0 -> 01, 1 -> 00, 2 -> 10, anything else -> 11 in B1 bits 25-24; bit 25 first.
BOOL CIoCardFpga::SelectPhaseSource(UINT uiSource) {
  // Both bits start at 1, so any source outside 0 to 2 falls through to 11.
  UINT high = 1, low = 1;
  switch (uiSource) {
    case 0:
      high = 0;
      low = 1;
      break;
    case 1:
      high = 0;
      low = 0;
      break;
    case 2:
      high = 1;
      low = 0;
      break;
    default: break;
  }
  // Because bit 25 is written first, a switch from source 0 (01) to source 2 (10) passes briefly
  // through 11. The result reflects only the bit 24 write.
  SetRegisterBit(B1(), kB1PhaseSourceHigh, high);
  return SetRegisterBit(B1(), kB1PhaseSourceLow, low);
}

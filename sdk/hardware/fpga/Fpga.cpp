// FPGA register primitives: single words through the BAR 3 window or the bridge,
// read-modify-write under the card's FPGA mutex, 64-bit pairs, bit polls, the I2C
// port, the mailbox and the register-bus self-test.
#include "Fpga.h"

#include <thread>

#include "GlobalVars.h"
#include "LogFile.h"
#include "PciBridge.h"
#include "nxplatform/clock.h"
#include "nxplatform/device_io.h"

namespace {

// BAR index used for the bridge's BAR-space requests, which carry every access while no register
// window is mapped.
constexpr UINT kFpgaBar = 3;

// I2C port bits of register 0x60.
constexpr ULONG kIicSdaLevel = 1u << 0;
// Set by IicSetSdaInput to let go of SDA so its level shows in bit 4; IicSetSda clears it before
// driving a level.
constexpr ULONG kIicSdaRelease = 1u << 1;
constexpr ULONG kIicScl = 1u << 2;
// IicLatch raises and then lowers this bit to latch the pin bits; bit 5 then reports the strobe
// done.
constexpr ULONG kIicStrobe = 1u << 3;
constexpr UINT kIicSdaInputBit = 4;
constexpr UINT kIicStrobeDoneBit = 5;
// Polled back to 0 after each byte-engine command.
constexpr UINT kIicBusyBit = 9;
// Must read 0 before the engine is given a byte, and again after the last byte of a write.
constexpr UINT kIicAckFlagBit = 15;
// A count of readings with a yield between them, not a time, so how long the bound lasts depends
// on the processor.
constexpr UINT kIicEngineTries = 1000;

// The processor is handed on between readings; a poll never sleeps a fixed time.
void YieldProcessor() { std::this_thread::yield(); }

// Mask of the low uiWidth bits: width 4 gives 0xF, width 0 gives 0, and 32 or more gives all ones
// without shifting a 32-bit one by 32.
ULONG FieldMask(UINT uiWidth) {
  if (uiWidth == 0) return 0;
  if (uiWidth >= 32) return 0xFFFFFFFFu;
  return (ULONG(1) << uiWidth) - 1;
}

}  // namespace

// Waits without a time bound on the card's FPGA mutex handle, taken from the global variables.
CFpga::CFpgaLock::CFpgaLock(CFpga* pFpga) : m_hMutex(pFpga->m_pFpgaLock), m_bHeld(false) {
  const nxplat::WaitResult r = nxplat::WaitOn(m_hMutex, nxplat::kInfinite);
  // An abandoned mutex is ours now; the registers it guarded are whole words.
  m_bHeld = r == nxplat::WaitResult::Signalled || r == nxplat::WaitResult::Abandoned;
  // The guard stays not held, so every locked sequence returns FALSE before it reads or writes a
  // register.
  if (!m_bHeld) g_LogFile.Write("CFpga FpgaMutex wait failed");
}

CFpga::CFpgaLock::~CFpgaLock() {
  // Releases only a mutex the wait actually took.
  if (m_bHeld) nxplat::ReleaseNamedMutex(m_hMutex);
}

CFpga::CFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars) : m_pGlobalVars(pGlobalVars), m_pPciBridge(pPciBridge) {
  // The mutex handle is taken only when global variables are given.
  if (m_pGlobalVars) m_pFpgaLock = m_pGlobalVars->GetFpgaMutex();
  m_uiCtrlOffset[0] = 0x10;
  m_uiCtrlOffset[1] = 0x90;
  m_uiCtrlOffset[2] = 0x200;
  m_uiCtrlOffset[3] = 0x300;
  m_bOffline = FALSE;
  m_pulMappedRegisters = nullptr;
}

CFpga::~CFpga() = default;

// The vendor and device ids play no part; the four fixed default offsets come back, not those
// stored by SetControlRegisterOffsets.
BOOL CFpga::GetControlRegisterOffsets(UINT, UINT, UINT* puiOffset0, UINT* puiOffset1, UINT* puiOffset2,
                                      UINT* puiOffset3) {
  *puiOffset0 = 0x10;
  *puiOffset1 = 0x90;
  *puiOffset2 = 0x200;
  *puiOffset3 = 0x300;
  return TRUE;
}

// Stored without checks; B0 to B3 hand these out to every later control-word access.
BOOL CFpga::SetControlRegisterOffsets(UINT uiOffset0, UINT uiOffset1, UINT uiOffset2, UINT uiOffset3) {
  m_uiCtrlOffset[0] = uiOffset0;
  m_uiCtrlOffset[1] = uiOffset1;
  m_uiCtrlOffset[2] = uiOffset2;
  m_uiCtrlOffset[3] = uiOffset3;
  return TRUE;
}

// These four do nothing and report success.
BOOL CFpga::Reserved2() { return TRUE; }
BOOL CFpga::Reserved3() { return TRUE; }
BOOL CFpga::Reserved203() { return TRUE; }
BOOL CFpga::Reserved223(UINT, UINT, UINT) { return TRUE; }

BOOL CFpga::GetFpgaVersion(UINT* puiVersion) {
  // TRUE whatever the read gives; a bus read that delivers nothing leaves *puiVersion as the
  // caller had it.
  ReadRegister(FpgaReg::kFpgaVersion, puiVersion);
  return TRUE;
}

BOOL CFpga::GetCardType(UINT* puiType) {
  // As GetFpgaVersion: TRUE even when the word could not be read.
  ReadRegister(FpgaReg::kCardType, puiType);
  return TRUE;
}

// ---- single words -------------------------------------------------------------------

BOOL CFpga::IsRegisterOffsetValid(UINT uiOffset) const {
  // The mapping's own size when a window is mapped, otherwise the 0x1000-byte register block.
  const uint64_t size = m_pulMappedRegisters ? m_pulMappedRegisters->Size() : FpgaReg::kWindowBytes;
  // With size 0x1000, offset 0xFFC passes, 0xFFE fails the alignment test and 0x1000 fails 0x1000
  // <= 0xFFC; the size >= 4 test keeps size - 4 from wrapping.
  return (uiOffset & 3u) == 0 && size >= 4 && uint64_t(uiOffset) <= size - 4;
}

BOOL CFpga::ReadRegister(UINT uiOffset, ULONG* pulValue) {
  if (!pulValue) return FALSE;
  if (!IsRegisterOffsetValid(uiOffset)) {
    g_LogFile.Write("CFpga::ReadRegister offset err:0x%x", uiOffset);
    return FALSE;
  }
  // Without hardware, reads give 0 and writes are dropped, and both report success.
  if (m_bOffline) {
    *pulValue = 0;
    return TRUE;
  }
  // A failed bus read leaves the caller's word as it was; callers that must notice
  // preset it.
  if (m_pulMappedRegisters) {
    uint32_t value = 0;
    if (m_pulMappedRegisters->Read32(uiOffset, &value)) *pulValue = value;
  } else if (m_pPciBridge) {
    // The bridge request starts from the caller's word, so a failed request leaves it unchanged as
    // well.
    UINT value = *pulValue;
    if (m_pPciBridge->ReadBarSpace(kFpgaBar, uiOffset, &value)) *pulValue = value;
  }
  return TRUE;
}

BOOL CFpga::WriteRegister(UINT uiOffset, ULONG* pulValue) {
  if (!pulValue) return FALSE;
  if (!IsRegisterOffsetValid(uiOffset)) {
    g_LogFile.Write("CFpga::WriteRegister offset err:0x%x", uiOffset);
    return FALSE;
  }
  if (m_bOffline) return TRUE;
  if (m_pulMappedRegisters) {
    m_pulMappedRegisters->Write32(uiOffset, *pulValue);
  } else if (m_pPciBridge) {
    UINT value = *pulValue;
    m_pPciBridge->WriteBarSpace(kFpgaBar, uiOffset, &value);
  }
  return TRUE;
}

// ---- locked sequences ---------------------------------------------------------------

BOOL CFpga::ReadRegister64(UINT uiLowOffset, UINT uiHighOffset, uint64_t* pullValue) {
  // The mutex keeps other locked sequences from coming between the two reads, but a carry of the
  // counter between them can still split the pair; ReadRegister64Stable handles that case.
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  ULONG low = 0, high = 0;
  if (!ReadRegister(uiLowOffset, &low) || !ReadRegister(uiHighOffset, &high)) return FALSE;
  *pullValue = uint64_t(low) + (uint64_t(high) << 32);
  return TRUE;
}

BOOL CFpga::ReadRegister64Stable(UINT uiLowOffset, UINT uiHighOffset, uint64_t* pullValue) {
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  // Two readings in a row that agree cannot straddle a carry from the low word. A
  // pair that never settles is a fault of the card, not a reason to hold the mutex
  // for ever.
  for (uint32_t attempt = 0; attempt < kStableReadTries; ++attempt) {
    ULONG low1 = 0, high1 = 0, low2 = 0, high2 = 0;
    if (!ReadRegister(uiLowOffset, &low1) || !ReadRegister(uiHighOffset, &high1) || !ReadRegister(uiLowOffset, &low2) ||
        !ReadRegister(uiHighOffset, &high2))
      return FALSE;
    // Example: low 0xFFFFFFFF high 5, then low 0x00000002 high 6 disagree and the pair is read
    // again; the next two readings that agree give the result.
    if (low1 == low2 && high1 == high2) {
      *pullValue = uint64_t(low1) + (uint64_t(high1) << 32);
      return TRUE;
    }
  }
  // After kStableReadTries (1000) rounds that never agree.
  g_LogFile.Write("CFpga::ReadRegister64Stable 0x%x/0x%x never settled", uiLowOffset, uiHighOffset);
  return FALSE;
}

BOOL CFpga::WriteRegisterPair(UINT uiOffset1, UINT uiOffset2, ULONG ulValue1, ULONG ulValue2) {
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  // The second word is not written when the first is refused.
  if (!WriteRegister(uiOffset1, &ulValue1)) return FALSE;
  return WriteRegister(uiOffset2, &ulValue2);
}

BOOL CFpga::WriteRegisterField(UINT uiOffset, ULONG ulValue, UINT uiShift, UINT uiWidth) {
  // Checked before the lock is taken, so a bad shift costs no wait.
  if (uiShift > 31) return FALSE;
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  ULONG word = 0;
  if (!ReadRegister(uiOffset, &word)) return FALSE;
  const ULONG mask = FieldMask(uiWidth);
  // Example: word 0x12345678, value 0xA, shift 4, width 4: mask 0xF clears bits 4-7 to give
  // 0x12345608, and OR 0xA0 gives 0x123456A8; value bits beyond the width are dropped.
  word = (word & ~(mask << uiShift)) | ((ulValue & mask) << uiShift);
  return WriteRegister(uiOffset, &word);
}

BOOL CFpga::SetRegisterBit(UINT uiOffset, UINT uiBit, UINT uiValue) {
  if (uiBit > 31) return FALSE;
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  ULONG word = 0;
  if (!ReadRegister(uiOffset, &word)) return FALSE;
  if (uiValue == 0) word &= ~(ULONG(1) << uiBit);
  else if (uiValue == 1) word |= ULONG(1) << uiBit;
  else return FALSE;
  return WriteRegister(uiOffset, &word);
}

BOOL CFpga::GetRegisterBit(UINT uiOffset, UINT uiBit, UINT* puiValue) {
  if (uiBit > 31) return FALSE;
  // One read and no lock; the word is preset to 0, so a bus read that delivers nothing reads every
  // bit as 0.
  ULONG word = 0;
  if (!ReadRegister(uiOffset, &word)) return FALSE;
  *puiValue = (word >> uiBit) & 1u;
  return TRUE;
}

BOOL CFpga::OrRegister(UINT uiOffset, ULONG ulMask) {
  CFpgaLock lock(this);
  if (!lock.Held()) return FALSE;
  ULONG word = 0;
  if (!ReadRegister(uiOffset, &word)) return FALSE;
  word |= ulMask;
  return WriteRegister(uiOffset, &word);
}

BOOL CFpga::WaitRegisterBit(UINT uiOffset, UINT uiBit, UINT uiValue, UINT uiTries) {
  // uiTries of 0 returns FALSE without a reading; the yield comes only between readings, and a
  // refused offset or bit ends the wait at once.
  for (UINT i = 0; i < uiTries; ++i) {
    if (i) YieldProcessor();
    UINT bit = 0;
    if (!GetRegisterBit(uiOffset, uiBit, &bit)) return FALSE;
    if (bit == uiValue) return TRUE;
  }
  return FALSE;
}

BOOL CFpga::PulseBit(UINT uiOffset, UINT uiBit) {
  // Each step takes and releases the mutex by itself, so unless the caller holds the recursive
  // mutex, another locked write can come between the three writes.
  if (!SetRegisterBit(uiOffset, uiBit, 0)) return FALSE;
  if (!SetRegisterBit(uiOffset, uiBit, 1)) return FALSE;
  return SetRegisterBit(uiOffset, uiBit, 0);
}

// ---- I2C port: pins -----------------------------------------------------------------

BOOL CFpga::WaitStrobeDone() {
  const uint64_t start = nxplat::NowMs();
  for (;;) {
    ULONG word = 0;
    // The result is not checked; a read that delivers nothing leaves the word 0, which counts as
    // not done.
    ReadRegister(FpgaReg::kIicPort, &word);
    if (word & (ULONG(1) << kIicStrobeDoneBit)) return TRUE;
    // The bit is tested before the time, so a strobe seen at the last reading still succeeds
    // within the 100 ms bound.
    if (nxplat::NowMs() - start >= kStrobeTimeoutMs) {
      g_LogFile.Write("CFpga::IicLatch strobe not done");
      return FALSE;
    }
    YieldProcessor();
  }
}

BOOL CFpga::IicLatch() {
  if (m_bOffline) return TRUE;
  ULONG word = 0;
  ReadRegister(FpgaReg::kIicPort, &word);
  // The strobe goes up and down on the word as read, so the pin bits written before the latch stay
  // as they are.
  ULONG strobe = word | kIicStrobe;
  WriteRegister(FpgaReg::kIicPort, &strobe);
  strobe = word & ~kIicStrobe;
  WriteRegister(FpgaReg::kIicPort, &strobe);
  return WaitStrobeDone();
}

BOOL CFpga::IicSetSdaInput(BOOL bRelease) {
  // The pin operations read and write register 0x60 without taking the FPGA mutex.
  ULONG word = 0;
  ReadRegister(FpgaReg::kIicPort, &word);
  word = bRelease ? (word | kIicSdaRelease) : (word & ~kIicSdaRelease);
  WriteRegister(FpgaReg::kIicPort, &word);
  return IicLatch();
}

BOOL CFpga::IicSetSda(BOOL bLevel) {
  // SDA is taken out of release and latched first, then the level is set and latched; both steps
  // run, and the result is FALSE if either latch failed.
  BOOL ok = IicSetSdaInput(FALSE);
  ULONG word = 0;
  ReadRegister(FpgaReg::kIicPort, &word);
  word = bLevel ? (word | kIicSdaLevel) : (word & ~kIicSdaLevel);
  WriteRegister(FpgaReg::kIicPort, &word);
  return IicLatch() && ok;
}

BOOL CFpga::IicGetSda(UINT* puiLevel) {
  BOOL ok = IicSetSdaInput(TRUE);
  ULONG word = 0;
  // Bit 4 is read after SDA was released and latched, before the closing latch.
  ReadRegister(FpgaReg::kIicPort, &word);
  *puiLevel = (word >> kIicSdaInputBit) & 1u;
  return IicLatch() && ok;
}

BOOL CFpga::IicSetScl(BOOL bLevel) {
  ULONG word = 0;
  ReadRegister(FpgaReg::kIicPort, &word);
  word = bLevel ? (word | kIicScl) : (word & ~kIicScl);
  WriteRegister(FpgaReg::kIicPort, &word);
  return IicLatch();
}

// ---- I2C port: byte engine ----------------------------------------------------------

BOOL CFpga::IicEngineStart(uint8_t ucAddress, UINT uiRead) {
  // For address 0xA0 a read gives 0xA000 | 0x100 | 0x91 = 0xA191 and a write gives 0xA091; a
  // uiRead other than 0 or 1 is refused before any access.
  ULONG word = ULONG(ucAddress) << 8;
  if (uiRead == 1) word |= 0x100;
  else if (uiRead == 0) word &= ~ULONG(0x100);
  else return FALSE;
  word |= 0x91;
  WriteRegister(FpgaReg::kIicPort, &word);
  return WaitRegisterBit(FpgaReg::kIicPort, kIicBusyBit, 0, kIicEngineTries);
}

BOOL CFpga::IicEngineWriteByte(uint8_t, uint8_t ucData) {
  if (!WaitRegisterBit(FpgaReg::kIicPort, kIicAckFlagBit, 0, kIicEngineTries)) return FALSE;
  // The data byte goes into bits 8-15; the address argument is ignored.
  ULONG word = (ULONG(ucData) << 8) + 0x11;
  WriteRegister(FpgaReg::kIicPort, &word);
  return WaitRegisterBit(FpgaReg::kIicPort, kIicBusyBit, 0, kIicEngineTries);
}

BOOL CFpga::IicEngineWriteLastByte(uint8_t, uint8_t* pucData) {
  if (!WaitRegisterBit(FpgaReg::kIicPort, kIicAckFlagBit, 0, kIicEngineTries)) return FALSE;
  ULONG word = (ULONG(*pucData) << 8) | 0x51;
  WriteRegister(FpgaReg::kIicPort, &word);
  if (!WaitRegisterBit(FpgaReg::kIicPort, kIicBusyBit, 0, kIicEngineTries)) return FALSE;
  // After the last byte the acknowledge flag must clear once more before the transaction counts as
  // done.
  return WaitRegisterBit(FpgaReg::kIicPort, kIicAckFlagBit, 0, kIicEngineTries);
}

BOOL CFpga::IicEngineReadLastByte(uint8_t) {
  ULONG word = 0x69;
  WriteRegister(FpgaReg::kIicPort, &word);
  return WaitRegisterBit(FpgaReg::kIicPort, kIicBusyBit, 0, kIicEngineTries);
}

BOOL CFpga::IicEngineGetData(uint8_t* pucData) {
  ULONG word = 0;
  ReadRegister(FpgaReg::kIicPort, &word);
  *pucData = uint8_t((word >> 16) & 0xFF);
  return TRUE;
}

// ---- mailbox ------------------------------------------------------------------------

BOOL CFpga::WaitMailboxDone() {
  const uint64_t start = nxplat::NowMs();
  for (;;) {
    ULONG done = 0;
    ReadRegister(FpgaReg::kMailboxDone, &done);
    // Any nonzero done word counts, within kMailboxTimeoutMs (100 ms).
    if (done) return TRUE;
    if (nxplat::NowMs() - start >= kMailboxTimeoutMs) {
      g_LogFile.Write("CFpga mailbox command not done");
      return FALSE;
    }
    YieldProcessor();
  }
}

BOOL CFpga::MailboxReadByte(UINT uiAddress, UINT* puiValue) {
  ULONG word = uiAddress;
  WriteRegister(FpgaReg::kMailboxAddress, &word);
  word = 2;
  WriteRegister(FpgaReg::kMailboxCommand, &word);
  // On a timeout *puiValue is left untouched and the data word is not read.
  if (!WaitMailboxDone()) return FALSE;
  word = 0;
  ReadRegister(FpgaReg::kMailboxData, &word);
  *puiValue = word & 0xFF;
  return TRUE;
}

BOOL CFpga::MailboxWriteByte(UINT uiAddress, UINT* puiValue) {
  ULONG word = uiAddress;
  WriteRegister(FpgaReg::kMailboxAddress, &word);
  word = *puiValue;
  WriteRegister(FpgaReg::kMailboxData, &word);
  word = 1;
  // The command is written last, after the address and the data it uses.
  WriteRegister(FpgaReg::kMailboxCommand, &word);
  return WaitMailboxDone();
}

// ---- self-test ----------------------------------------------------------------------

BOOL CFpga::TestRegisterAccess() {
  // The two patterns are bit-for-bit complements, so each pass drives every bit of the scratch
  // word both ways; offline, reads give 0 and the test fails at the first compare.
  constexpr ULONG kPatternA = 0x55AA55AA;
  constexpr ULONG kPatternB = 0xAA55AA55;
  for (int pass = 0; pass < 10000; ++pass) {
    // Each read-back word is preset to the other pattern, so a read that delivers
    // nothing fails the test.
    ULONG value = kPatternA;
    WriteRegister(FpgaReg::kScratch, &value);
    value = kPatternB;
    ReadRegister(FpgaReg::kScratch, &value);
    if (value != kPatternA) return FALSE;
    value = kPatternB;
    WriteRegister(FpgaReg::kScratch, &value);
    value = kPatternA;
    ReadRegister(FpgaReg::kScratch, &value);
    if (value != kPatternB) return FALSE;
  }
  return TRUE;
}

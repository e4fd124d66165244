/*
 * Provides two I2C masters on the FPGA and a router that picks one under a cross-process bus lock.
 * CFpgaIicMaster clocks each bit through FPGA SDA and SCL calls and runs a whole transfer between
 * one START and one STOP, while CFpgaIicMasterPro hands bytes to an FPGA byte engine and makes one
 * transaction per register byte. Both fill a failed bus read's buffer with 0xFF, both update a
 * caller's shadow array only for bytes the chip took, and both build bit-field writes on
 * ReplaceBits. CIicMasterPro owns one of each, holds two named mutexes around each forwarded
 * transfer and forwards by m_bUsePro; CNx4400ioIicMaster sets that flag to the byte engine before
 * each call.
 */
#include "IicMaster.h"

#include <cstring>

#include "Fpga.h"
#include "GlobalVars.h"
#include "LogFile.h"
#include "nxplatform/kernel_objects.h"

namespace {

constexpr UINT kEngineAckFlagBit = 15;  // reads 1 while the last address or byte was not acknowledged

// Failed reads leave 0xFF in every requested byte, so a caller that ignores the result never sees
// a mix of fresh and stale data.
void FailRead(uint8_t* pucData, uint8_t ucCount) {
  if (pucData) std::memset(pucData, 0xFF, ucCount);
}

// A null handle, or a wait that neither succeeds nor is abandoned, counts as not taken; the wait
// itself has no time-out.
bool TakeMutex(nxplat::Handle hMutex, const char* pszName) {
  if (!hMutex) return false;
  const nxplat::WaitResult r = nxplat::WaitOn(hMutex, nxplat::kInfinite);
  if (r == nxplat::WaitResult::Abandoned) {
    // Its owner died in the middle of a transfer; every transfer starts with START, so
    // the bus needs nothing more than a note.
    g_LogFile.Write("CIicMasterPro: %s was abandoned by its owner", pszName);
    return true;
  }
  return r == nxplat::WaitResult::Signalled;
}

}  // namespace

// Example: byte 0xA5, value 3, shift 2, width 2 gives mask 0x03 and field 0x0C, so 0xA5 becomes
// 0xA1 and then 0xAD. A shift of 8 or more and a width of 0 leave the byte as it is, widths of 8
// or more use the whole value, and field bits shifted past bit 7 are dropped: shift 6, width 4
// changes only bits 6 and 7.
uint8_t CIicMaster::ReplaceBits(uint8_t ucByte, uint8_t ucValue, uint8_t ucShift, uint8_t ucWidth) {
  if (ucShift >= 8) return ucByte;
  const uint32_t mask = ucWidth == 0 ? 0u : ucWidth >= 8 ? 0xFFu : (1u << ucWidth) - 1u;
  const uint32_t field = (mask << ucShift) & 0xFFu;
  return uint8_t((ucByte & ~field) | (((ucValue & mask) << ucShift) & 0xFFu));
}

// ---- Bit-banged master ------------------------------------------------------------------

BOOL CFpgaIicMaster::SetSda(BOOL bLevel) { return m_pFpga->IicSetSda(bLevel); }
BOOL CFpgaIicMaster::GetSda(UINT* puiLevel) { return puiLevel ? m_pFpga->IicGetSda(puiLevel) : FALSE; }
BOOL CFpgaIicMaster::SetSdaDirection(BOOL bRelease) { return m_pFpga->IicSetSdaInput(bRelease); }
BOOL CFpgaIicMaster::SetScl(BOOL bLevel) { return m_pFpga->IicSetScl(bLevel); }

// SDA falls while SCL is high, which is the START; the same sequence serves as the repeated START
// in Read.
BOOL CFpgaIicMaster::StartCondition() { return SetSda(1) && SetScl(1) && SetSda(0) && SetScl(0); }

BOOL CFpgaIicMaster::StopCondition() { return SetSda(0) && SetScl(1) && SetSda(1); }

// Bits go out from bit 7 down, each set while SCL is low and taken on the high pulse. SDA is then
// released and sampled on a ninth clock: 0 means acknowledged, and a 1 returns FALSE even though
// every pin step succeeded.
BOOL CFpgaIicMaster::SendByte(uint8_t ucByte) {
  if (!SetScl(0)) return FALSE;
  for (int bit = 7; bit >= 0; --bit) {
    if (!SetSda((ucByte >> bit) & 1) || !SetScl(1) || !SetScl(0)) return FALSE;
  }
  UINT uiLevel = 1;
  if (!SetSdaDirection(1) || !SetScl(1) || !GetSda(&uiLevel) || !SetScl(0)) return FALSE;
  return uiLevel == 0;
}

// Releases SDA and samples eight bits, the first received ending in bit 7, then sets SDA for the
// acknowledge bit: 0 to ask for more, 1 (bNack) after the last byte. The byte is stored before
// that acknowledge, and a null pucByte discards it.
BOOL CFpgaIicMaster::ReceiveByte(uint8_t* pucByte, BOOL bNack) {
  uint8_t ucByte = 0;
  if (!SetScl(0) || !SetSdaDirection(1)) return FALSE;
  for (int bit = 0; bit < 8; ++bit) {
    UINT uiLevel = 1;
    if (!SetScl(1) || !GetSda(&uiLevel) || !SetScl(0)) return FALSE;
    ucByte = uint8_t((ucByte << 1) | (uiLevel & 1));
  }
  if (pucByte) *pucByte = ucByte;
  return SetSda(bNack ? 1 : 0) && SetScl(1) && SetScl(0);
}

// Clears bit 0 of the address for the write direction, so 0x41 and 0x40 address the same chip. The
// loop stops at the first unacknowledged byte, but the STOP is sent even then, so the bus is left
// released.
BOOL CFpgaIicMaster::WriteBytes(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                                uint8_t* pucShadow) {
  BOOL bOk = StartCondition() && SendByte(ucAddress & 0xFE) && SendByte(ucSubAddress);
  for (uint8_t i = 0; bOk && i < ucCount; ++i) {
    bOk = SendByte(pucData[i]);
    // Only acknowledged bytes reach the shadow, so it never records a value the chip refused.
    if (bOk && pucShadow) pucShadow[ucSubAddress + i] = pucData[i];
  }
  const BOOL bStopped = StopCondition();
  return bOk && bStopped;
}

BOOL CFpgaIicMaster::Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) {
  if (ucCount == 0) return TRUE;
  if (!pucData) return FALSE;
  return WriteBytes(ucAddress, ucSubAddress, pucData, ucCount, nullptr);
}

BOOL CFpgaIicMaster::Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) {
  if (ucCount == 0) return TRUE;
  if (!pucData) return FALSE;
  // The sub-address goes out in a write phase; the repeated START then switches to reading with
  // bit 0 of the address set.
  BOOL bOk = StartCondition() && SendByte(ucAddress & 0xFE) && SendByte(ucSubAddress) && StartCondition() &&
             SendByte(ucAddress | 0x01);
  for (uint8_t i = 0; bOk && i < ucCount; ++i) bOk = ReceiveByte(&pucData[i], i + 1 == ucCount);
  const BOOL bStopped = StopCondition();
  if (bOk && bStopped) return TRUE;
  FailRead(pucData, ucCount);
  return FALSE;
}

// Reads from ucReadAddress and writes to ucWriteAddress, so a chip with separate read and write
// addresses can be given both.
BOOL CFpgaIicMaster::WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                               const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth) {
  if (!pucValue) return FALSE;
  uint8_t ucByte = 0xFF;
  if (!Read(ucReadAddress, ucSubAddress, &ucByte, 1)) return FALSE;  // never write a guess back
  ucByte = ReplaceBits(ucByte, *pucValue, ucShift, ucWidth);
  return Write(ucWriteAddress, ucSubAddress, &ucByte, 1);
}

BOOL CFpgaIicMaster::WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                                   uint8_t* pucShadow) {
  if (ucCount == 0) return TRUE;
  if (!pucData || !pucShadow || !FitsShadow(ucSubAddress, ucCount)) return FALSE;
  return WriteBytes(ucAddress, ucSubAddress, pucData, ucCount, pucShadow);
}

// Answers from the shadow with no bus traffic; the address is not used.
BOOL CFpgaIicMaster::ReadShadow(uint8_t, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                                const uint8_t* pucShadow) {
  if (ucCount == 0) return TRUE;
  if (!pucData || !pucShadow || !FitsShadow(ucSubAddress, ucCount)) return FALSE;
  std::memcpy(pucData, pucShadow + ucSubAddress, ucCount);
  return TRUE;
}

// The bits kept come from the shadow, not the chip, so they are whatever the shadow last recorded
// and the bus is used for the write alone.
BOOL CFpgaIicMaster::WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                       const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) {
  if (!pucValue) return FALSE;
  uint8_t ucByte = 0;
  if (!ReadShadow(ucReadAddress, ucSubAddress, &ucByte, 1, pucShadow)) return FALSE;
  ucByte = ReplaceBits(ucByte, *pucValue, ucShift, ucWidth);
  return WriteShadowed(ucWriteAddress, ucSubAddress, &ucByte, 1, pucShadow);
}

// ---- Byte-engine master -----------------------------------------------------------------

BOOL CFpgaIicMasterPro::Acknowledged() {
  // Starts at 1 so a flag that is never written reads as not acknowledged; the register read's own
  // result is not checked.
  UINT uiFlag = 1;
  m_pFpga->GetRegisterBit(FpgaReg::kIicPort, kEngineAckFlagBit, &uiFlag);
  return uiFlag == 0;
}

// One START in the write direction, a check of the address acknowledge, then the sub-address and
// the data byte sent as the engine's last byte.
BOOL CFpgaIicMasterPro::WriteTransaction(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t ucData) {
  return m_pFpga->IicEngineStart(ucAddress, 0) && Acknowledged() &&
         m_pFpga->IicEngineWriteByte(ucAddress, ucSubAddress) && m_pFpga->IicEngineWriteLastByte(ucAddress, &ucData);
}

BOOL CFpgaIicMasterPro::ReadByte(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucByte) {
  if (!pucByte) return FALSE;
  // Each acknowledge is checked: a sub-address or repeated START that nobody took would
  // otherwise deliver whatever the bus floated to.
  return m_pFpga->IicEngineStart(ucAddress, 0) && Acknowledged() &&
         m_pFpga->IicEngineWriteByte(ucAddress, ucSubAddress) && Acknowledged() &&
         m_pFpga->IicEngineStart(ucAddress, 1) && Acknowledged() && m_pFpga->IicEngineReadLastByte(ucAddress) &&
         m_pFpga->IicEngineGetData(pucByte);
}

BOOL CFpgaIicMasterPro::Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) {
  if (ucCount == 0) return TRUE;
  if (!pucData) return FALSE;
  BOOL bOk = TRUE;
  // A byte that fails does not stop the others: each is a transaction of its own.
  for (uint8_t i = 0; i < ucCount; ++i) {
    // The sub-address wraps in 8 bits: 0xFF with two bytes writes registers 0xFF and 0x00. Unlike
    // the bit-banged Write, later bytes are still tried after a failure.
    if (!WriteTransaction(ucAddress, uint8_t(ucSubAddress + i), pucData[i])) bOk = FALSE;
  }
  return bOk;
}

BOOL CFpgaIicMasterPro::Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) {
  if (ucCount == 0) return TRUE;
  if (!pucData) return FALSE;
  for (uint8_t i = 0; i < ucCount; ++i) {
    // One failed byte also discards the bytes read before it, since FailRead refills the whole
    // buffer.
    if (!ReadByte(ucAddress, uint8_t(ucSubAddress + i), &pucData[i])) {
      FailRead(pucData, ucCount);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CFpgaIicMasterPro::WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                                      uint8_t* pucShadow) {
  if (ucCount == 0) return TRUE;
  if (!pucData || !pucShadow || !CIicMaster::FitsShadow(ucSubAddress, ucCount)) return FALSE;
  BOOL bOk = TRUE;
  for (uint8_t i = 0; i < ucCount; ++i) {
    // The shadow mirrors the chip: it follows only the bytes that were written.
    if (WriteTransaction(ucAddress, uint8_t(ucSubAddress + i), pucData[i])) {
      pucShadow[ucSubAddress + i] = pucData[i];
    } else {
      bOk = FALSE;
    }
  }
  return bOk;
}

BOOL CFpgaIicMasterPro::ReadShadow(uint8_t, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                                   const uint8_t* pucShadow) {
  if (ucCount == 0) return TRUE;
  if (!pucData || !pucShadow || !CIicMaster::FitsShadow(ucSubAddress, ucCount)) return FALSE;
  std::memcpy(pucData, pucShadow + ucSubAddress, ucCount);
  return TRUE;
}

BOOL CFpgaIicMasterPro::WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                  const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth) {
  if (!pucValue) return FALSE;
  uint8_t ucByte = 0xFF;
  if (!Read(ucReadAddress, ucSubAddress, &ucByte, 1)) return FALSE;  // never write a guess back
  ucByte = CIicMaster::ReplaceBits(ucByte, *pucValue, ucShift, ucWidth);
  return Write(ucWriteAddress, ucSubAddress, &ucByte, 1);
}

BOOL CFpgaIicMasterPro::WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                          const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth,
                                          uint8_t* pucShadow) {
  if (!pucValue) return FALSE;
  uint8_t ucByte = 0;
  if (!ReadShadow(ucReadAddress, ucSubAddress, &ucByte, 1, pucShadow)) return FALSE;
  ucByte = CIicMaster::ReplaceBits(ucByte, *pucValue, ucShift, ucWidth);
  return WriteShadowed(ucWriteAddress, ucSubAddress, &ucByte, 1, pucShadow);
}

// ---- Routing master ---------------------------------------------------------------------

CIicMasterPro::CIicMasterPro(CFpga* pFpga, CGlobalVars* pGlobalVars)
    : m_pFpga(pFpga),
      m_pGlobalVars(pGlobalVars),
      m_pFpgaIicMaster(new CFpgaIicMaster(pFpga)),
      m_pFpgaIicMasterPro(new CFpgaIicMasterPro(pFpga)) {}

// Deletes the two masters made in the constructor; the FPGA and global-variable objects are not
// deleted here.
CIicMasterPro::~CIicMasterPro() {
  delete m_pFpgaIicMaster;
  delete m_pFpgaIicMasterPro;
}

// Takes mutex 0 before mutex 1 and, when 1 cannot be taken, gives 0 back so a failed lock holds
// nothing. UnlockBus releases in the opposite order, so every holder here follows one order and
// two of them cannot each wait on the other.
BOOL CIicMasterPro::LockBus() {
  if (!m_pGlobalVars) return FALSE;
  if (!TakeMutex(m_pGlobalVars->GetIicMasterMutex0(), "IicMasterMutex0")) return FALSE;
  if (!TakeMutex(m_pGlobalVars->GetIicMasterMutex1(), "IicMasterMutex1")) {
    nxplat::ReleaseNamedMutex(m_pGlobalVars->GetIicMasterMutex0());
    return FALSE;
  }
  return TRUE;
}

BOOL CIicMasterPro::UnlockBus() {
  if (!m_pGlobalVars) return FALSE;
  // Both are released even when the first release fails; the result is FALSE when either failed.
  const bool b1 = nxplat::ReleaseNamedMutex(m_pGlobalVars->GetIicMasterMutex1());
  const bool b0 = nxplat::ReleaseNamedMutex(m_pGlobalVars->GetIicMasterMutex0());
  return b0 && b1;
}

// The router drives no pins itself; pin work belongs to the two owned masters.
BOOL CIicMasterPro::SetSda(BOOL) { return TRUE; }
BOOL CIicMasterPro::GetSda(UINT*) { return TRUE; }
BOOL CIicMasterPro::SetSdaDirection(BOOL) { return TRUE; }
BOOL CIicMasterPro::SetScl(BOOL) { return TRUE; }

// The hold lives until the return, so the bus stays locked for the whole forwarded call and
// m_bUsePro is read under it.
#define NX_ROUTE(call)            \
  CIicBusHold hold(this);         \
  if (!hold.Held()) return FALSE; \
  return m_bUsePro ? m_pFpgaIicMasterPro->call : m_pFpgaIicMaster->call

BOOL CIicMasterPro::Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) {
  NX_ROUTE(Write(ucAddress, ucSubAddress, pucData, ucCount));
}

BOOL CIicMasterPro::Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) {
  if (ucCount != 0 && pucData) {
    // A read that cannot take the bus fails like any other failed read.
    CIicBusHold hold(this);
    if (!hold.Held()) {
      FailRead(pucData, ucCount);
      return FALSE;
    }
    return m_bUsePro ? m_pFpgaIicMasterPro->Read(ucAddress, ucSubAddress, pucData, ucCount)
                     : m_pFpgaIicMaster->Read(ucAddress, ucSubAddress, pucData, ucCount);
  }
  // Reached only without a bus hold: a zero count answers TRUE, and null data with a nonzero count
  // answers FALSE.
  return ucCount == 0;
}

BOOL CIicMasterPro::WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                              const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth) {
  NX_ROUTE(WriteBits(ucWriteAddress, ucReadAddress, ucSubAddress, pucValue, ucShift, ucWidth));
}

BOOL CIicMasterPro::WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                                  uint8_t* pucShadow) {
  NX_ROUTE(WriteShadowed(ucAddress, ucSubAddress, pucData, ucCount, pucShadow));
}

BOOL CIicMasterPro::ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                               const uint8_t* pucShadow) {
  NX_ROUTE(ReadShadow(ucAddress, ucSubAddress, pucData, ucCount, pucShadow));
}

BOOL CIicMasterPro::WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                      const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) {
  NX_ROUTE(WriteBitsShadowed(ucWriteAddress, ucReadAddress, ucSubAddress, pucValue, ucShift, ucWidth, pucShadow));
}

#undef NX_ROUTE

// Sets FPGA control-1 bit 19 without checking any result, so it always returns TRUE;
// ReleaseControlLine clears the same bit.
BOOL CIicMasterPro::AssertControlLine() {
  m_pFpga->SetControl1Bit19();
  return TRUE;
}

BOOL CIicMasterPro::ReleaseControlLine() {
  m_pFpga->ClearControl1Bit19();
  return TRUE;
}

// ---- Product master ---------------------------------------------------------------------

// The engine is chosen with the bus held (the named mutexes are re-entrant), so the
// switch never races a transfer routed by another thread.
#define NX_ENGINE(call)           \
  CIicBusHold hold(this);         \
  if (!hold.Held()) return FALSE; \
  m_bUsePro = TRUE;               \
  return CIicMasterPro::call

BOOL CNx4400ioIicMaster::Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) {
  NX_ENGINE(Write(ucAddress, ucSubAddress, pucData, ucCount));
}

BOOL CNx4400ioIicMaster::Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) {
  // A hold that fails fills the buffer when there is one and answers TRUE only for a zero count,
  // matching CIicMasterPro::Read.
  CIicBusHold hold(this);
  if (!hold.Held()) {
    if (pucData) FailRead(pucData, ucCount);
    return ucCount == 0;
  }
  m_bUsePro = TRUE;
  return CIicMasterPro::Read(ucAddress, ucSubAddress, pucData, ucCount);
}

BOOL CNx4400ioIicMaster::WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                   const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth) {
  NX_ENGINE(WriteBits(ucWriteAddress, ucReadAddress, ucSubAddress, pucValue, ucShift, ucWidth));
}

BOOL CNx4400ioIicMaster::WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                                       uint8_t* pucShadow) {
  NX_ENGINE(WriteShadowed(ucAddress, ucSubAddress, pucData, ucCount, pucShadow));
}

BOOL CNx4400ioIicMaster::ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                                    const uint8_t* pucShadow) {
  NX_ENGINE(ReadShadow(ucAddress, ucSubAddress, pucData, ucCount, pucShadow));
}

BOOL CNx4400ioIicMaster::WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                           const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth,
                                           uint8_t* pucShadow) {
  NX_ENGINE(WriteBitsShadowed(ucWriteAddress, ucReadAddress, ucSubAddress, pucValue, ucShift, ucWidth, pucShadow));
}

#undef NX_ENGINE

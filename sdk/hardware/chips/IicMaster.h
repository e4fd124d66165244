// The card's I2C masters. The video chips and the settings EEPROM hang on one bus driven
// by the FPGA's I2C port (register 0x60), either bit by bit (CFpgaIicMaster) or through
// its byte engine (CFpgaIicMasterPro). CIicMasterPro owns one of each and routes every
// transfer under the card's two named I2C mutexes; CNx4400ioIicMaster, the one the card
// builds, always routes to the engine.
//
// Addresses are 8-bit device addresses (the masters set the read/write bit themselves),
// sub-addresses are register numbers, counts are 8-bit and a count of 0 returns TRUE at
// once without touching the bus. Every byte the engine moves is a complete transaction
// of its own (START ... STOP). A transfer reports FALSE when a byte was not moved; a
// failed read fills the caller's whole buffer with 0xFF. A register shadow is a
// caller-owned array of 256 bytes indexed by sub-address; shadowed transfers whose
// bytes would reach past index 255 are refused.
#pragma once

#include <cstdint>

#include "NxTypes.h"

class CFpga;
class CGlobalVars;

class CIicMaster {
 public:
  CIicMaster() = default;
  CIicMaster(const CIicMaster&) = delete;
  CIicMaster& operator=(const CIicMaster&) = delete;
  virtual ~CIicMaster() = default;

  virtual BOOL SetSda(BOOL bLevel) = 0;
  virtual BOOL GetSda(UINT* puiLevel) = 0;
  virtual BOOL SetSdaDirection(BOOL bRelease) = 0;
  virtual BOOL SetScl(BOOL bLevel) = 0;
  virtual BOOL Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) = 0;
  virtual BOOL Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) = 0;
  virtual BOOL WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                         uint8_t ucShift, uint8_t ucWidth) = 0;
  virtual BOOL WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                             uint8_t* pucShadow) = 0;
  virtual BOOL ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                          const uint8_t* pucShadow) = 0;
  virtual BOOL WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                 const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) = 0;

  // Keeps the bus for the calling thread across several transfers (re-entrant), so that
  // a value of several bytes, or a write and the device's busy time after it, is not
  // cut by another thread or process. Masters without a lock hold nothing.
  virtual BOOL LockBus() { return TRUE; }
  virtual BOOL UnlockBus() { return TRUE; }

  // The bit-field rule of every master: width one-bits (none for 0, eight for 8 or more)
  // at the shift replace those bits of the byte; a field wholly above bit 7 changes nothing.
  static uint8_t ReplaceBits(uint8_t ucByte, uint8_t ucValue, uint8_t ucShift, uint8_t ucWidth);
  // True when a shadowed transfer stays inside the 256-byte shadow.
  static bool FitsShadow(uint8_t ucSubAddress, uint8_t ucCount) { return ucSubAddress + ucCount <= 256; }
};

// Holds a master's bus for one scope.
class CIicBusHold {
 public:
  explicit CIicBusHold(CIicMaster* pMaster) : m_pMaster(pMaster), m_bHeld(pMaster && pMaster->LockBus()) {}
  ~CIicBusHold() {
    if (m_bHeld) m_pMaster->UnlockBus();
  }
  CIicBusHold(const CIicBusHold&) = delete;
  CIicBusHold& operator=(const CIicBusHold&) = delete;
  bool Held() const { return m_bHeld; }

 private:
  CIicMaster* m_pMaster;
  bool m_bHeld;
};

// Bit-banged master: every pin change goes through the FPGA's strobe handshake, the
// bus's only timing. A strobe that does not complete (the FPGA bounds that wait) ends
// the transfer with FALSE; acknowledges are checked.
class CFpgaIicMaster : public CIicMaster {
 public:
  explicit CFpgaIicMaster(CFpga* pFpga) : m_pFpga(pFpga) {}

  BOOL SetSda(BOOL bLevel) override;
  BOOL GetSda(UINT* puiLevel) override;
  BOOL SetSdaDirection(BOOL bRelease) override;
  BOOL SetScl(BOOL bLevel) override;
  BOOL Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) override;
  BOOL Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) override;
  BOOL WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                 uint8_t ucShift, uint8_t ucWidth) override;
  BOOL WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                     uint8_t* pucShadow) override;
  BOOL ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                  const uint8_t* pucShadow) override;
  BOOL WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                         uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) override;

  // TRUE when the byte was acknowledged (FALSE also when a pin step failed).
  BOOL SendByte(uint8_t ucByte);
  // bNack: 0 acknowledges the byte, 1 does not. FALSE when a pin step failed.
  BOOL ReceiveByte(uint8_t* pucByte, BOOL bNack);

  CFpga* m_pFpga;

 private:
  BOOL StartCondition();
  BOOL StopCondition();
  // Write with the shadow updated for every byte that was acknowledged.
  BOOL WriteBytes(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount, uint8_t* pucShadow);
};

// Byte-engine master: one complete transaction per byte, each engine step waiting up
// to 1000 polls.
class CFpgaIicMasterPro {
 public:
  explicit CFpgaIicMasterPro(CFpga* pFpga) : m_pFpga(pFpga) {}
  CFpgaIicMasterPro(const CFpgaIicMasterPro&) = delete;
  CFpgaIicMasterPro& operator=(const CFpgaIicMasterPro&) = delete;
  virtual ~CFpgaIicMasterPro() = default;

  virtual BOOL Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount);
  virtual BOOL Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount);
  virtual BOOL WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                         uint8_t ucShift, uint8_t ucWidth);
  virtual BOOL WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                             uint8_t* pucShadow);
  virtual BOOL ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                          const uint8_t* pucShadow);
  virtual BOOL WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress,
                                 const uint8_t* pucValue, uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow);

  // START W, sub-address, repeated START R, one byte with NACK and STOP. FALSE at the
  // first step that fails or is not acknowledged.
  BOOL ReadByte(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucByte);

  CFpga* m_pFpga;

 private:
  BOOL WriteTransaction(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t ucData);
  // The engine's acknowledge flag shows the last byte or address was acknowledged.
  BOOL Acknowledged();
};

// Routes every transfer to one of its two masters with the card's I2C mutexes held.
// Both kinds of transfer drive the same port, so every transfer takes IicMasterMutex0
// and then IicMasterMutex1 (always in that order): no two transfers of any threads or
// processes meet on the bus.
class CIicMasterPro : public CIicMaster {
 public:
  CIicMasterPro(CFpga* pFpga, CGlobalVars* pGlobalVars);
  ~CIicMasterPro() override;

  BOOL SetSda(BOOL bLevel) override;
  BOOL GetSda(UINT* puiLevel) override;
  BOOL SetSdaDirection(BOOL bRelease) override;
  BOOL SetScl(BOOL bLevel) override;
  BOOL Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) override;
  BOOL Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) override;
  BOOL WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                 uint8_t ucShift, uint8_t ucWidth) override;
  BOOL WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                     uint8_t* pucShadow) override;
  BOOL ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                  const uint8_t* pucShadow) override;
  BOOL WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                         uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) override;
  // FALSE when a mutex cannot be taken (the bus is then not held).
  BOOL LockBus() override;
  BOOL UnlockBus() override;

  virtual BOOL AssertControlLine();
  virtual BOOL ReleaseControlLine();

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 protected:
  BOOL m_bUsePro = FALSE;
  CFpga* m_pFpga;
  CGlobalVars* m_pGlobalVars;
  CFpgaIicMaster* m_pFpgaIicMaster;
  CFpgaIicMasterPro* m_pFpgaIicMasterPro;
};

// The card's master: every transfer goes through the engine.
class CNx4400ioIicMaster : public CIicMasterPro {
 public:
  CNx4400ioIicMaster(CFpga* pFpga, CGlobalVars* pGlobalVars)
      : CIicMasterPro(pFpga, pGlobalVars), m_pNxGlobalVars(pGlobalVars) {}

  BOOL Write(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount) override;
  BOOL Read(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount) override;
  BOOL WriteBits(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                 uint8_t ucShift, uint8_t ucWidth) override;
  BOOL WriteShadowed(uint8_t ucAddress, uint8_t ucSubAddress, const uint8_t* pucData, uint8_t ucCount,
                     uint8_t* pucShadow) override;
  BOOL ReadShadow(uint8_t ucAddress, uint8_t ucSubAddress, uint8_t* pucData, uint8_t ucCount,
                  const uint8_t* pucShadow) override;
  BOOL WriteBitsShadowed(uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucSubAddress, const uint8_t* pucValue,
                         uint8_t ucShift, uint8_t ucWidth, uint8_t* pucShadow) override;

  CGlobalVars* m_pNxGlobalVars;
};

// The card's video encoders: an SAA7128 on the codec card types, an ADV7343 on types
// 0x7320 and 0x7330, and the SDI output, encoded inside the FPGA, as an encoder that
// needs no bus. The SAA7105 driver is complete though no card fits the chip. Board
// support builds them at bring-up and calls them to initialise and power down the chip,
// follow the standard and the sync source, set the subcarrier phase, select the output
// format and test the I2C access.
//
// Results: register, table and bit-field writes report whether every byte reached the
// chip; a bit field whose register cannot be read is not written. The subcarrier phase
// above 255 is taken as 255, as the settings store keeps it.
#pragma once

#include <cstdint>

#include "ChipRegisterTables.h"
#include "NxTypes.h"

class CIicMaster;

class CVideoEncoder {
 public:
  explicit CVideoEncoder(CIicMaster* pIicMaster) : m_pIicMaster(pIicMaster) {}
  CVideoEncoder(const CVideoEncoder&) = delete;
  CVideoEncoder& operator=(const CVideoEncoder&) = delete;
  virtual ~CVideoEncoder() = default;

  virtual BOOL Initial();
  virtual BOOL PowerDown();
  virtual BOOL ReadRegister(uint8_t ucRegister, ULONG* pulValue);
  virtual BOOL WriteRegister(uint8_t ucRegister, uint8_t ucValue);
  virtual BOOL SetStandardPal();
  virtual BOOL SetStandardNtsc();
  virtual BOOL SetSyncInternal();
  virtual BOOL SetSyncExternal(UINT uiMode);
  virtual BOOL SetSlaveTiming(UINT uiMode);
  virtual BOOL SetMasterTiming();
  virtual BOOL Reserved10();
  virtual BOOL Reserved11();
  virtual BOOL Reserved12();
  virtual BOOL Reserved13();
  virtual BOOL Reserved14();
  virtual BOOL Reserved15();
  virtual BOOL Reserved16();
  virtual BOOL Reserved17();
  virtual BOOL SetReg5EBit6();
  virtual BOOL ClearReg5EBit6();
  virtual BOOL SetSubcarrierPhase(UINT uiValue);
  virtual BOOL EnableOutputOption();
  virtual BOOL DisableOutputOption();
  virtual BOOL SelectOutputFormat0();
  virtual BOOL SelectOutputFormat1();
  virtual BOOL SelectOutputFormat2();
  virtual BOOL SelectOutputFormat3();
  virtual BOOL TestIicAccess();

  uint8_t m_ucWriteAddress = 0;
  uint8_t m_ucReadAddress = 0;
  CIicMaster* m_pIicMaster;

  static constexpr int kIicTestPasses = 100;

 protected:
  BOOL WriteTable(RegisterTable table);
  BOOL WriteFields(ChipTables::BitFieldTable fields);
  BOOL WriteField(uint8_t ucRegister, uint8_t ucShift, uint8_t ucWidth, uint8_t ucValue);
  static uint8_t PhaseByte(UINT uiValue) { return uiValue > 255 ? 255 : uint8_t(uiValue); }
};

class CVideoEncoderSaa7128 : public CVideoEncoder {
 public:
  explicit CVideoEncoderSaa7128(CIicMaster* pIicMaster);

  BOOL Initial() override;
  BOOL PowerDown() override;
  BOOL SetStandardPal() override;
  BOOL SetStandardNtsc() override;
  BOOL SetSyncInternal() override;
  BOOL SetMasterTiming() override;
  BOOL SetReg5EBit6() override;
  BOOL ClearReg5EBit6() override;
  BOOL SetSubcarrierPhase(UINT uiValue) override;
  BOOL EnableOutputOption() override;
  BOOL DisableOutputOption() override;
  BOOL TestIicAccess() override;

  // The product's address (its address pin is strapped high), set at bring-up.
  void SetIicAddress8C();
  BOOL EnableOutputs();
  BOOL DisableOutputs();
  BOOL SetReg3ABit3();
};

class CVideoEncoderAdv7343 : public CVideoEncoder {
 public:
  explicit CVideoEncoderAdv7343(CIicMaster* pIicMaster);
  // Board support passes 0x56 / 0x57 from board version 2.1.0 on.
  CVideoEncoderAdv7343(CIicMaster* pIicMaster, uint8_t ucWriteAddress, uint8_t ucReadAddress);

  BOOL PowerDown() override;
  BOOL SetStandardPal() override;
  BOOL SetStandardNtsc() override;
  BOOL SetSyncInternal() override;
  BOOL SetSyncExternal(UINT uiMode) override;
  BOOL SetSlaveTiming(UINT uiMode) override;
  BOOL SetMasterTiming() override;
  BOOL EnableOutputOption() override;
  BOOL DisableOutputOption() override;
  BOOL TestIicAccess() override;
};

// No card fits it; kept complete.
class CVideoEncoderSaa7105 : public CVideoEncoder {
 public:
  explicit CVideoEncoderSaa7105(CIicMaster* pIicMaster);

  BOOL Initial() override;
  BOOL PowerDown() override;
  BOOL SetStandardPal() override;
  BOOL SetStandardNtsc() override;
  BOOL SetSyncInternal() override;
  BOOL SetMasterTiming() override;
  BOOL SetSubcarrierPhase(UINT uiValue) override;
  BOOL EnableOutputOption() override;
  BOOL DisableOutputOption() override;
  BOOL SelectOutputFormat0() override;
  BOOL SelectOutputFormat2() override;
  BOOL TestIicAccess() override;
};

// The SDI output: encoded inside the FPGA, needs no bus.
class CVideoEncoderFpgaSdi : public CVideoEncoder {
 public:
  CVideoEncoderFpgaSdi() : CVideoEncoder(nullptr) {}
  explicit CVideoEncoderFpgaSdi(CIicMaster* pIicMaster) : CVideoEncoder(pIicMaster) {}
};

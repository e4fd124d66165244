// The card's video decoders: a TVP5147 on the codec card types, two ADV7180 on types
// 0x7320 and 0x7330, and the SDI input, decoded inside the FPGA, as a decoder that needs
// no bus. Board support builds them at bring-up and calls them to initialise the chip,
// follow the standard, select inputs, set the picture controls, report the input lock
// and test the I2C access.
//
// Results: register and table writes report whether every byte reached the chip (no
// caller has to look); an input a decoder does not have is refused with FALSE.
// Picture values above 255 are taken as 255, as the settings store keeps them, so the
// chip and the stored setting never disagree.
#pragma once

#include <cstdint>

#include "ChipRegisterTables.h"
#include "NxTypes.h"

class CIicMaster;

class CVideoDecoder {
 public:
  explicit CVideoDecoder(CIicMaster* pIicMaster) : m_pIicMaster(pIicMaster) {}
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;
  virtual ~CVideoDecoder() = default;

  // One register through the bus; a failed read delivers 0xFF and FALSE.
  virtual BOOL ReadRegister(uint8_t ucRegister, ULONG* pulValue);
  virtual BOOL WriteRegister(uint8_t ucRegister, uint8_t ucValue);
  virtual BOOL Reserved2();
  virtual BOOL Initial();
  virtual BOOL SetStandardPal();
  virtual BOOL SetStandardNtsc();
  virtual BOOL EnableOutputOption();
  virtual BOOL DisableOutputOption();
  virtual BOOL PrepareSyncSource();
  virtual BOOL IsSignalLocked();
  virtual BOOL SelectInputCvbs();
  virtual BOOL SelectInputCvbs2();
  virtual BOOL SelectInputCvbs3();
  virtual BOOL SelectInputCvbs4();
  virtual BOOL SelectInputSvideo();
  virtual BOOL SelectInputComponent();
  virtual BOOL SelectInputCvbs5();
  virtual BOOL SelectInputAux();
  virtual BOOL ClearInputOption();
  virtual BOOL SetInputOption();
  virtual BOOL SetContrast(UINT uiValue);
  virtual BOOL SetBrightness(UINT uiValue);
  virtual BOOL SetHue(UINT uiValue);
  virtual BOOL SetSubSaturation(UINT uiValue, UINT uiComponent);
  virtual BOOL SetSaturation(UINT uiValue);
  virtual BOOL TestIicAccess();

  uint8_t m_ucWriteAddress = 0;
  uint8_t m_ucReadAddress = 0;
  CIicMaster* m_pIicMaster;

  // Passes of the I2C self-test.
  static constexpr int kIicTestPasses = 100;

 protected:
  BOOL WriteTable(RegisterTable table);
  // A value given to some bits of a register: read at the read address, written back
  // at the write address; nothing is written when the read fails.
  BOOL WriteField(uint8_t ucRegister, uint8_t ucShift, uint8_t ucWidth, uint8_t ucValue);
  // Write-and-read-back test of one register with 0x55 and 0xAA. The register gets back
  // the value it held before. On a mismatch the message (its %x becomes the write
  // address in lower-case hexadecimal) is shown and the result is FALSE.
  BOOL RunIicTest(uint8_t ucRegister, const char* pszMessageFormat, uint8_t ucReadAddress);
  // A picture value as the chip takes it: values above 255 are 255.
  static uint8_t PictureByte(UINT uiValue) { return uiValue > 255 ? 255 : uint8_t(uiValue); }
};

// Shared by the decoders and the encoders: the self-test and its message.
BOOL RunChipIicTest(CIicMaster* pIicMaster, uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucRegister,
                    const char* pszMessageFormat, int nPasses);

class CVideoDecoderTvp5147 : public CVideoDecoder {
 public:
  explicit CVideoDecoderTvp5147(CIicMaster* pIicMaster);

  BOOL Initial() override;
  BOOL SetStandardPal() override;
  BOOL SetStandardNtsc() override;
  BOOL EnableOutputOption() override;
  BOOL DisableOutputOption() override;
  BOOL IsSignalLocked() override;
  BOOL SelectInputCvbs() override;
  BOOL SelectInputSvideo() override;
  BOOL SelectInputComponent() override;
  BOOL SetInputOption() override;
  BOOL SetContrast(UINT uiValue) override;
  BOOL SetBrightness(UINT uiValue) override;
  BOOL SetHue(UINT uiValue) override;
  BOOL SetSaturation(UINT uiValue) override;
  BOOL TestIicAccess() override;

 private:
  BOOL SelectInput(uint8_t ucSelect, uint8_t ucLumaPath, uint8_t ucClampBit);
};

class CVideoDecoderAdv7180 : public CVideoDecoder {
 public:
  explicit CVideoDecoderAdv7180(CIicMaster* pIicMaster);

  BOOL SetStandardNtsc() override;
  BOOL EnableOutputOption() override;
  BOOL DisableOutputOption() override;
  BOOL IsSignalLocked() override;
  BOOL SelectInputCvbs() override;
  BOOL SelectInputCvbs2() override;
  BOOL SelectInputCvbs3() override;
  BOOL SelectInputCvbs4() override;
  BOOL SelectInputSvideo() override;
  BOOL SelectInputComponent() override;
  BOOL SelectInputCvbs5() override;
  BOOL SetContrast(UINT uiValue) override;
  BOOL SetBrightness(UINT uiValue) override;
  BOOL SetHue(UINT uiValue) override;
  BOOL SetSubSaturation(UINT uiValue, UINT uiComponent) override;
  BOOL TestIicAccess() override;

  void SetIicAddress42();
  void SetIicAddress40();

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 private:
  // Second set of input tables for the chip at 0x42; nothing sets it.
  BOOL m_bAltInputMap = FALSE;
};

// The SDI input: decoded inside the FPGA. It has one input (the auxiliary one), is
// always locked as far as this object knows and needs no bus.
class CVideoDecoderFpgaSdi : public CVideoDecoder {
 public:
  CVideoDecoderFpgaSdi() : CVideoDecoder(nullptr) {}
  explicit CVideoDecoderFpgaSdi(CIicMaster* pIicMaster) : CVideoDecoder(pIicMaster) {}
  BOOL SelectInputAux() override { return TRUE; }
};

// The card's audio devices, seen as audio decoders (inputs) and encoders (outputs).
// The codec card types carry a UDA1345TS stereo codec driven over the three-wire L3
// bus, whose pins are bits of FPGA register 0x6C; on types 0x7320 and 0x7330 the audio
// input is chosen by an FPGA bit; SDI audio is handled inside the FPGA. A CAudioCodec is
// a decoder and an encoder at once: board support keeps the same object in both places.
#pragma once

#include <cstdint>

#include "NxTypes.h"

class CFpga;
class CIoCardFpga;

class CAudioDecoder {
 public:
  CAudioDecoder() = default;
  CAudioDecoder(const CAudioDecoder&) = delete;
  CAudioDecoder& operator=(const CAudioDecoder&) = delete;
  virtual ~CAudioDecoder() = default;

  virtual BOOL SelectInput(UINT uiInput);
  virtual BOOL SetChannelIndex(UINT uiIndex);

  UINT m_uiChannelIndex = 0;
};

class CAudioEncoder {
 public:
  CAudioEncoder() = default;
  CAudioEncoder(const CAudioEncoder&) = delete;
  CAudioEncoder& operator=(const CAudioEncoder&) = delete;
  virtual ~CAudioEncoder() = default;

  virtual BOOL SelectOutput(UINT uiOutput);
};

class CAudioCodec : public CAudioDecoder, public CAudioEncoder {
 public:
  virtual BOOL Initial();
  virtual BOOL MuteOutput();
  virtual BOOL Reserved4(UINT uiValue);
  virtual BOOL SetModeA();
  virtual BOOL SetModeB();
  virtual BOOL Reserved7();
  virtual BOOL Reserved8();
};

// The UDA1345TS protocol over nine pin operations. Bytes go out least significant bit
// first: the data line changes while the clock is low and the codec takes each bit on
// the rising clock. With the mode line low a byte is an address (0x16 STATUS, 0x14
// DATA0), with it high a data byte; a mode pulse separates two data bytes of one
// transfer. Settle is the bus's only timing. Every operation runs all its steps and is
// TRUE only when each step was.
class CAudioCodecUda1345ts : public CAudioCodec {
 public:
  BOOL Initial() override;
  BOOL MuteOutput() override;
  BOOL SetModeA() override;
  BOOL SetModeB() override;

  virtual BOOL Reserved9();
  virtual BOOL Reserved10();
  virtual BOOL Reserved11();
  virtual BOOL Reserved12();
  virtual BOOL Reserved13();
  virtual BOOL Reserved14();
  virtual BOOL L3ModeHigh();
  virtual BOOL L3ModeLow();
  virtual BOOL L3ClockHigh();
  virtual BOOL L3ClockLow();
  virtual BOOL L3DataHigh();
  virtual BOOL L3DataLow();
  virtual BOOL L3Pin3High();
  virtual BOOL L3Pin3Low();
  virtual BOOL L3Settle();

  BOOL L3SendByte(uint8_t ucByte);
  BOOL L3AddressData0();
  BOOL L3AddressStatus();
  BOOL L3SendData(uint8_t ucByte);
  BOOL WriteStatus();
  // Sends DATA0 shadow bytes uiFirst .. uiFirst + uiCount - 1 in one transfer. Refused
  // (FALSE, no pin touched) unless they lie within the four bytes; a count of 0 with
  // uiFirst 1-3 sends the address alone.
  BOOL WriteData0(UINT uiFirst, UINT uiCount);

  static constexpr uint8_t kAddressStatus = 0x16;
  static constexpr uint8_t kAddressData0 = 0x14;

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 protected:
  uint8_t m_ucStatusShadow = 0;
  uint8_t m_aucData0Shadow[4] = {};

 private:
  BOOL L3Address(uint8_t ucAddress);
};

// The codec's pins on the I/O card's FPGA.
class CIoCardAudioCodecUda1345ts : public CAudioCodecUda1345ts {
 public:
  explicit CIoCardAudioCodecUda1345ts(CIoCardFpga* pFpga) : m_pFpga(pFpga) {}

  BOOL L3ModeHigh() override;
  BOOL L3ModeLow() override;
  BOOL L3ClockHigh() override;
  BOOL L3ClockLow() override;
  BOOL L3DataHigh() override;
  BOOL L3DataLow() override;
  BOOL L3Pin3High() override;
  BOOL L3Pin3Low() override;
  // Ten reads of the pins' register.
  BOOL L3Settle() override;

  static constexpr int kSettleReads = 10;

  CIoCardFpga* m_pFpga;
};

// The product's analog audio input select (FPGA B1 bit 17). It sits in group 0 with
// channel index 0 and has inputs 0 and 1; any other request selects nothing and fails.
class CNx4400ioAudioDecoder : public CAudioDecoder {
 public:
  explicit CNx4400ioAudioDecoder(CFpga* pFpga) : m_pFpga(pFpga) {}
  BOOL SelectInput(UINT uiInput) override;

  CFpga* m_pFpga;
};

class CNx4400ioAudioEncoder : public CAudioEncoder {
 public:
  CNx4400ioAudioEncoder() = default;
  explicit CNx4400ioAudioEncoder(CFpga*) {}
};

class CAudioDecoderFpgaSdi : public CAudioDecoder {};
class CAudioEncoderFpgaSdi : public CAudioEncoder {};

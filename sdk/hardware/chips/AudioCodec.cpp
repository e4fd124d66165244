/*
 * Drives the card's audio codecs: the base classes accept every request and do nothing, and the
 * UDA1345TS class turns register writes into L3 bus waveforms built from virtual pin operations
 * that the I/O card subclass maps onto FPGA calls. The STATUS byte and the four DATA0 bytes are
 * kept in shadow fields: Initial fills all five and sends them, and MuteOutput, SetModeA and
 * SetModeB edit one DATA0 shadow byte and resend that byte alone.
 */
#include "AudioCodec.h"

#include "Fpga.h"

// ---- Bases ------------------------------------------------------------------------------

BOOL CAudioDecoder::SelectInput(UINT) { return TRUE; }

// The stored index is read by CNx4400ioAudioDecoder::SelectInput, which accepts only index 0.
BOOL CAudioDecoder::SetChannelIndex(UINT uiIndex) {
  m_uiChannelIndex = uiIndex;
  return TRUE;
}

BOOL CAudioEncoder::SelectOutput(UINT) { return TRUE; }

BOOL CAudioCodec::Initial() { return TRUE; }
BOOL CAudioCodec::MuteOutput() { return TRUE; }
BOOL CAudioCodec::Reserved4(UINT) { return TRUE; }
BOOL CAudioCodec::SetModeA() { return TRUE; }
BOOL CAudioCodec::SetModeB() { return TRUE; }
BOOL CAudioCodec::Reserved7() { return TRUE; }
BOOL CAudioCodec::Reserved8() { return TRUE; }

// ---- UDA1345TS protocol -----------------------------------------------------------------

BOOL CAudioCodecUda1345ts::Reserved9() { return TRUE; }
BOOL CAudioCodecUda1345ts::Reserved10() { return TRUE; }
BOOL CAudioCodecUda1345ts::Reserved11() { return TRUE; }
BOOL CAudioCodecUda1345ts::Reserved12() { return TRUE; }
BOOL CAudioCodecUda1345ts::Reserved13() { return TRUE; }
BOOL CAudioCodecUda1345ts::Reserved14() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3ModeHigh() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3ModeLow() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3ClockHigh() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3ClockLow() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3DataHigh() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3DataLow() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3Pin3High() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3Pin3Low() { return TRUE; }
BOOL CAudioCodecUda1345ts::L3Settle() { return TRUE; }

// Bit 0 goes first: 0x14 puts 0, 0, 1, 0, 1, 0, 0, 0 on the data line. Each bit ends with the
// clock high, so the clock idles high between bytes.
BOOL CAudioCodecUda1345ts::L3SendByte(uint8_t ucByte) {
  BOOL b = L3Settle();
  for (int bit = 0; bit < 8; ++bit) {
    b &= L3ClockLow();
    b &= L3Settle();
    b &= ((ucByte >> bit) & 1) ? L3DataHigh() : L3DataLow();
    b &= L3Settle();
    b &= L3ClockHigh();
    b &= L3Settle();
  }
  return b;
}

// The mode line is low only while the address byte is clocked; raising it again makes the bytes
// that follow count as data.
BOOL CAudioCodecUda1345ts::L3Address(uint8_t ucAddress) {
  BOOL b = L3Settle();
  b &= L3ModeLow();
  b &= L3Settle();
  b &= L3SendByte(ucAddress);
  b &= L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  return b;
}

BOOL CAudioCodecUda1345ts::L3AddressData0() { return L3Address(kAddressData0); }
BOOL CAudioCodecUda1345ts::L3AddressStatus() { return L3Address(kAddressStatus); }

// Mode is raised on both sides of the byte, so the byte is data whatever level an earlier call
// left on the line.
BOOL CAudioCodecUda1345ts::L3SendData(uint8_t ucByte) {
  BOOL b = L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  b &= L3SendByte(ucByte);
  b &= L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  return b;
}

BOOL CAudioCodecUda1345ts::WriteStatus() {
  BOOL b = L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  b &= L3ClockHigh();
  b &= L3Settle();
  b &= L3AddressStatus();
  b &= L3Settle();
  b &= L3SendData(m_ucStatusShadow);
  b &= L3Settle();
  return b;
}

// Examples: (1, 3) sends bytes 1 to 3 with a mode pulse after bytes 1 and 2; (2, 3) would end at
// byte 4 and is refused.
BOOL CAudioCodecUda1345ts::WriteData0(UINT uiFirst, UINT uiCount) {
  // Unsigned on purpose: (0, 0) wraps and is refused like any range beyond byte 3.
  if (uiFirst > 3 || uiCount > 4 || uiFirst + uiCount - 1 > 3) return FALSE;
  BOOL b = L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  b &= L3ClockHigh();
  b &= L3Settle();
  b &= L3AddressData0();
  b &= L3Settle();
  for (UINT i = 0; i < uiCount; ++i) {
    b &= L3SendData(m_aucData0Shadow[uiFirst + i]);
    b &= L3Settle();
    if (i + 1 < uiCount) {
      b &= L3ModeLow();
      b &= L3Settle();
      b &= L3ModeHigh();
      b &= L3Settle();
    }
  }
  return b;
}

// Sets the idle levels and all five shadows before sending anything, then clears the six bits of
// DATA0 byte 0 that MuteOutput sets and resends that byte alone.
BOOL CAudioCodecUda1345ts::Initial() {
  BOOL b = L3Settle();
  b &= L3ModeHigh();
  b &= L3Settle();
  b &= L3ClockHigh();
  b &= L3Settle();
  m_ucStatusShadow = 0x21;
  m_aucData0Shadow[0] = 0x00;
  m_aucData0Shadow[1] = 0x40;
  m_aucData0Shadow[2] = 0x80;
  m_aucData0Shadow[3] = 0xC3;
  b &= WriteStatus();
  b &= WriteData0(0, 4);
  m_aucData0Shadow[0] &= 0xC0;
  b &= WriteData0(0, 1);
  return b;
}

BOOL CAudioCodecUda1345ts::MuteOutput() {
  m_aucData0Shadow[0] |= 0x3F;
  return WriteData0(0, 1);
}

BOOL CAudioCodecUda1345ts::SetModeA() {
  // Clears bit 0 and sets bit 2 of byte 2: 0x80 and 0x81 both become 0x84.
  m_aucData0Shadow[2] = uint8_t((m_aucData0Shadow[2] & 0xFE) | 0x04);
  return WriteData0(2, 1);
}

BOOL CAudioCodecUda1345ts::SetModeB() {
  // Clears bit 0 only, so a bit 2 left set by SetModeA is sent as it is.
  m_aucData0Shadow[2] &= 0xFE;
  return WriteData0(2, 1);
}

// ---- On the I/O card's FPGA -------------------------------------------------------------

BOOL CIoCardAudioCodecUda1345ts::L3ModeHigh() { return m_pFpga->L3ModeHigh(); }
BOOL CIoCardAudioCodecUda1345ts::L3ModeLow() { return m_pFpga->L3ModeLow(); }
BOOL CIoCardAudioCodecUda1345ts::L3ClockHigh() { return m_pFpga->L3ClockHigh(); }
BOOL CIoCardAudioCodecUda1345ts::L3ClockLow() { return m_pFpga->L3ClockLow(); }
BOOL CIoCardAudioCodecUda1345ts::L3DataHigh() { return m_pFpga->L3DataHigh(); }
BOOL CIoCardAudioCodecUda1345ts::L3DataLow() { return m_pFpga->L3DataLow(); }
BOOL CIoCardAudioCodecUda1345ts::L3Pin3High() { return m_pFpga->L3Pin3High(); }
BOOL CIoCardAudioCodecUda1345ts::L3Pin3Low() { return m_pFpga->L3Pin3Low(); }

// The FPGA calls' results are not checked, so settling never fails a transfer; it only spends time
// between pin changes.
BOOL CIoCardAudioCodecUda1345ts::L3Settle() {
  for (int i = 0; i < kSettleReads; ++i) m_pFpga->L3Settle();
  return TRUE;
}

// ---- Product input select ---------------------------------------------------------------

BOOL CNx4400ioAudioDecoder::SelectInput(UINT uiInput) {
  // The FPGA acts on the values 0 and 1 only (channel index 0, inputs 0 and 1); index
  // x 16 + input would also wrap around for large inputs.
  if (m_uiChannelIndex != 0 || uiInput > 1 || !m_pFpga) return FALSE;
  // With index 0 the value passed is the input itself: input 1 sends 1.
  return m_pFpga->SelectAudioInput(m_uiChannelIndex * 16 + uiInput);
}

/*
 * Drives the SAA7128, ADV7343 and SAA7105 video encoders over an I2C master. It uses the same
 * register, table and bit-field helpers as the decoders, plus WriteFields for lists of bit fields.
 * Each chip class fixes its addresses in its constructor. It maps standards, sync timing, outputs
 * and power-down onto whole-register tables and read-modify-write fields. Base operations a chip
 * does not override return TRUE without bus traffic, and each self-test goes through
 * RunChipIicTest.
 */
#include "VideoEncoder.h"

#include "IicMaster.h"
#include "VideoDecoder.h"

// ---- Base -------------------------------------------------------------------------------

BOOL CVideoEncoder::ReadRegister(uint8_t ucRegister, ULONG* pulValue) {
  // A null pointer is refused; a missing master or a failed read gives 0xFF and FALSE.
  if (!pulValue) return FALSE;
  uint8_t ucValue = 0xFF;
  const BOOL bOk = m_pIicMaster ? m_pIicMaster->Read(m_ucReadAddress, ucRegister, &ucValue, 1) : FALSE;
  *pulValue = bOk ? ucValue : 0xFF;
  return bOk;
}

BOOL CVideoEncoder::WriteRegister(uint8_t ucRegister, uint8_t ucValue) {
  return m_pIicMaster ? m_pIicMaster->Write(m_ucWriteAddress, ucRegister, &ucValue, 1) : FALSE;
}

// All pairs are written in order even after a failure, and the result is FALSE when any byte
// failed.
BOOL CVideoEncoder::WriteTable(RegisterTable table) {
  BOOL bOk = TRUE;
  for (const RegisterPair& pair : table) {
    if (!WriteRegister(pair.ucRegister, pair.ucValue)) bOk = FALSE;
  }
  return bOk;
}

BOOL CVideoEncoder::WriteField(uint8_t ucRegister, uint8_t ucShift, uint8_t ucWidth, uint8_t ucValue) {
  if (!m_pIicMaster) return FALSE;
  return m_pIicMaster->WriteBits(m_ucWriteAddress, m_ucReadAddress, ucRegister, &ucValue, ucShift, ucWidth);
}

// Each field is its own read-modify-write, so two fields of one register cost two reads and two
// writes, and the second sees the first already applied. Every field is attempted, and an empty
// list returns TRUE.
BOOL CVideoEncoder::WriteFields(ChipTables::BitFieldTable fields) {
  BOOL bOk = TRUE;
  for (const ChipTables::BitField& f : fields) {
    if (!WriteField(f.ucRegister, f.ucShift, f.ucWidth, f.ucValue)) bOk = FALSE;
  }
  return bOk;
}

// Defaults for encoders without the operation: each returns TRUE with no bus traffic.
BOOL CVideoEncoder::Initial() { return TRUE; }
BOOL CVideoEncoder::PowerDown() { return TRUE; }
BOOL CVideoEncoder::SetStandardPal() { return TRUE; }
BOOL CVideoEncoder::SetStandardNtsc() { return TRUE; }
BOOL CVideoEncoder::SetSyncInternal() { return TRUE; }
BOOL CVideoEncoder::SetSyncExternal(UINT) { return TRUE; }
BOOL CVideoEncoder::SetSlaveTiming(UINT) { return TRUE; }
BOOL CVideoEncoder::SetMasterTiming() { return TRUE; }
BOOL CVideoEncoder::Reserved10() { return TRUE; }
BOOL CVideoEncoder::Reserved11() { return TRUE; }
BOOL CVideoEncoder::Reserved12() { return TRUE; }
BOOL CVideoEncoder::Reserved13() { return TRUE; }
BOOL CVideoEncoder::Reserved14() { return TRUE; }
BOOL CVideoEncoder::Reserved15() { return TRUE; }
BOOL CVideoEncoder::Reserved16() { return TRUE; }
BOOL CVideoEncoder::Reserved17() { return TRUE; }
BOOL CVideoEncoder::SetReg5EBit6() { return TRUE; }
BOOL CVideoEncoder::ClearReg5EBit6() { return TRUE; }
BOOL CVideoEncoder::SetSubcarrierPhase(UINT) { return TRUE; }
BOOL CVideoEncoder::EnableOutputOption() { return TRUE; }
BOOL CVideoEncoder::DisableOutputOption() { return TRUE; }
BOOL CVideoEncoder::SelectOutputFormat0() { return TRUE; }
BOOL CVideoEncoder::SelectOutputFormat1() { return TRUE; }
BOOL CVideoEncoder::SelectOutputFormat2() { return TRUE; }
BOOL CVideoEncoder::SelectOutputFormat3() { return TRUE; }
BOOL CVideoEncoder::TestIicAccess() { return TRUE; }

// ---- SAA7128 ----------------------------------------------------------------------------

CVideoEncoderSaa7128::CVideoEncoderSaa7128(CIicMaster* pIicMaster) : CVideoEncoder(pIicMaster) {
  // The SAA7128 uses one address for reads and writes, and SetIicAddress8C moves both to 0x8C.
  m_ucWriteAddress = 0x88;
  m_ucReadAddress = 0x88;
}

void CVideoEncoderSaa7128::SetIicAddress8C() {
  m_ucWriteAddress = 0x8C;
  m_ucReadAddress = 0x8C;
}

BOOL CVideoEncoderSaa7128::Initial() { return WriteTable(ChipTables::kSaa7128Initial); }

BOOL CVideoEncoderSaa7128::PowerDown() {
  // The sleep bit goes first, then DisableOutputs; both steps run whatever the first returned.
  const BOOL bSleep = WriteField(0x6E, 6, 1, 1);
  const BOOL bOutputs = DisableOutputs();
  return bSleep && bOutputs;
}

BOOL CVideoEncoderSaa7128::SetStandardPal() {
  // The fields follow the whole-register table, so where both touch a register the field bits are
  // what the chip keeps. Both parts are always written.
  const BOOL bTable = WriteTable(ChipTables::kSaa7128Pal);
  const BOOL bFields = WriteFields(ChipTables::kSaa7128PalFields);
  return bTable && bFields;
}

BOOL CVideoEncoderSaa7128::SetStandardNtsc() {
  const BOOL bTable = WriteTable(ChipTables::kSaa7128Ntsc);
  const BOOL bFields = WriteFields(ChipTables::kSaa7128NtscFields);
  return bTable && bFields;
}

BOOL CVideoEncoderSaa7128::SetSyncInternal() {
  // SetMasterTiming and ClearReg5EBit6 are virtual calls, run in that order. Both are attempted
  // and both must succeed.
  const BOOL bMaster = SetMasterTiming();
  const BOOL bClear = ClearReg5EBit6();
  return bMaster && bClear;
}

BOOL CVideoEncoderSaa7128::SetMasterTiming() { return WriteField(0x62, 7, 1, 0); }
BOOL CVideoEncoderSaa7128::SetReg5EBit6() { return WriteField(0x5E, 6, 1, 1); }
BOOL CVideoEncoderSaa7128::ClearReg5EBit6() { return WriteField(0x5E, 6, 1, 0); }
BOOL CVideoEncoderSaa7128::SetSubcarrierPhase(UINT uiValue) { return WriteRegister(0x5A, PhaseByte(uiValue)); }
BOOL CVideoEncoderSaa7128::EnableOutputOption() { return WriteField(0x3A, 7, 1, 1); }
BOOL CVideoEncoderSaa7128::DisableOutputOption() { return WriteField(0x3A, 7, 1, 0); }

BOOL CVideoEncoderSaa7128::EnableOutputs() {
  // Clears bit 7 of 0x61 and sets bits 0-2 of 0x2D to 7, so 0x2D holding 0x80 becomes 0x87.
  // DisableOutputs sets that bit and clears those bits, which gives 0x80 back.
  const BOOL b1 = WriteField(0x61, 7, 1, 0);
  const BOOL b2 = WriteField(0x2D, 0, 3, 7);
  return b1 && b2;
}

BOOL CVideoEncoderSaa7128::DisableOutputs() {
  const BOOL b1 = WriteField(0x61, 7, 1, 1);
  const BOOL b2 = WriteField(0x2D, 0, 3, 0);
  return b1 && b2;
}

// Sets only bit 3 of 0x3A, and no method in this file clears it.
BOOL CVideoEncoderSaa7128::SetReg3ABit3() { return WriteField(0x3A, 3, 1, 1); }

BOOL CVideoEncoderSaa7128::TestIicAccess() {
  // Register 0x26 is tested, with the write address also used for the read-back.
  return RunChipIicTest(m_pIicMaster, m_ucWriteAddress, m_ucWriteAddress, 0x26, "Saa7128 Wr %x error!!",
                        kIicTestPasses);
}

// ---- ADV7343 ----------------------------------------------------------------------------

CVideoEncoderAdv7343::CVideoEncoderAdv7343(CIicMaster* pIicMaster) : CVideoEncoder(pIicMaster) {
  // These are the default addresses; the second constructor takes both addresses from the caller.
  m_ucWriteAddress = 0x54;
  m_ucReadAddress = 0x55;
}

CVideoEncoderAdv7343::CVideoEncoderAdv7343(CIicMaster* pIicMaster, uint8_t ucWriteAddress, uint8_t ucReadAddress)
    : CVideoEncoder(pIicMaster) {
  m_ucWriteAddress = ucWriteAddress;
  m_ucReadAddress = ucReadAddress;
}

// This chip has no Initial of its own, so Initial returns TRUE without writing. Power-down is bit
// 3 of 0x83.
BOOL CVideoEncoderAdv7343::PowerDown() { return WriteField(0x83, 3, 1, 1); }
BOOL CVideoEncoderAdv7343::SetStandardPal() { return WriteTable(ChipTables::kAdv7343Pal); }
BOOL CVideoEncoderAdv7343::SetStandardNtsc() { return WriteTable(ChipTables::kAdv7343Ntsc); }
// Internal sync is master timing and external sync is slave timing, so both set the same field of
// 0x84.
BOOL CVideoEncoderAdv7343::SetSyncInternal() { return SetMasterTiming(); }
BOOL CVideoEncoderAdv7343::SetSyncExternal(UINT uiMode) { return SetSlaveTiming(uiMode); }
// This sets bits 1-2 of 0x84: any non-zero mode writes 1 and mode 0 writes 3, while master timing
// writes 0. With the register at 0x00, mode 0 gives 0x06 and mode 2 gives 0x02.
BOOL CVideoEncoderAdv7343::SetSlaveTiming(UINT uiMode) { return WriteField(0x84, 1, 2, uiMode ? 1 : 3); }
BOOL CVideoEncoderAdv7343::SetMasterTiming() { return WriteField(0x84, 1, 2, 0); }
BOOL CVideoEncoderAdv7343::EnableOutputOption() { return WriteField(0x84, 6, 1, 1); }
BOOL CVideoEncoderAdv7343::DisableOutputOption() { return WriteField(0x84, 6, 1, 0); }

BOOL CVideoEncoderAdv7343::TestIicAccess() {
  // The test register 0x84 also holds the timing and output-option bits set above. The test
  // overwrites it with 0x55 and 0xAA and restores the earlier value only when that value could be
  // read first.
  return RunChipIicTest(m_pIicMaster, m_ucWriteAddress, m_ucReadAddress, 0x84, "adv7343 Wr %x error!!", kIicTestPasses);
}

// ---- SAA7105 ----------------------------------------------------------------------------

CVideoEncoderSaa7105::CVideoEncoderSaa7105(CIicMaster* pIicMaster) : CVideoEncoder(pIicMaster) {
  // Uses the same single address, 0x88, as the SAA7128 default.
  m_ucWriteAddress = 0x88;
  m_ucReadAddress = 0x88;
}

BOOL CVideoEncoderSaa7105::Initial() { return WriteTable(ChipTables::kSaa7105Initial); }
BOOL CVideoEncoderSaa7105::PowerDown() { return WriteField(0x61, 6, 1, 1); }
// The standards are fields only, each applied on top of what the chip holds.
BOOL CVideoEncoderSaa7105::SetStandardPal() { return WriteFields(ChipTables::kSaa7105PalFields); }
BOOL CVideoEncoderSaa7105::SetStandardNtsc() { return WriteFields(ChipTables::kSaa7105NtscFields); }

BOOL CVideoEncoderSaa7105::SetSyncInternal() {
  // Master timing goes first, then ClearReg5EBit6; both are attempted and both must succeed.
  const BOOL bMaster = SetMasterTiming();
  const BOOL bClear = ClearReg5EBit6();
  return bMaster && bClear;
}

BOOL CVideoEncoderSaa7105::SetMasterTiming() { return WriteField(0x62, 7, 1, 0); }
BOOL CVideoEncoderSaa7105::SetSubcarrierPhase(UINT uiValue) { return WriteRegister(0x5A, PhaseByte(uiValue)); }
BOOL CVideoEncoderSaa7105::EnableOutputOption() { return WriteField(0x3A, 7, 1, 1); }
BOOL CVideoEncoderSaa7105::DisableOutputOption() { return WriteField(0x3A, 7, 1, 0); }

BOOL CVideoEncoderSaa7105::SelectOutputFormat0() {
  // Whole-register writes in order, each attempted even after a failure.
  static constexpr RegisterPair kFormat[] = {{0x2D, 0xB0}, {0x17, 0x1B}, {0x18, 0x1B}, {0x19, 0x1F}};
  return WriteTable(kFormat);
}

BOOL CVideoEncoderSaa7105::SelectOutputFormat2() {
  // Differs from format 0 only in 0x2D (0x80 instead of 0xB0) and 0x19 (0x1B instead of 0x1F).
  static constexpr RegisterPair kFormat[] = {{0x2D, 0x80}, {0x17, 0x1B}, {0x18, 0x1B}, {0x19, 0x1B}};
  return WriteTable(kFormat);
}

BOOL CVideoEncoderSaa7105::TestIicAccess() {
  // The same test as the SAA7128: register 0x26, read back at the write address.
  return RunChipIicTest(m_pIicMaster, m_ucWriteAddress, m_ucWriteAddress, 0x26, "Saa7105 Wr %x error!!",
                        kIicTestPasses);
}

/*
 * Drives the video decoder chips over an I2C master. The base class turns register, table and
 * bit-field writes into master transfers, using the object's write and read addresses, and reports
 * FALSE when there is no master. Each chip class maps its operations (start-up, standard, input
 * selection, picture controls, lock status) onto fixed registers and register tables. Base
 * operations a chip does not override succeed without bus traffic, except input selection, which
 * fails. RunChipIicTest, shared with the encoders, checks one register with a 0x55/0xAA
 * write-and-read-back loop and puts its value back.
 */
#include "VideoDecoder.h"

#include <cstdio>

#include "IicMaster.h"
#include "nxplatform/clock.h"
#include "nxplatform/message_sink.h"

// ---- Shared self-test -------------------------------------------------------------------

BOOL RunChipIicTest(CIicMaster* pIicMaster, uint8_t ucWriteAddress, uint8_t ucReadAddress, uint8_t ucRegister,
                    const char* pszMessageFormat, int nPasses) {
  // Without a master nothing is tested and no message is shown.
  if (!pIicMaster) return FALSE;
  char szMessage[64];
  // The format gets the write address as its one argument, and text past 63 characters is cut. The
  // buffer is filled before any transfer.
  std::snprintf(szMessage, sizeof szMessage, pszMessageFormat, unsigned(ucWriteAddress));

  // The test register may matter (on the ADV7343 it programs the output timing): keep
  // what it holds and put it back afterwards, whatever the test found.
  uint8_t ucOriginal = 0;
  // A failed read here only means the register is not restored at the end; the test itself still
  // runs.
  const bool bHaveOriginal = pIicMaster->Read(ucReadAddress, ucRegister, &ucOriginal, 1) != FALSE;

  bool bPassed = true;
  // Each pass writes 0x55 and then 0xAA, and the first mismatch ends the loop. A chip that passes
  // therefore sees 2 × nPasses writes and reads, which is 200 with kIicTestPasses.
  for (int nPass = 0; bPassed && nPass < nPasses; ++nPass) {
    uint8_t ucValue = 0x55;
    // Write results are not checked here: a write that did not land shows up as a wrong read-back.
    pIicMaster->Write(ucWriteAddress, ucRegister, &ucValue, 1);
    // The buffer is seeded with the opposite pattern so that a read which leaves it untouched
    // cannot pass. A failed read gives 0xFF, which matches neither pattern.
    uint8_t ucRead = 0xAA;
    pIicMaster->Read(ucReadAddress, ucRegister, &ucRead, 1);
    if (ucRead != 0x55) {
      bPassed = false;
      break;
    }
    ucValue = 0xAA;
    pIicMaster->Write(ucWriteAddress, ucRegister, &ucValue, 1);
    ucRead = 0x55;
    pIicMaster->Read(ucReadAddress, ucRegister, &ucRead, 1);
    if (ucRead != 0xAA) bPassed = false;
  }
  // The restore runs after a pass or a failure alike, and its own result is ignored.
  if (bHaveOriginal) pIicMaster->Write(ucWriteAddress, ucRegister, &ucOriginal, 1);

  // Shown with no I2C mutex held (every transfer above has released it).
  if (!bPassed) nxplat::ShowMessage(szMessage);
  return bPassed ? TRUE : FALSE;
}

// ---- Base -------------------------------------------------------------------------------

BOOL CVideoDecoder::ReadRegister(uint8_t ucRegister, ULONG* pulValue) {
  // A null output pointer is refused before any bus traffic.
  if (!pulValue) return FALSE;
  uint8_t ucValue = 0xFF;
  // With no master the result is FALSE and the value becomes 0xFF, the same as after a failed
  // read.
  const BOOL bOk = m_pIicMaster ? m_pIicMaster->Read(m_ucReadAddress, ucRegister, &ucValue, 1) : FALSE;
  *pulValue = bOk ? ucValue : 0xFF;
  return bOk;
}

BOOL CVideoDecoder::WriteRegister(uint8_t ucRegister, uint8_t ucValue) {
  return m_pIicMaster ? m_pIicMaster->Write(m_ucWriteAddress, ucRegister, &ucValue, 1) : FALSE;
}

// Every pair is written in table order even after one fails, so one bad byte does not leave the
// rest unwritten. An empty table returns TRUE.
BOOL CVideoDecoder::WriteTable(RegisterTable table) {
  BOOL bOk = TRUE;
  for (const RegisterPair& pair : table) {
    if (!WriteRegister(pair.ucRegister, pair.ucValue)) bOk = FALSE;
  }
  return bOk;
}

// The master reads the register at m_ucReadAddress, replaces the field and writes the byte back at
// m_ucWriteAddress, so bits outside the field keep what the chip holds. For example, shift 0,
// width 3 and value 5 on a register holding 0xF8 write 0xFD.
BOOL CVideoDecoder::WriteField(uint8_t ucRegister, uint8_t ucShift, uint8_t ucWidth, uint8_t ucValue) {
  if (!m_pIicMaster) return FALSE;
  return m_pIicMaster->WriteBits(m_ucWriteAddress, m_ucReadAddress, ucRegister, &ucValue, ucShift, ucWidth);
}

// The chip classes below pass their write address as the read address; the masters set the
// read/write bit themselves.
BOOL CVideoDecoder::RunIicTest(uint8_t ucRegister, const char* pszMessageFormat, uint8_t ucReadAddress) {
  return RunChipIicTest(m_pIicMaster, m_ucWriteAddress, ucReadAddress, ucRegister, pszMessageFormat, kIicTestPasses);
}

// Defaults for chips without the operation: each reports success without any bus traffic.
BOOL CVideoDecoder::Reserved2() { return TRUE; }
BOOL CVideoDecoder::Initial() { return TRUE; }
BOOL CVideoDecoder::SetStandardPal() { return TRUE; }
BOOL CVideoDecoder::SetStandardNtsc() { return TRUE; }
BOOL CVideoDecoder::EnableOutputOption() { return TRUE; }
BOOL CVideoDecoder::DisableOutputOption() { return TRUE; }
BOOL CVideoDecoder::PrepareSyncSource() { return TRUE; }
BOOL CVideoDecoder::IsSignalLocked() { return TRUE; }
// A decoder has only the inputs it overrides: asking for another one fails.
BOOL CVideoDecoder::SelectInputCvbs() { return FALSE; }
BOOL CVideoDecoder::SelectInputCvbs2() { return FALSE; }
BOOL CVideoDecoder::SelectInputCvbs3() { return FALSE; }
BOOL CVideoDecoder::SelectInputCvbs4() { return FALSE; }
BOOL CVideoDecoder::SelectInputSvideo() { return FALSE; }
BOOL CVideoDecoder::SelectInputComponent() { return FALSE; }
BOOL CVideoDecoder::SelectInputCvbs5() { return FALSE; }
BOOL CVideoDecoder::SelectInputAux() { return FALSE; }
BOOL CVideoDecoder::ClearInputOption() { return TRUE; }
BOOL CVideoDecoder::SetInputOption() { return TRUE; }
BOOL CVideoDecoder::SetContrast(UINT) { return TRUE; }
BOOL CVideoDecoder::SetBrightness(UINT) { return TRUE; }
BOOL CVideoDecoder::SetHue(UINT) { return TRUE; }
BOOL CVideoDecoder::SetSubSaturation(UINT, UINT) { return TRUE; }
BOOL CVideoDecoder::SetSaturation(UINT) { return TRUE; }
BOOL CVideoDecoder::TestIicAccess() { return TRUE; }

// ---- TVP5147 ----------------------------------------------------------------------------

namespace {
// The TVP5147 uses this one address for both reads and writes.
constexpr uint8_t kTvp5147Address = 0xB8;
constexpr uint8_t kTvp5147TestRegister = 0xE8;
constexpr uint8_t kTvp5147StatusRegister = 0x3A;
constexpr uint8_t kTvp5147LockBits = 0x06;  // horizontal and vertical lock
}  // namespace

CVideoDecoderTvp5147::CVideoDecoderTvp5147(CIicMaster* pIicMaster) : CVideoDecoder(pIicMaster) {
  m_ucWriteAddress = kTvp5147Address;
  m_ucReadAddress = kTvp5147Address;
}

BOOL CVideoDecoderTvp5147::Initial() {
  // Both halves are written whatever the first returned, with the fixed pause between them. The
  // result is TRUE only when every byte of both halves was written.
  const BOOL bFirst = WriteTable(ChipTables::kTvp5147InitialPart1);
  nxplat::SleepMs(ChipTables::kTvp5147InitialPauseMs);
  const BOOL bSecond = WriteTable(ChipTables::kTvp5147InitialPart2);
  return bFirst && bSecond;
}

BOOL CVideoDecoderTvp5147::SetStandardPal() { return WriteTable(ChipTables::kTvp5147Pal); }
BOOL CVideoDecoderTvp5147::SetStandardNtsc() { return WriteTable(ChipTables::kTvp5147Ntsc); }
BOOL CVideoDecoderTvp5147::EnableOutputOption() { return WriteField(0x31, 0, 3, 5); }
BOOL CVideoDecoderTvp5147::DisableOutputOption() { return WriteField(0x31, 0, 3, 0); }

BOOL CVideoDecoderTvp5147::IsSignalLocked() {
  uint8_t ucStatus = 0;
  // A status that cannot be read is no lock.
  if (!m_pIicMaster || !m_pIicMaster->Read(m_ucReadAddress, kTvp5147StatusRegister, &ucStatus, 1)) return FALSE;
  // Both lock bits must be set: a status of 0x0E counts as locked, while 0x04 (one bit only) does
  // not.
  return (ucStatus & kTvp5147LockBits) == kTvp5147LockBits;
}

BOOL CVideoDecoderTvp5147::SelectInput(uint8_t ucSelect, uint8_t ucLumaPath, uint8_t ucClampBit) {
  // Register 0x00 is replaced whole, while bits 6-7 of 0x07 and bit 3 of 0x0D are
  // read-modify-write fields. All three are attempted even when one fails.
  const BOOL b0 = WriteRegister(0x00, ucSelect);
  const BOOL b1 = WriteField(0x07, 6, 2, ucLumaPath);
  const BOOL b2 = WriteField(0x0D, 3, 1, ucClampBit);
  return b0 && b1 && b2;
}

BOOL CVideoDecoderTvp5147::SelectInputCvbs() { return SelectInput(0x0C, 0, 0); }
BOOL CVideoDecoderTvp5147::SelectInputSvideo() { return SelectInput(0x55, 2, 1); }
BOOL CVideoDecoderTvp5147::SelectInputComponent() { return SelectInput(0x96, 2, 1); }
BOOL CVideoDecoderTvp5147::SetInputOption() { return WriteField(0x75, 4, 1, 1); }
BOOL CVideoDecoderTvp5147::SetContrast(UINT uiValue) { return WriteRegister(0x0A, PictureByte(uiValue)); }
BOOL CVideoDecoderTvp5147::SetBrightness(UINT uiValue) { return WriteRegister(0x09, PictureByte(uiValue)); }
// Hue adds 128 in eight bits and wraps: 0 gives 128, 127 gives 255 and 128 gives 0. A value of 300
// is first clamped to 255 and then becomes 127.
BOOL CVideoDecoderTvp5147::SetHue(UINT uiValue) { return WriteRegister(0x0C, uint8_t(PictureByte(uiValue) + 128)); }
BOOL CVideoDecoderTvp5147::SetSaturation(UINT uiValue) { return WriteRegister(0x0B, PictureByte(uiValue)); }

BOOL CVideoDecoderTvp5147::TestIicAccess() {
  // Register 0xE8 is tested, with the write address also used for the read-back.
  return RunIicTest(kTvp5147TestRegister, "Tvp5147 Wr %x error!!", m_ucWriteAddress);
}

// ---- ADV7180 ----------------------------------------------------------------------------

namespace {
constexpr uint8_t kAdv7180TestRegister = 0xE8;
constexpr uint8_t kAdv7180StatusRegister = 0x10;
constexpr uint8_t kAdv7180LockBit = 0x01;
}  // namespace

// The chip starts at 0x40/0x41. SetIicAddress42 moves this object to 0x42/0x43, which changes the
// tables chosen by SelectInputCvbs.
CVideoDecoderAdv7180::CVideoDecoderAdv7180(CIicMaster* pIicMaster) : CVideoDecoder(pIicMaster) { SetIicAddress40(); }

void CVideoDecoderAdv7180::SetIicAddress42() {
  m_ucWriteAddress = 0x42;
  m_ucReadAddress = 0x43;
}

void CVideoDecoderAdv7180::SetIicAddress40() {
  m_ucWriteAddress = 0x40;
  m_ucReadAddress = 0x41;
}

// SetStandardPal is not overridden, so on this chip it returns TRUE without writing anything.
BOOL CVideoDecoderAdv7180::SetStandardNtsc() { return WriteTable(ChipTables::kAdv7180Ntsc); }
BOOL CVideoDecoderAdv7180::EnableOutputOption() { return WriteField(0x04, 1, 1, 1); }
BOOL CVideoDecoderAdv7180::DisableOutputOption() { return WriteField(0x04, 1, 1, 0); }

BOOL CVideoDecoderAdv7180::IsSignalLocked() {
  uint8_t ucStatus = 0;
  if (!m_pIicMaster || !m_pIicMaster->Read(m_ucReadAddress, kAdv7180StatusRegister, &ucStatus, 1)) return FALSE;
  // Only bit 0 of the status register decides the lock, and a status that cannot be read gives
  // FALSE.
  return (ucStatus & kAdv7180LockBit) != 0;
}

BOOL CVideoDecoderAdv7180::SelectInputCvbs() {
  // At any address other than 0x42 the plain CVBS table is used; at 0x42, m_bAltInputMap picks
  // between the two 0x42 tables.
  if (m_ucWriteAddress != 0x42) return WriteTable(ChipTables::kAdv7180Cvbs);
  return WriteTable(m_bAltInputMap ? RegisterTable(ChipTables::kAdv7180Cvbs42Alt)
                                   : RegisterTable(ChipTables::kAdv7180Cvbs42));
}

BOOL CVideoDecoderAdv7180::SelectInputCvbs2() { return WriteTable(ChipTables::kAdv7180Cvbs2); }
BOOL CVideoDecoderAdv7180::SelectInputCvbs3() { return WriteTable(ChipTables::kAdv7180Cvbs3); }
BOOL CVideoDecoderAdv7180::SelectInputCvbs4() { return WriteTable(ChipTables::kAdv7180Cvbs4); }

BOOL CVideoDecoderAdv7180::SelectInputSvideo() {
  return WriteTable(m_bAltInputMap ? RegisterTable(ChipTables::kAdv7180SvideoAlt)
                                   : RegisterTable(ChipTables::kAdv7180Svideo));
}

BOOL CVideoDecoderAdv7180::SelectInputComponent() { return WriteTable(ChipTables::kAdv7180Component); }
// Writes the 0x42 CVBS table whatever address this object holds.
BOOL CVideoDecoderAdv7180::SelectInputCvbs5() { return WriteTable(ChipTables::kAdv7180Cvbs42); }
BOOL CVideoDecoderAdv7180::SetContrast(UINT uiValue) { return WriteRegister(0x08, PictureByte(uiValue)); }
BOOL CVideoDecoderAdv7180::SetBrightness(UINT uiValue) {
  // Brightness and hue are offset by 128 with eight-bit wrap: 0 gives 128 and 255 gives 127.
  return WriteRegister(0x0A, uint8_t(PictureByte(uiValue) + 128));
}
BOOL CVideoDecoderAdv7180::SetHue(UINT uiValue) { return WriteRegister(0x0B, uint8_t(PictureByte(uiValue) + 128)); }

BOOL CVideoDecoderAdv7180::SetSubSaturation(UINT uiValue, UINT uiComponent) {
  switch (uiComponent) {
    // Component 0 goes to 0xE3 and component 1 to 0xE4. Any other component is refused before the
    // bus is used.
    case 0: return WriteRegister(0xE3, PictureByte(uiValue));
    case 1: return WriteRegister(0xE4, PictureByte(uiValue));
    default: return FALSE;  // the chip has two
  }
}

BOOL CVideoDecoderAdv7180::TestIicAccess() {
  // Runs the same self-test on register 0xE8 as the TVP5147, at whichever of the two addresses is
  // currently set.
  return RunIicTest(kAdv7180TestRegister, "adv7180 Wr %x error!!", m_ucWriteAddress);
}

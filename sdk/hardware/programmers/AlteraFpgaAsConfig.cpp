/*
 * Programs, reads back and verifies the card's serial configuration flash by driving its protocol
 * over virtual pin operations, and pulses nCONFIG so the FPGA reloads from it. The image
 * operations run one sequence: open the image stream, open the pins, ProgramStart, CheckSiliconId
 * to learn the density and size, then erase and program pages, read, or verify, then ProgramDone
 * and Finish. Command and address bytes go out most significant bit first, while image bytes
 * travel least significant bit first in both directions. Progress sits behind a mutex so another
 * thread can poll GetProgress, and CNx2200ioFpgaConfig supplies the pin operations through its pin
 * window.
 */
#include "AlteraFpgaAsConfig.h"

#include <cstdio>

#include <nxplatform/clock.h>

#include "LogFile.h"

namespace {

// A short pause between the read clock's edges. It does not give the processor away:
// a read costs two pauses per bit, and a thread that yields on a busy host can wait a
// whole scheduler slice each time, which made reading a large flash take hours. The
// register read that follows orders the posted pin writes anyway.
inline void PauseBetweenEdges() {
#if defined(__x86_64__) || defined(__i386__)
  // On other architectures this compiles to nothing, so the edges are separated only by the pin
  // writes themselves.
  __builtin_ia32_pause();
#endif
}

// Progress and result texts go to the host program's standard output as they happen.
void Say(const char* pszText) {
  std::fputs(pszText, stdout);
  std::fflush(stdout);
}

}  // namespace

// ---- Protocol engine -----------------------------------------------------------------

CAlteraFpgaAsConfig::CAlteraFpgaAsConfig() : m_pProgramFile(new CAlteraFpgaProgramFile), m_pLock(new std::mutex) {}

// The stream is closed before it is deleted; the mutex is owned too and goes last.
CAlteraFpgaAsConfig::~CAlteraFpgaAsConfig() {
  m_pProgramFile->Close();
  delete m_pProgramFile;
  delete m_pLock;
}

// The bound for a bulk erase, in ms, by density: 1 Mbit gets 10 s and 4 Mbit gets 20 s. Any other
// value, 16 or the 0 held before a silicon ID is read, gets 60 s.
ULONG CAlteraFpgaAsConfig::BulkEraseBoundMs(ULONG ulDensityMbit) {
  switch (ulDensityMbit) {
    case 1: return 10000;
    case 4: return 20000;
    default: return 60000;
  }
}

void CAlteraFpgaAsConfig::SetBuffer(unsigned char* pData, ULONG ulSize) { m_pProgramFile->SetBuffer(pData, ulSize); }

void CAlteraFpgaAsConfig::SetFileName(const std::string& strPath) { m_pProgramFile->SetFileName(strPath); }

// Both outputs are filled under one lock, so a poller never pairs one operation's code with
// another's percent. A null pointer gives FALSE and touches nothing.
BOOL CAlteraFpgaAsConfig::GetProgress(ULONG* pulOperation, ULONG* pulPercent) {
  if (pulOperation == nullptr || pulPercent == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(*m_pLock);
  *pulOperation = m_ulOperation;
  *pulPercent = m_ulProgress;
  return TRUE;
}

void CAlteraFpgaAsConfig::SetProgress(ULONG ulOperation, ULONG ulPercent) {
  std::lock_guard<std::mutex> lock(*m_pLock);
  m_ulOperation = ulOperation;
  m_ulProgress = ulPercent;
}

// Mirrors a byte so the lowest bit ends up highest, e.g. 0x06 becomes 0x60.
unsigned char CAlteraFpgaAsConfig::ReverseBits(unsigned char ucByte) {
  unsigned char ucResult = 0;
  for (int i = 0; i < 8; ++i) {
    ucResult = static_cast<unsigned char>((ucResult << 1) | (ucByte & 1));
    ucByte = static_cast<unsigned char>(ucByte >> 1);
  }
  return ucResult;
}

// ASDI is set while DCLK is low, so it is stable before the rising edge; the chain stops at the
// first pin write that fails.
BOOL CAlteraFpgaAsConfig::SendBit(ULONG ulBit) {
  // The flash samples ASDI on the rising edge.
  return SetDclk(0) && SetAsdi(ulBit & 1) && SetDclk(1) ? TRUE : FALSE;
}

// SendByteMsbFirst reuses this on the mirrored byte, so 0x06 goes out as 0,0,0,0,0,1,1,0.
BOOL CAlteraFpgaAsConfig::SendByteLsbFirst(unsigned char ucByte) {
  for (int i = 0; i < 8; ++i) {
    if (!SendBit((ucByte >> i) & 1)) return FALSE;
  }
  return TRUE;
}

BOOL CAlteraFpgaAsConfig::SendByteMsbFirst(unsigned char ucByte) { return SendByteLsbFirst(ReverseBits(ucByte)); }

// The level is read only after the rising edge and a flush, so pin writes a driver batches have
// reached the card before DATA is sampled.
BOOL CAlteraFpgaAsConfig::ReadBit(ULONG* pulBit) {
  if (!SetDclk(0)) return FALSE;
  PauseBetweenEdges();
  if (!SetDclk(1)) return FALSE;
  PauseBetweenEdges();
  FlushPins();
  ULONG ulLevel = 0;
  if (!GetDataOut(&ulLevel)) return FALSE;
  *pulBit = ulLevel & 1;
  return TRUE;
}

// The flush up front pushes out the command and address before the first clock. The first bit read
// lands in bit 0.
BOOL CAlteraFpgaAsConfig::ReadByteLsbFirst(unsigned char* pucByte) {
  FlushPins();
  unsigned char ucValue = 0;
  for (int i = 0; i < 8; ++i) {
    ULONG ulBit = 0;
    if (!ReadBit(&ulBit)) return FALSE;
    ucValue = static_cast<unsigned char>(ucValue | (ulBit << i));
  }
  *pucByte = ucValue;
  return TRUE;
}

// Unlike the LSB-first read this does not flush first; its callers flush after the command phase.
// The first bit read becomes bit 7.
BOOL CAlteraFpgaAsConfig::ReadByteMsbFirst(unsigned char* pucByte) {
  unsigned char ucValue = 0;
  for (int i = 0; i < 8; ++i) {
    ULONG ulBit = 0;
    if (!ReadBit(&ulBit)) return FALSE;
    ucValue = static_cast<unsigned char>((ucValue << 1) | ulBit);
  }
  *pucByte = ucValue;
  return TRUE;
}

// A FALSE from the stream ends programming or verifying at that byte.
BOOL CAlteraFpgaAsConfig::ReadFileByte(unsigned char* pucByte) { return m_pProgramFile->Read(pucByte, 1); }

// A one-byte command in a frame of its own, for commands that take no reply: nCS low, the opcode,
// then nCS high.
BOOL CAlteraFpgaAsConfig::SendCommand(unsigned char ucCommand) {
  if (!SetNcs(0) || !SendByteMsbFirst(ucCommand) || !SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

// A 24-bit address, high byte first: 0x000100 goes out as 0x00, 0x01, 0x00, and any bits above 23
// are dropped.
BOOL CAlteraFpgaAsConfig::SendAddress(ULONG ulAddress) {
  return SendByteMsbFirst(static_cast<unsigned char>(ulAddress >> 16)) &&
                 SendByteMsbFirst(static_cast<unsigned char>((ulAddress >> 8) & 0xFF)) &&
                 SendByteMsbFirst(static_cast<unsigned char>(ulAddress & 0xFF))
             ? TRUE
             : FALSE;
}

BOOL CAlteraFpgaAsConfig::WaitWhileBusy(ULONG ulBoundMs, const char* pszWhat, unsigned char* pucStatus) {
  // A flash whose write-in-progress bit never clears (or a DATA line stuck high) must
  // not hold the caller for ever. The status is read once more after the bound, so a
  // caller descheduled past it is not failed for that.
  const uint64_t ullDeadline = nxplat::NowMs() + ulBoundMs;
  // Each pass clocks another status byte out of the same frame; nCS is not touched between them.
  for (;;) {
    const bool bLast = nxplat::NowMs() > ullDeadline;
    unsigned char ucStatus = 0xFF;
    if (!ReadByteMsbFirst(&ucStatus)) return FALSE;
    if (pucStatus) *pucStatus = ucStatus;
    // Only the busy bit decides the result; the failure bits are left to the caller, which gets
    // the byte through pucStatus.
    if ((ucStatus & kStatusBusy) == 0) return TRUE;
    if (bLast) {
      g_LogFile.Write("CAlteraFpgaAsConfig::%s flash still busy after %u ms", pszWhat, ulBoundMs);
      return FALSE;
    }
  }
}

// Programming state: nCONFIG low and nCE high, with nCS high so no flash frame is open.
// ProgramDone reverses the first two.
BOOL CAlteraFpgaAsConfig::ProgramStart() {
  if (!SetNConfig(0) || !SetNce(1) || !SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

BOOL CAlteraFpgaAsConfig::ProgramDone() {
  if (!SetNce(0) || !SetNConfig(1) || !SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

// The density is not known yet, so a wait uses the 16 Mbit bound of 60 s. nCS high at the end
// closes the status frame either way.
BOOL CAlteraFpgaAsConfig::WaitUntilIdle() {
  if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadStatus)) return FALSE;
  FlushPins();
  unsigned char ucStatus = 0xFF;
  if (!ReadByteMsbFirst(&ucStatus)) return FALSE;
  // 0xFF is nobody driving DATA: no part, or a stuck line; the silicon ID says so.
  if ((ucStatus & kStatusBusy) != 0 && ucStatus != 0xFF) {
    g_LogFile.Write("CAlteraFpgaAsConfig::CheckSiliconId the flash is busy (status 0x%02x); waiting until it is done",
                    ucStatus);
    if (!WaitWhileBusy(BulkEraseBoundMs(16), "CheckSiliconId")) return FALSE;
  }
  if (!SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

// Returns 1 for a supported part, kWrongProgrammingFile for an image larger than it, and 0 for any
// other failure. The ID command takes three dummy bytes before the one-byte ID is read.
int CAlteraFpgaAsConfig::CheckSiliconId(ULONG ulImageSize) {
  // A busy part answers only its status: its ID would read 0xFF.
  if (!WaitUntilIdle()) return 0;
  if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadSiliconId) || !SendByteMsbFirst(0) || !SendByteMsbFirst(0) ||
      !SendByteMsbFirst(0)) {
    return 0;
  }
  FlushPins();
  unsigned char ucId = 0;
  if (!ReadByteMsbFirst(&ucId)) return 0;

  std::printf("\nInfo: Silicon ID - 0x%x \n", ucId);
  std::fflush(stdout);
  ULONG ulDensity = 0;
  // Only these three IDs are accepted, each mapped to its density in Mbit.
  switch (ucId) {
    case 0x10: ulDensity = 1; break;
    case 0x12: ulDensity = 4; break;
    case 0x14: ulDensity = 16; break;
    default: Say("\nError: Unsupported Device"); return 0;
  }
  std::printf("Info: Serial Configuration Device - EPCS%d\n", static_cast<int>(ulDensity));
  std::fflush(stdout);
  m_ulDensityMbit = ulDensity;
  // Mbit to bytes: 1 Mbit is 2^20 / 8 = 2^17 bytes, so a 4 Mbit part gives 4 << 17 = 524288.
  m_ulDeviceSize = ulDensity << 17;
  // Compared unsigned: no image size can pass as a small one.
  if (ulImageSize != kNoImageSize && ulImageSize > m_ulDeviceSize) {
    Say("\nError: Wrong programming file");
    return kWrongProgrammingFile;
  }
  if (!SetNcs(1)) return 0;
  FlushPins();
  return 1;
}

// Write enable goes in its own frame before the erase command. The read-status frame opened next
// stays open through the wait and the failure check.
BOOL CAlteraFpgaAsConfig::BulkErase() {
  if (!SendCommand(kCmdWriteEnable) || !SendCommand(kCmdBulkErase)) return FALSE;
  if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadStatus)) return FALSE;
  FlushPins();
  Say("Info: Erasing...\n");
  unsigned char ucStatus = 0;
  if (!WaitWhileBusy(BulkEraseBoundMs(m_ulDensityMbit), "BulkErase", &ucStatus)) return FALSE;
  if (ucStatus & kStatusEraseFailed) {
    g_LogFile.Write("CAlteraFpgaAsConfig::BulkErase the flash reports the erase failed (status 0x%02x)", ucStatus);
    return FALSE;
  }
  Say("Info: Erase Done");
  if (!SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

// Writes the image from address 0 in 256-byte pages: 600 bytes make 3 pages of 256, 256 and 88.
BOOL CAlteraFpgaAsConfig::ProgramPages(ULONG ulSize) {
  Say("\nInfo: Start programming process.\n");
  SetProgress(kOperationProgram, 0);
  const ULONG ulPages = ulSize / 256 + (ulSize % 256 ? 1 : 0);
  if (!SendCommand(kCmdWriteEnable)) return FALSE;
  Say("\nInfo: Programming...\n");
  for (ULONG p = 0; p < ulPages; ++p) {
    const ULONG ulAddress = p * 256;
    const ULONG ulBytes = (p + 1 == ulPages && ulSize % 256) ? ulSize % 256 : 256;
    // Write enable is sent again before each page; every page program frame is preceded by its own
    // write enable.
    if (!SendCommand(kCmdWriteEnable)) return FALSE;
    if (!SetNcs(0) || !SendByteMsbFirst(kCmdPageProgram) || !SendAddress(ulAddress)) return FALSE;
    FlushPins();
    for (ULONG i = 0; i < ulBytes; ++i) {
      unsigned char ucByte = 0;
      if (!ReadFileByte(&ucByte)) return FALSE;
      // Image bytes travel least significant bit first, both ways.
      if (!SendByteLsbFirst(ucByte)) return FALSE;
    }
    if (!SetNcs(1)) return FALSE;
    FlushPins();
    if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadStatus)) return FALSE;
    FlushPins();
    unsigned char ucStatus = 0;
    if (!WaitWhileBusy(kPageProgramBoundMs, "ProgramPages", &ucStatus)) return FALSE;
    if (ucStatus & kStatusProgramFailed) {
      g_LogFile.Write("CAlteraFpgaAsConfig::ProgramPages the flash reports the page at 0x%06x failed (status 0x%02x)",
                      ulAddress, ucStatus);
      return FALSE;
    }
    if (!SetNcs(1)) return FALSE;
    FlushPins();
    // Reports 100 * p / ulPages after page p, so with 3 pages the reports are 0, 33 and 66; the
    // 100 after the loop marks completion.
    SetProgress(kOperationProgram, 100 * p / ulPages);
  }
  SetProgress(kOperationProgram, 100);
  Say("Info: Programming successful\n");
  return TRUE;
}

// Reads all m_ulDeviceSize bytes from address 0 within a single read frame, with one command and
// one address.
BOOL CAlteraFpgaAsConfig::ReadPages() {
  Say("Info: Reading...\n");
  SetProgress(kOperationRead, 0);
  if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadBytes) || !SendAddress(0)) return FALSE;
  FlushPins();
  for (ULONG i = 0; i < m_ulDeviceSize; ++i) {
    unsigned char ucByte = 0;
    if (!ReadByteLsbFirst(&ucByte)) return FALSE;
    // A caller's block smaller than the flash takes what fits; the rest is dropped.
    // A file that refuses a byte ends the read: the copy is incomplete.
    if (!m_pProgramFile->Write(&ucByte, 1) && m_pProgramFile->WriteFailed()) {
      g_LogFile.Write("%s", "CAlteraFpgaAsConfig::ReadDevice the read-back file could not be written");
      return FALSE;
    }
    // Updated every 256 bytes: for a 1 Mbit part's 131072 bytes, byte 65536 reports 50.
    if (i % 256 == 0) SetProgress(kOperationRead, 100 * i / m_ulDeviceSize);
  }
  if (!SetNcs(1)) return FALSE;
  FlushPins();
  // The flush comes after the frame is closed; its failure fails the read even though every byte
  // was taken.
  if (!m_pProgramFile->Flush()) {
    g_LogFile.Write("%s", "CAlteraFpgaAsConfig::ReadDevice the read-back file could not be written");
    return FALSE;
  }
  Say("Info: Read successful\n");
  SetProgress(kOperationRead, 100);
  return TRUE;
}

// Compares only ulSize bytes against the image reread from its start, stopping at the first byte
// that differs; flash beyond the image is not compared.
BOOL CAlteraFpgaAsConfig::VerifyPages(ULONG ulSize) {
  Say("Info: Verifying...\n");
  SetProgress(kOperationVerify, 0);
  m_pProgramFile->SeekToBegin();
  if (!SetNcs(0) || !SendByteMsbFirst(kCmdReadBytes) || !SendAddress(0)) return FALSE;
  FlushPins();
  for (ULONG i = 0; i < ulSize; ++i) {
    unsigned char ucFlash = 0, ucImage = 0;
    if (!ReadByteLsbFirst(&ucFlash)) return FALSE;
    if (!ReadFileByte(&ucImage)) return FALSE;
    if (ucFlash != ucImage) return FALSE;
    if (i % 256 == 0) SetProgress(kOperationVerify, 100 * i / ulSize);
  }
  Say("Info: Verify completed\n");
  SetProgress(kOperationVerify, 100);
  if (!SetNcs(1)) return FALSE;
  FlushPins();
  return TRUE;
}

BOOL CAlteraFpgaAsConfig::Finish() {
  const BOOL bClosed = Close();
  // The stream is closed even when the pins could not all be released, so that the
  // next operation can open it again.
  m_pProgramFile->Close();
  return bClosed;
}

BOOL CAlteraFpgaAsConfig::OpenImage(const char* pszOperation, ULONG* pulSize) {
  if (!m_pProgramFile->Open(0)) {
    g_LogFile.Write("CAlteraFpgaAsConfig::%s the programming file cannot be read", pszOperation);
    return FALSE;
  }
  // A zero size closes the stream again, so a refused image leaves nothing open.
  m_pProgramFile->GetSize(pulSize);
  if (*pulSize == 0) {
    g_LogFile.Write("CAlteraFpgaAsConfig::%s the programming file is empty", pszOperation);
    m_pProgramFile->Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CAlteraFpgaAsConfig::RunImageOperation(const char* pszOperation, BOOL bProgram, BOOL bVerify) {
  // The image is known readable and not empty before the card is touched; its size is
  // checked against the flash found before anything is erased.
  ULONG ulSize = 0;
  if (!OpenImage(pszOperation, &ulSize)) return FALSE;
  if (!Open()) {
    m_pProgramFile->Close();
    return FALSE;
  }
  // Only exactly 1 passes, so kWrongProgrammingFile, though nonzero, stops the run before anything
  // is erased.
  BOOL bOk = ProgramStart() && CheckSiliconId(ulSize) == 1;
  if (bOk && bProgram) bOk = BulkErase() && ProgramPages(ulSize);
  if (bOk && bVerify) bOk = VerifyPages(ulSize);
  if (bOk) bOk = ProgramDone();
  // Finish runs whatever failed before it, and its own result counts: a run whose pins could not
  // be released reports FALSE.
  const BOOL bFinished = Finish();
  return bOk && bFinished ? TRUE : FALSE;
}

BOOL CAlteraFpgaAsConfig::ProgramAndVerify() { return RunImageOperation("ProgramAndVerify", TRUE, TRUE); }

BOOL CAlteraFpgaAsConfig::ProgramDevice() { return RunImageOperation("ProgramDevice", TRUE, FALSE); }

// Verifying alone compares the flash with the image without erasing it.
BOOL CAlteraFpgaAsConfig::VerifyDevice() { return RunImageOperation("VerifyDevice", FALSE, TRUE); }

// Here the pins are opened before the destination, so a destination that cannot be opened is
// followed by Finish to release them.
BOOL CAlteraFpgaAsConfig::ReadDevice() {
  if (!Open()) return FALSE;
  if (!m_pProgramFile->Open(1)) {
    g_LogFile.Write("%s", "CAlteraFpgaAsConfig::ReadDevice the destination cannot be opened");
    Finish();
    return FALSE;
  }
  BOOL bOk = ProgramStart() && CheckSiliconId(kNoImageSize) == 1 && ReadPages() && ProgramDone();
  const BOOL bFinished = Finish();
  return bOk && bFinished ? TRUE : FALSE;
}

// The 500 ms sleep happens only when both the pulse and the close succeeded.
BOOL CAlteraFpgaAsConfig::Reconfigure() {
  if (!Open()) return FALSE;
  // A failed pulse still gives the pins and the bridge back.
  const BOOL bPulsed = SetNConfig(0) && SetNConfig(1) ? TRUE : FALSE;
  const BOOL bClosed = Close();
  if (!bPulsed || !bClosed) return FALSE;
  nxplat::SleepMs(500);
  return TRUE;
}

// The same pulse, but the pins go back through CloseAndReset rather than Close, with no sleep; a
// failed pulse uses a plain Close.
BOOL CAlteraFpgaAsConfig::ReconfigureAndReset() {
  if (!Open()) return FALSE;
  if (!SetNConfig(0) || !SetNConfig(1)) {
    Close();
    return FALSE;
  }
  return CloseAndReset();
}

// ---- Pin driver --------------------------------------------------------------------

BOOL CNx2200ioFpgaConfig::SetDclk(ULONG ulLevel) { return m_Pins.SetPin(kPinDclk, ulLevel); }
// Each setter drives one pin, named by its bit in the pin word, through the window.
BOOL CNx2200ioFpgaConfig::SetNConfig(ULONG ulLevel) { return m_Pins.SetPin(kPinNConfig, ulLevel); }
BOOL CNx2200ioFpgaConfig::SetAsdi(ULONG ulLevel) { return m_Pins.SetPin(kPinAsdi, ulLevel); }
BOOL CNx2200ioFpgaConfig::SetNcs(ULONG ulLevel) { return m_Pins.SetPin(kPinNcs, ulLevel); }
BOOL CNx2200ioFpgaConfig::SetNce(ULONG ulLevel) { return m_Pins.SetPin(kPinNce, ulLevel); }
// DATA is read through the window with kPinDataSelect passed along.
BOOL CNx2200ioFpgaConfig::GetDataOut(ULONG* pulLevel) { return m_Pins.ReadInput(kPinDataSelect, pulLevel); }

// Idle levels: DCLK and ASDI low, with nCONFIG, nCS and nCE high. Each setter's result is ignored
// here.
void CNx2200ioFpgaConfig::DrivePinsIdle() {
  SetDclk(0);
  SetNConfig(1);
  SetAsdi(0);
  SetNcs(1);
  SetNce(1);
}

// Acquire, then idle levels, then user output 0; if that last step fails the window is closed
// again with the idle routine, so a failed Open holds nothing.
BOOL CNx2200ioFpgaConfig::Open() {
  if (!m_Pins.Acquire()) return FALSE;
  DrivePinsIdle();
  if (!m_Pins.SetUserOutput(0)) {
    m_Pins.Close([this] { DrivePinsIdle(); });
    return FALSE;
  }
  return TRUE;
}

// The window gets DrivePinsIdle as a callback while closing.
BOOL CNx2200ioFpgaConfig::Close() {
  return m_Pins.Close([this] { DrivePinsIdle(); });
}

// The same as Close, but through the window's reset variant.
BOOL CNx2200ioFpgaConfig::CloseAndReset() {
  return m_Pins.CloseAndReset([this] { DrivePinsIdle(); });
}

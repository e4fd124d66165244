// Board support: the diagnostic command, the card-memory, register, chip and EEPROM
// self-tests, the field-interrupt waits, the product's dual-channel output and status
// reads, single words of frame memory and the one-line forwarders to the FPGA.
#include "BoardSupport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <nxplatform/clock.h>
#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>
#include <nxplatform/message_sink.h>

#include "BoardSupportRules.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "Nx4400io.h"  // stTestCommand, the diagnostic record clients pass
#include "PciBridge.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

using namespace BoardRules;

namespace {

// Shown to the user when a DMA transfer or its completion wait fails during the card-memory tests,
// in both the whole-memory and the range test.
constexpr const char* kDmaErrorMessage = "TestSdram Dma Operation Error!";

// Builds the compare-failure text from the card byte address, the word read back and the word
// expected. snprintf truncates to the 96-byte buffer, which holds the fixed text and three
// eight-digit hex fields.
std::string MismatchMessage(UINT uiAddress, ULONG ulRead, ULONG ulExpected) {
  char text[96];
  std::snprintf(text, sizeof(text), "addr:0x%.8x error! 0x%.8x shall be 0x%.8x", uiAddress, ulRead, ulExpected);
  return text;
}

// A host buffer of words; empty when the memory cannot be had.
std::vector<ULONG> WordBuffer(size_t words) {
  // resize value-initialises every word to zero. A failed allocation is caught and turned into an
  // empty vector, so callers test empty() instead of handling an exception. A request for zero
  // words also comes back empty and is treated by callers as a failure.
  std::vector<ULONG> v;
  try {
    v.resize(words);
  } catch (const std::bad_alloc&) {
    v.clear();
  }
  return v;
}

// The top byte of each word carries the block number and the low bits carry the word index, so
// each block gets its own pattern. For example, block 2, word 5 gives 0x02000005. The write pass
// and the read pass must call this with the same block number for the compare to line up.
void FillPattern(std::vector<ULONG>& v, UINT uiBlock) {
  for (size_t i = 0; i < v.size(); ++i) v[i] = (ULONG(uiBlock) << 24) + ULONG(i);
}

}  // namespace

// ---- Diagnostic command ------------------------------------------------------------------------

// The record comes from a client or another process: its register numbers and offsets
// are checked before any device sees them.
BOOL CBoardSupport::Test(PVOID pCommand, UINT /*uiUnused*/) {
  // A null record is logged and rejected before any cast or field read.
  if (!pCommand) {
    g_LogFile.Write("%s", "CBoardSupport::Test: no command record");
    return FALSE;
  }
  auto* pCmd = static_cast<stTestCommand*>(pCommand);
  // The three fields are copied once into locals, so later checks and device calls all use the
  // same values.
  const UINT uiCommand = pCmd->uiCommand;
  const UINT uiAddress = pCmd->uiAddress;
  const UINT uiValue = pCmd->uiValue;
  // The command word is decoded into a target, a chip index and a write flag; register and offset
  // checks below depend on the target.
  const TestCommandKind kind = DecodeTestCommand(uiCommand);

  switch (kind.target) {
    case TestTarget::Decoder:
    case TestTarget::Encoder: {
      // Only one of the two pointers is set, by target. An empty slot for that index leaves both
      // null, and the command fails without touching the bus.
      CVideoDecoder* pDecoder = kind.target == TestTarget::Decoder ? m_pVideoDecoder[kind.index] : nullptr;
      CVideoEncoder* pEncoder = kind.target == TestTarget::Encoder ? m_pVideoEncoder[kind.index] : nullptr;
      if (!pDecoder && !pEncoder) return FALSE;
      // Chip register numbers are one byte. A larger address is refused, because truncating it
      // would reach a different register.
      if (uiAddress > 0xFF) {
        g_LogFile.Write("CBoardSupport::Test: command 0x%x register 0x%x out of range", uiCommand, uiAddress);
        return FALSE;
      }
      const uint8_t ucRegister = uint8_t(uiAddress);
      ULONG ulRead = 0;
      if (pDecoder) {
        // On a write command the value is cut to its low byte and written, then the register is
        // read back. The result therefore always shows the register after any write, masked to
        // eight bits.
        if (kind.write) pDecoder->WriteRegister(ucRegister, uint8_t(uiValue));
        pDecoder->ReadRegister(ucRegister, &ulRead);
      } else {
        if (kind.write) pEncoder->WriteRegister(ucRegister, uint8_t(uiValue));
        pEncoder->ReadRegister(ucRegister, &ulRead);
      }
      pCmd->uiResult = ulRead & 0xFF;
      return TRUE;
    }
    // For loopback the address field is the switch: nonzero enables, zero disables, and the value
    // field is ignored.
    case TestTarget::Loopback: return uiAddress ? m_pFpga->EnableVideoLoopback() : m_pFpga->DisableVideoLoopback();
    case TestTarget::Fpga: {
      // The FPGA object decides which offsets are registers; a rejected offset is logged and no
      // access is made.
      if (!m_pFpga->IsRegisterOffsetValid(uiAddress)) {
        g_LogFile.Write("CBoardSupport::Test: command 0x%x FPGA offset 0x%x outside the registers", uiCommand,
                        uiAddress);
        return FALSE;
      }
      if (kind.write) {
        // WriteRegister takes a pointer, so the value is copied into a ULONG first.
        ULONG ulWrite = uiValue;
        m_pFpga->WriteRegister(uiAddress, &ulWrite);
      }
      ULONG ulRead = 0;
      m_pFpga->ReadRegister(uiAddress, &ulRead);
      pCmd->uiResult = ulRead;
      return TRUE;
    }
    // Targets this class does not handle, including the PCI bridge, return FALSE so a derived
    // class can try them.
    default: return FALSE;
  }
}

BOOL CIoCardBoardSupport::Test(PVOID pCommand, UINT uiUnused) {
  // The base class runs first. Its FALSE can mean either a failed command for its own targets or
  // an unknown target. Both cases fall through, and the target check below then rejects anything
  // that is not a bridge command.
  if (CBoardSupport::Test(pCommand, uiUnused)) return TRUE;
  if (!pCommand) return FALSE;
  auto* pCmd = static_cast<stTestCommand*>(pCommand);
  const TestCommandKind kind = DecodeTestCommand(pCmd->uiCommand);
  if (kind.target != TestTarget::Plx) return FALSE;
  // Bridge registers exist only on a PLX bridge; any other bridge type makes the command fail.
  auto* pPlx = dynamic_cast<CPlxPciBridge*>(m_pPciBridge);
  if (!pPlx) return FALSE;
  const UINT uiOffset = pCmd->uiAddress;
  // Offsets must be word-aligned and inside the register file. For example, 0x6 is refused as
  // misaligned, and PlxRegisterFileSize itself is one past the end.
  if (uiOffset % 4 != 0 || uiOffset >= PlxRegisterFileSize) {
    g_LogFile.Write("CBoardSupport::Test: command 0x%x bridge offset 0x%x outside the registers", pCmd->uiCommand,
                    uiOffset);
    return FALSE;
  }
  // As with the chips, an optional write is followed by a read-back that fills uiResult.
  if (kind.write) pPlx->WritePlxRegister(uiOffset, pCmd->uiValue);
  UINT uiRead = 0;
  pPlx->ReadPlxRegister(uiOffset, &uiRead);
  pCmd->uiResult = uiRead;
  return TRUE;
}

// ---- Card memory ---------------------------------------------------------------------------------

// Without DMA: the first 8 MiB of the mapped frame-memory window, word i holding
// 0x80000000 + i.
BOOL CBoardSupport::TestSdram() {
  // Without a mapped frame-memory window the test cannot run.
  if (!m_pFrameMemory) return FALSE;
  // The size is capped at 8 MiB and rounded down to whole words. A window of 0x1003 bytes gives
  // 0x1000 bytes, or 1024 words. A window under four bytes gives zero, and the empty buffers below
  // make the test fail.
  const uint64_t bytes = std::min<uint64_t>(8ull << 20, m_pFrameMemory->Size()) & ~uint64_t(3);
  std::vector<ULONG> pattern = WordBuffer(bytes / 4);
  std::vector<ULONG> read = WordBuffer(bytes / 4);
  if (pattern.empty() || read.empty()) return FALSE;
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = 0x80000000u + ULONG(i);
  if (!m_pFrameMemory->WriteBlock(0, pattern.data(), bytes)) return FALSE;
  if (!m_pFrameMemory->ReadBlock(0, read.data(), bytes)) return FALSE;
  // Vector equality compares every word, so a single wrong word fails the test; no address is
  // reported on this path.
  return pattern == read ? TRUE : FALSE;
}

// DMA engine 0 over the first 16 MiB. The engine's mutex is held for each pass and
// released before anything is reported.
BOOL CIoCardBoardSupport::TestSdram() {
  // The test waits 100 ms before its first DMA.
  nxplat::SleepMs(100);
  constexpr size_t kWords = kSdramTestBlockBytes / 4;
  std::vector<ULONG> a = WordBuffer(kWords);
  std::vector<ULONG> b = WordBuffer(kWords);
  if (a.empty() || b.empty()) return FALSE;

  // Channel 0 stays locked for the whole write pass, so no other user can start a transfer between
  // blocks.
  if (!m_pPciBridge->LockDma(0)) return FALSE;
  BOOL bOk = TRUE;
  for (UINT k = 0; k < kSdramTestBlocks && bOk; ++k) {
    FillPattern(a, k);
    // Block k goes to card address k * kSdramTestBlockBytes; FALSE is the host-to-card direction.
    // Each block must finish before the next is started, and the loop stops at the first failure.
    bOk = m_pPciBridge->DmaTransfer(0, a.data(), k * kSdramTestBlockBytes, kSdramTestBlockBytes, FALSE) &&
          m_pPciBridge->WaitDmaInterrupt(0);
  }
  // The lock is released before the message is shown, so a pending message box never holds the DMA
  // channel.
  m_pPciBridge->UnlockDma(0);
  if (!bOk) {
    nxplat::ShowMessage(kDmaErrorMessage);
    return FALSE;
  }

  if (!m_pPciBridge->LockDma(0)) return FALSE;
  std::string strFailure;
  BOOL bStarted = TRUE;
  for (UINT k = 0; k < kSdramTestBlocks && bOk; ++k) {
    FillPattern(a, k);
    // The read buffer is preset before each read. Words the DMA fails to write keep the preset and
    // show up as mismatches, instead of matching stale data from the previous block.
    std::fill(b.begin(), b.end(), kSdramReadPreset);
    if (!m_pPciBridge->DmaTransfer(0, b.data(), k * kSdramTestBlockBytes, kSdramTestBlockBytes, TRUE)) {
      // If the transfer cannot be started, no message is shown; bStarted suppresses it after the
      // unlock.
      bOk = bStarted = FALSE;
      break;
    }
    if (!m_pPciBridge->WaitDmaInterrupt(0)) {
      strFailure = kDmaErrorMessage;
      bOk = FALSE;
      break;
    }
    for (size_t i = 0; i < kWords; ++i) {
      if (b[i] != a[i]) {
        // The reported address is the card byte address: block base plus four times the word
        // index. For example, block 1, word 3 gives kSdramTestBlockBytes + 12.
        strFailure = MismatchMessage(k * kSdramTestBlockBytes + UINT(4 * i), b[i], a[i]);
        bOk = FALSE;
        // This break only leaves the word loop; the outer loop then stops because bOk is FALSE.
        break;
      }
    }
  }
  m_pPciBridge->UnlockDma(0);
  // Messages are shown only after the channel is unlocked, and only when a transfer was started
  // and a reason was recorded.
  if (!bOk && bStarted && !strFailure.empty()) nxplat::ShowMessage(strFailure);
  return bOk;
}

// uiMode 0 writes, reads back and compares. Mode 1 only writes and mode 2 only reads. Any other
// value writes and reads but compares nothing.
BOOL CIoCardBoardSupport::TestSdramRange(UINT uiDmaChannel, UINT uiMode) {
  constexpr size_t kWords = kRangeTestBlockBytes / 4;
  std::vector<ULONG> a = WordBuffer(kWords);
  std::vector<ULONG> b = WordBuffer(kWords);
  if (a.empty() || b.empty()) return FALSE;

  // Unlike TestSdram, each block takes and releases the channel lock on its own, so other users
  // can use the channel between blocks.
  auto transfer = [&](std::vector<ULONG>& buffer, UINT uiAddress, BOOL bToHost) {
    if (!m_pPciBridge->LockDma(uiDmaChannel)) return FALSE;
    const BOOL bOk = m_pPciBridge->DmaTransfer(uiDmaChannel, buffer.data(), uiAddress, kRangeTestBlockBytes, bToHost) &&
                     m_pPciBridge->WaitDmaInterrupt(uiDmaChannel);
    m_pPciBridge->UnlockDma(uiDmaChannel);
    return bOk;
  };

  if (uiMode != 2) {
    UINT k = 0;
    // k counts blocks from kRangeTestBase, so the block at base + kRangeTestBlockBytes uses
    // pattern 1 in both passes. The loop stops before kRangeTestEnd.
    for (UINT uiAddress = kRangeTestBase; uiAddress < kRangeTestEnd; uiAddress += kRangeTestBlockBytes, ++k) {
      FillPattern(a, k);
      if (!transfer(a, uiAddress, FALSE)) {
        nxplat::ShowMessage(kDmaErrorMessage);
        return FALSE;
      }
    }
  }
  if (uiMode != 1) {
    UINT k = 0;
    for (UINT uiAddress = kRangeTestBase; uiAddress < kRangeTestEnd; uiAddress += kRangeTestBlockBytes, ++k) {
      if (!transfer(b, uiAddress, TRUE)) {
        nxplat::ShowMessage(kDmaErrorMessage);
        return FALSE;
      }
      // Only mode 0 checks the data; other modes only exercise the transfers.
      if (uiMode != 0) continue;
      // The expected block is rebuilt into a, the same buffer the write pass filled, using the
      // same block number.
      FillPattern(a, k);
      for (size_t i = 0; i < kWords; ++i) {
        if (b[i] != a[i]) {
          nxplat::ShowMessage(MismatchMessage(uiAddress + UINT(4 * i), b[i], a[i]));
          return FALSE;
        }
      }
    }
  }
  return TRUE;
}

BOOL CIoCardBoardSupport::ReadFrameMemoryWord(UINT uiIndex, ULONG* pulValue) {
  if (!pulValue || !m_pFrameMemory) return FALSE;
  uint32_t v = 0;
  // The word index becomes a byte offset in 64 bits, so 4 * index cannot wrap in 32 bits. For
  // example, index 3 reads kFrameMemoryWordBase + 12. The caller's word is written only when the
  // read succeeds.
  if (!m_pFrameMemory->Read32(kFrameMemoryWordBase + 4ull * uiIndex, &v)) return FALSE;
  *pulValue = v;
  return TRUE;
}

BOOL CIoCardBoardSupport::WriteFrameMemoryWord(UINT uiIndex, ULONG ulValue) {
  if (!m_pFrameMemory) return FALSE;
  // This uses the same addressing as the read: kFrameMemoryWordBase plus four bytes per index.
  return m_pFrameMemory->Write32(kFrameMemoryWordBase + 4ull * uiIndex, ulValue) ? TRUE : FALSE;
}

// ---- Self-tests -------------------------------------------------------------------------------------

BOOL CBoardSupport::TestRegisterAccess() { return m_pFpga->TestRegisterAccess(); }

BOOL CBoardSupport::CheckChipRegisters() {
  // Every present chip is tested even after a failure, so each one gets exercised. Empty slots are
  // skipped, and with no chips at all the result is TRUE.
  BOOL bOk = TRUE;
  for (CVideoDecoder* pDecoder : m_pVideoDecoder)
    if (pDecoder && !pDecoder->TestIicAccess()) bOk = FALSE;
  for (CVideoEncoder* pEncoder : m_pVideoEncoder)
    if (pEncoder && !pEncoder->TestIicAccess()) bOk = FALSE;
  return bOk;
}

BOOL CBoardSupport::TestNvRam() { return m_pNvRam->SelfTest(); }

// ---- Field interrupt ------------------------------------------------------------------------------------

// The field-event thread's notification is registered once per open bridge; each
// call enables the interrupt again.
BOOL CBoardSupport::AttachFieldInterrupt() {
  // The local interrupt is re-enabled on every call. Registration is attempted until it succeeds
  // once, because the flag is set only after success.
  if (!m_pPciBridge->EnableLocalInterrupt(1)) return FALSE;
  if (m_bFieldNotifyAttached) return TRUE;
  if (!m_pPciBridge->RegisterLocalInterrupt(1)) return FALSE;
  m_bFieldNotifyAttached = TRUE;
  return TRUE;
}

HANDLE CBoardSupport::OpenNamedEvent(const char* pszName) {
  // A null name returns a null handle without reaching the platform.
  if (!pszName) return nullptr;
  return nxplat::OpenNamedEvent(pszName);
}

BOOL CBoardSupport::CloseEventHandle(HANDLE hEvent) { return nxplat::CloseObject(hEvent) ? TRUE : FALSE; }

BOOL CBoardSupport::WaitFieldInterruptInternal() {
  // The order is enable, then wait, then clear. Clearing the FPGA's field flag after the wait
  // acknowledges that field, so the next call waits for a new one.
  if (!m_pPciBridge->EnableLocalInterrupt(1)) return FALSE;
  if (!m_pPciBridge->WaitLocalInterrupt(1)) return FALSE;
  return m_pFpga->ClearFieldInterrupt();
}

BOOL CBoardSupport::WaitForFieldInterrupt() {
  // The first successful call enables the field interrupt in the FPGA, whose result is ignored,
  // and registers the extended wait. This flag is separate from the one AttachFieldInterrupt uses.
  if (!m_bFieldInterruptReady) {
    EnableFieldInterrupt();
    if (!m_pPciBridge->RegisterLocalInterruptEx()) return FALSE;
    m_bFieldInterruptReady = TRUE;
  }
  if (!m_pPciBridge->EnableLocalInterrupt(1)) return FALSE;
  if (!m_pPciBridge->WaitLocalInterruptEx()) return FALSE;
  return m_pFpga->ClearFieldInterrupt();
}

// ---- Dual-channel output and product reads -----------------------------------------------------------------

BOOL CNx4400ioBoardSupport::IfSupportVideoDualChannelOutput() {
  // Support depends on both the card type and its FPGA version.
  return SupportsDualOutput(m_uiCardType, m_uiFpgaVersion) ? TRUE : FALSE;
}

BOOL CNx4400ioBoardSupport::SetDualOutputMode(UINT uiMode) {
  // Only mode 1 is gated by support; every other mode value goes straight to the FPGA.
  if (uiMode == 1 && !IfSupportVideoDualChannelOutput()) return FALSE;
  return m_pFpga->SetDualOutputMode(uiMode);
}

BOOL CNx4400ioBoardSupport::EnableVideoDualChannelOutput() {
  // On a card without support, enable, disable and query all return FALSE without touching the
  // FPGA.
  if (!IfSupportVideoDualChannelOutput()) return FALSE;
  return m_pFpga->EnableVideoDualChannelOutput();
}

BOOL CNx4400ioBoardSupport::DisableVideoDualChannelOutput() {
  if (!IfSupportVideoDualChannelOutput()) return FALSE;
  return m_pFpga->DisableVideoDualChannelOutput();
}

BOOL CNx4400ioBoardSupport::IsVideoDualChannelOutput() {
  // A FALSE here cannot tell an unsupported card from a disabled output.
  if (!IfSupportVideoDualChannelOutput()) return FALSE;
  return m_pFpga->IsVideoDualChannelOutput();
}

// A null pointer yields FALSE without any FPGA read.
BOOL CNx4400ioBoardSupport::GetRegister54(ULONG* pulValue) { return pulValue && m_pFpga->GetRegister54(pulValue); }

BOOL CNx4400ioBoardSupport::GetMaxChannelNumber(UINT* puiNumber) {
  if (!puiNumber) return FALSE;
  *puiNumber = 16;
  return TRUE;
}

BOOL CNx4400ioBoardSupport::GetStatusRegisterNx(ULONG* pulValue) {
  return pulValue && m_pFpga->ReadStatusRegister(pulValue);
}

BOOL CNx4400ioBoardSupport::GetFpgaInfoBlock(ULONG** ppBlock) {
  if (!ppBlock) return FALSE;
  // Nine words are zeroed and allocated with new[]. The caller takes ownership and must free them
  // with delete[]. On allocation failure *ppBlock is left unchanged.
  auto* pBlock = new (std::nothrow) ULONG[9]();
  if (!pBlock) return FALSE;
  CNx4400ioFpga* f = m_pFpga;
  // The results of the nine word reads are not checked, so the block is handed over even if some
  // reads fail.
  f->GetInfoWord0(&pBlock[0]);
  f->GetInfoWord1(&pBlock[1]);
  f->GetInfoWord2(&pBlock[2]);
  f->GetInfoWord3(&pBlock[3]);
  f->GetInfoWord4(&pBlock[4]);
  f->GetInfoWord5(&pBlock[5]);
  f->GetInfoWord6(&pBlock[6]);
  f->GetInfoWord7(&pBlock[7]);
  f->GetInfoWord8(&pBlock[8]);
  *ppBlock = pBlock;
  return TRUE;
}

BOOL CNx4400ioBoardSupport::GetTsStatus(ULONG* pulValue) {
  // Unlike the other product reads here, these two also check for a missing FPGA object.
  if (!m_pFpga || !pulValue) return FALSE;
  return m_pFpga->GetTsStatus(pulValue);
}

BOOL CNx4400ioBoardSupport::GetStatus(ULONG* pulValue) {
  if (!m_pFpga || !pulValue) return FALSE;
  return m_pFpga->GetStatus(pulValue);
}

// ---- FPGA forwarders and fixed answers -------------------------------------------------------------------------

BOOL CBoardSupport::EnableFieldInterrupt() { return m_pFpga->EnableFieldInterrupt(); }
BOOL CBoardSupport::DisableFieldInterrupt() { return m_pFpga->DisableFieldInterrupt(); }
BOOL CBoardSupport::SetControl0Bit13() { return m_pFpga->SetControl0Bit13(); }
BOOL CBoardSupport::AudioCaptureStart(UINT uiChannel) { return m_pFpga->AudioCaptureStart(uiChannel); }
BOOL CBoardSupport::AudioCaptureStop(UINT uiChannel) { return m_pFpga->AudioCaptureStop(uiChannel); }
BOOL CBoardSupport::VideoCaptureStop(UINT uiChannel) { return m_pFpga->VideoCaptureStop(uiChannel); }
BOOL CBoardSupport::VideoCaptureStart(UINT uiChannel) { return m_pFpga->VideoCaptureStart(uiChannel); }
// The argument is passed on to the FPGA, even though the name says it is unused.
BOOL CBoardSupport::ClearControl0Bit11(UINT uiUnused) { return m_pFpga->ClearControl0Bit11(uiUnused); }
BOOL CBoardSupport::SetControl0Bit11(UINT uiUnused) { return m_pFpga->SetControl0Bit11(uiUnused); }
BOOL CBoardSupport::SetControl0Bit19() { return m_pFpga->SetControl0Bit19(); }
BOOL CBoardSupport::ClearControl0Bit19() { return m_pFpga->ClearControl0Bit19(); }
BOOL CBoardSupport::SetTimingRegister28(UINT uiValue) { return m_pFpga->SetTimingRegister28(uiValue); }
BOOL CBoardSupport::SetControl0Bit10() { return m_pFpga->SetControl0Bit10(); }
BOOL CBoardSupport::ClearControl0Bit10() { return m_pFpga->ClearControl0Bit10(); }
BOOL CBoardSupport::SetControl0Bit29() { return m_pFpga->SetControl0Bit29(); }
BOOL CBoardSupport::ClearControl0Bit29() { return m_pFpga->ClearControl0Bit29(); }
BOOL CBoardSupport::PulseControl0Bit2() { return m_pFpga->PulseControl0Bit2(); }
// The argument is ignored; only the FPGA's status bit decides the result.
BOOL CBoardSupport::GetStatusBit0(UINT /*uiUnused*/) { return m_pFpga->GetStatusBit0(); }
BOOL CBoardSupport::EnableVideoLoopback(UINT /*uiUnused*/) { return m_pFpga->EnableVideoLoopback(); }
BOOL CBoardSupport::DisableVideoLoopback(UINT /*uiUnused*/) { return m_pFpga->DisableVideoLoopback(); }
// The BOOL is passed to the FPGA as an integer, so any nonzero value is forwarded as it stands.
BOOL CBoardSupport::SetGenlockEnable(BOOL bOn) { return m_pFpga->SetGenlockEnable(UINT(bOn)); }

// Both reserved reads always report 0 and succeed when given a pointer.
BOOL CBoardSupport::GetReservedValue(UINT* puiValue) {
  if (!puiValue) return FALSE;
  *puiValue = 0;
  return TRUE;
}

BOOL CBoardSupport::GetReservedValue2(UINT* puiValue) {
  if (!puiValue) return FALSE;
  *puiValue = 0;
  return TRUE;
}

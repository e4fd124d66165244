/*
 * Gives each stream channel its ring descriptor, buffer addresses and buffer-number rule, and
 * wraps a DMA engine's mutex in a scope-bound lock that either waits without bound or gives up
 * after a limit.
 */
#include "StreamChannel.h"

#include "BoardSupport.h"
#include "Fpga.h"
#include "LogFile.h"
#include "PciBridge.h"

namespace {
// Fields in 100 ns units: 200,000 is 20 ms (PAL), 166,833 about 16.68 ms (NTSC).
constexpr LONGLONG kPalField = 200000;
constexpr LONGLONG kNtscField = 166833;
}  // namespace

CDmaEngineLock::CDmaEngineLock(CPciBridge* pPciBridge, UINT uiEngine, uint32_t uiWaitMs)
    : m_pPciBridge(pPciBridge), m_uiEngine(uiEngine), m_bHeld(false) {
  if (!pPciBridge) return;
  if (uiWaitMs == kNoLimit) {
    m_bHeld = pPciBridge->LockDma(uiEngine);
    return;
  }
  m_bHeld = pPciBridge->LockDmaWithin(uiEngine, uiWaitMs);
  if (!m_bHeld) g_LogFile.Write("DMA engine %u not free within %u ms: the call gives up", uiEngine, uiWaitMs);
}

CDmaEngineLock::~CDmaEngineLock() { Unlock(); }

BOOL CDmaEngineLock::Unlock() {
  // Releasing twice is harmless: after an early Unlock the destructor finds nothing held and
  // returns TRUE.
  if (!m_bHeld) return TRUE;
  m_bHeld = false;
  return m_pPciBridge->UnlockDma(m_uiEngine);
}

CStreamChannel::CStreamChannel(CBoardSupport* pBoardSupport, RingKind eKind)
    : m_pBoardSupport(pBoardSupport),
      m_pPciBridge(pBoardSupport ? pBoardSupport->GetPciBridge() : nullptr),
      m_pFpga(pBoardSupport ? pBoardSupport->GetFpga() : nullptr),
      m_eKind(eKind),
      m_pRing(&GetStreamRing(eKind, 0)) {
  // Until the main function configures it: channel 0's ring as the card lays it out.
  m_uiBaseAddress = m_pRing->uiBaseAddress / 4;
  // The descriptor counts bytes and the channel counts words; BufferAddress multiplies by 4 again.
  m_uiBufferStride = m_pRing->uiBufferStride / 4;
}

void CStreamChannel::SetChannel(UINT uiChannel) {
  m_uiChannel = uiChannel;
  m_pRing = &GetStreamRing(m_eKind, uiChannel);
}

BOOL CStreamChannel::GetBufferStatus(UINT* puiStatus) {
  if (!puiStatus) return FALSE;
  *puiStatus = m_pFpga->RingIsEmpty(Ring()) ? 1 : (m_pFpga->RingIsFull(Ring()) ? 2 : 0);
  return TRUE;
}

bool CStreamChannel::OutOfSequence(UINT uiNumber, UINT uiLast, BOOL bOffline) {
  if (uiLast == kNoBuffer) return false;
  if (uiNumber == uiLast) return !bOffline;
  // Tested after kNoBuffer, so uiLast + 1 cannot wrap. Examples: last 3 and number 5 is out of
  // sequence; last 7 and number 0 is a wrap.
  if (uiNumber > uiLast + 1) return true;
  return uiNumber < uiLast && uiNumber != 0 && uiLast != 7;
}

BOOL CStreamChannel::Offline() const { return m_pBoardSupport && m_pBoardSupport->IsOffline(); }

LONGLONG CStreamChannel::FieldLength(CBoardSupport* pBoardSupport) {
  // Without board support, PAL.
  const BOOL bPal = pBoardSupport ? pBoardSupport->IsPalInForce() : TRUE;
  return bPal ? kPalField : kNtscField;
}

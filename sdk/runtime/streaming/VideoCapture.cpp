#include "VideoCapture.h"

#include <cstdio>

#include "BoardSupport.h"
#include "Fpga.h"
#include "LogFile.h"
#include "PciBridge.h"
#include "Utilities.h"

namespace {
constexpr UINT kSyncModeInternal = 128;
}  // namespace

CVideoCapture::CVideoCapture(CBoardSupport* pBoardSupport) : CStreamChannel(pBoardSupport, RingKind::VideoCapture) {}

BOOL CVideoCapture::Start() { return m_pBoardSupport->VideoCaptureStart(m_uiChannel); }
BOOL CVideoCapture::Stop() { return m_pBoardSupport->VideoCaptureStop(m_uiChannel); }

BOOL CVideoCapture::SetFrameType(UINT uiType) { return m_Format.SetFrameType(uiType) ? TRUE : FALSE; }

BOOL CVideoCapture::ReadOneFrameFromBuffer(LONGLONG* pllTimeStamp, void* pBuffer) {
  if (!pllTimeStamp) return FALSE;
  ReadResult result;
  if (!Read(ReadKind::Plain, pBuffer, &result)) return FALSE;
  *pllTimeStamp = result.llTimeStamp;
  return TRUE;
}

BOOL CVideoCapture::ReadOneFrameFromBufferAndSyncFrameTimeDiffer(LONGLONG* pllTimeStamp, LONG* plDiffer,
                                                                 void* pBuffer) {
  if (!pllTimeStamp || !plDiffer) return FALSE;
  ReadResult result;
  if (!Read(ReadKind::SyncDiffer, pBuffer, &result)) return FALSE;
  *pllTimeStamp = result.llTimeStamp;
  *plDiffer = result.lDiffer;
  return TRUE;
}

BOOL CVideoCapture::ReadOneFrameFromBuffer32(ULONG* pulTime32, void* pBuffer) {
  if (!pulTime32) return FALSE;
  ReadResult result;
  if (!Read(ReadKind::Raw32, pBuffer, &result)) return FALSE;
  *pulTime32 = result.ulTime32;
  return TRUE;
}

LONG CVideoCapture::SyncDifference(LONGLONG llTimeStamp) {
  UINT uiSyncMode = kSyncModeInternal;
  m_pBoardSupport->GetAppliedSyncMode(&uiSyncMode);
  LONGLONG llSync = 0;
  m_pFpga->GetReferenceTimeStamp(0, &llSync, uiSyncMode);
  const LONGLONG llPeriod = 2 * FieldLength();  // one frame: 400,000 PAL, 333,666 NTSC
  // Remainders of signed division: a negative time gives a negative remainder. The
  // difference lies within one period either way.
  return static_cast<LONG>(llSync % llPeriod - llTimeStamp % llPeriod);
}

BOOL CVideoCapture::Read(ReadKind eKind, void* pBuffer, ReadResult* pResult) {
  const bool bLog = eKind != ReadKind::Raw32;
  const char* pszFunction =
      eKind == ReadKind::SyncDiffer ? "ReadOneFrameFromBufferAndSyncFrameTimeDiffer" : "ReadOneFrameFromBuffer";
  if (!pBuffer) {
    if (bLog) g_LogFile.Write("VideoCapture %s: no frame buffer", pszFunction);
    return FALSE;
  }
  const StreamRing& ring = Ring();
  if (m_pFpga->RingIsEmpty(ring)) return FALSE;

  CDmaEngineLock dma(m_pPciBridge, m_uiDmaChannel, kDmaWaitMs);
  if (!dma.Held()) {
    if (bLog) g_LogFile.Write("VideoCapture lock Dma failed!");
    return FALSE;
  }
  // Another reader may have taken the last frame while this one waited for the engine.
  if (m_pFpga->RingIsEmpty(ring)) return FALSE;

  // From here the conversion buffers stay as they are until the frame is delivered.
  const auto transfer = m_Format.LockTransfer();
  m_pFpga->RingLock(ring);
  BOOL bResult = FALSE;
  UINT uiNumber = 0;
  if (!m_pFpga->RingWaitLocked(ring)) {
    // The FPGA never handed the buffer over; nothing was taken from the ring.
  } else if (!m_pFpga->RingReadIndex(ring, &uiNumber)) {
    // A number of 8 or more names no buffer: no address is computed from it.
    if (bLog) {
      char szMessage[64];
      std::snprintf(szMessage, sizeof szMessage, "Error - uiCaptureBufferReadNo - %u", uiNumber);
      CErrorTrace::Report("VideoCapture", pszFunction, szMessage, static_cast<int>(uiNumber), 0);
      g_LogFile.Write("VideoCapture %s", szMessage);
    }
  } else {
    if (eKind != ReadKind::Raw32 && OutOfSequence(uiNumber, m_uiLastBufferNo, Offline()))
      g_LogFile.Write("VideoCapture  uiCaptureBufferReadNo Err  %u --%u", uiNumber, m_uiLastBufferNo);
    // A frame whose stamp could not be read is not delivered; it stays for the next read.
    const BOOL bStamp = eKind == ReadKind::Raw32 ? m_pFpga->RingTimeStamp32(ring, uiNumber, &pResult->ulTime32)
                                                 : m_pFpga->RingTimeStamp(ring, uiNumber, &pResult->llTimeStamp);
    if (bStamp && eKind == ReadKind::SyncDiffer) pResult->lDiffer = SyncDifference(pResult->llTimeStamp);
    uint8_t* pTarget = bStamp ? m_Format.CaptureTarget(static_cast<uint8_t*>(pBuffer)) : nullptr;
    if (!bStamp) {
      if (bLog) g_LogFile.Write("VideoCapture %s: time stamp of buffer %u unreadable", pszFunction, uiNumber);
    } else if (!pTarget) {
      if (bLog) g_LogFile.Write("VideoCapture %s: no conversion buffer", pszFunction);
    } else if (!m_pPciBridge->DmaTransfer(m_uiDmaChannel, pTarget, BufferAddress(uiNumber), TransferBytes(), TRUE) &&
               !Offline()) {
      if (bLog)
        g_LogFile.Write("%s", eKind == ReadKind::SyncDiffer ? "VideoCapture DmaTransfer failed! "
                                                            : "VideoCapture DmaTransfer failed!");
    } else if (!m_pPciBridge->WaitDmaInterrupt(m_uiDmaChannel)) {
      if (bLog)
        g_LogFile.Write(eKind == ReadKind::SyncDiffer ? "VideoCapture Canot get  dma %u interrupt!!! \n"
                                                      : "VideoCapture Canot get dma %u interrupt!!! \n",
                        m_uiChannel);
    } else {
      m_Format.ConvertCaptured(static_cast<uint8_t*>(pBuffer));
      m_pFpga->RingRelease(ring);
      if (eKind != ReadKind::Raw32) m_uiLastBufferNo = uiNumber;
      bResult = TRUE;
    }
  }
  m_pFpga->RingUnlock(ring);
  return bResult;
}

#include "VideoPlayback.h"

#include "BoardSupport.h"
#include "Fpga.h"
#include "LogFile.h"
#include "PciBridge.h"

namespace {
// Frame intervals that pass without a warning: one NTSC frame (a little below 333,666)
// up to one PAL frame.
constexpr LONGLONG kLongestInterval = 400000;
constexpr LONGLONG kShortestInterval = 333600;
}  // namespace

CVideoPlayback::CVideoPlayback(CBoardSupport* pBoardSupport) : CStreamChannel(pBoardSupport, RingKind::VideoPlayback) {}

BOOL CVideoPlayback::Flush() {
  std::lock_guard lock(m_csWrite);
  const BOOL bResult = m_pFpga->RingFlush(Ring());
  m_rtLastFrameTimeStamp = 0;
  if (const UINT uiRun = m_Stale.EndRun()) g_LogFile.Write("VideoPlayback dropped %u stale frames", uiRun);
  return bResult;
}

BOOL CVideoPlayback::GetFrameType(UINT* puiType) {
  if (!puiType) return FALSE;
  *puiType = m_Format.GetFrameType();
  return TRUE;
}

BOOL CVideoPlayback::SetFrameType(UINT uiType) { return m_Format.SetFrameType(uiType) ? TRUE : FALSE; }

BOOL CVideoPlayback::GetTimeStamp(LONGLONG* pllTime) {
  if (!pllTime) return FALSE;
  return m_pFpga->RingSyncTimeStamp(Ring(), pllTime);
}

uint64_t CVideoPlayback::GetStaleFrameCount() {
  std::lock_guard lock(m_csWrite);
  return m_Stale.Total();
}

BOOL CVideoPlayback::WriteOneVideoFrame(LONGLONG llTimeStamp, const void* pBuffer) {
  return WriteChecked(llTimeStamp, pBuffer, kAnyFrameType);
}

BOOL CVideoPlayback::WriteKeyFrame(LONGLONG llTimeStamp, const void* pKey) {
  return WriteChecked(llTimeStamp, pKey, kFrameTypeKey422);
}

BOOL CVideoPlayback::WriteChecked(LONGLONG llTimeStamp, const void* pBuffer, UINT uiRequiredType) {
  std::lock_guard lock(m_csWrite);
  if (llTimeStamp <= m_rtLastFrameTimeStamp) {
    if (m_Stale.Dropped()) {
      g_LogFile.Write(
          "VideoPlayback rtFrameTimeStamp <= m_rtLastFrameTimeStamp! rtFrameTimeStamp= %f  "
          "m_rtLastFrameTimeStamp = %f  \n",
          static_cast<double>(llTimeStamp), static_cast<double>(m_rtLastFrameTimeStamp));
    }
    return TRUE;
  }
  if (const UINT uiRun = m_Stale.EndRun()) g_LogFile.Write("VideoPlayback dropped %u stale frames", uiRun);
  return Write(true, llTimeStamp, 0, pBuffer, uiRequiredType);
}

BOOL CVideoPlayback::WriteOneVideoFrame32(ULONG ulTime32, const void* pBuffer) {
  std::lock_guard lock(m_csWrite);
  return Write(false, 0, ulTime32, pBuffer);
}

BOOL CVideoPlayback::Write(bool bChecked, LONGLONG llTimeStamp, ULONG ulTime32, const void* pBuffer,
                           UINT uiRequiredType) {
  if (!pBuffer) {
    if (bChecked) g_LogFile.Write("VideoPlayback WriteOneVideoFrame: no frame buffer");
    return FALSE;
  }
  const StreamRing& ring = Ring();
  if (m_pFpga->RingIsFull(ring)) {
    if (bChecked) g_LogFile.Write("%s", " \n VideoPlayback BufferFull!!!! ");
    return FALSE;
  }
  // The conversion runs before the engine is taken, so the other users of the engine do
  // not wait for it; the conversion buffers stay as they are until the frame is on the
  // card.
  const auto transfer = m_Format.LockTransfer();
  if (uiRequiredType != kAnyFrameType && m_Format.FrameTypeHeld() != uiRequiredType) {
    g_LogFile.Write("VideoPlayback channel %u: frame type %u, not %u: frame not written", m_uiChannel,
                    m_Format.FrameTypeHeld(), uiRequiredType);
    return FALSE;
  }
  const uint8_t* pSource = m_Format.PreparePlayback(static_cast<const uint8_t*>(pBuffer));
  if (!pSource) {
    if (bChecked) g_LogFile.Write("VideoPlayback WriteOneVideoFrame: frame not converted");
    return FALSE;
  }
  CDmaEngineLock dma(m_pPciBridge, m_uiDmaChannel, kDmaWaitMs);
  if (!dma.Held()) {
    // Without the engine's mutex nothing may touch the ring: another writer could be
    // halfway through its own buffer.
    if (bChecked) g_LogFile.Write("%s", "VideoPlayback lock Dma failed!\n");
    return FALSE;
  }
  const BOOL bResult = WriteLocked(bChecked, llTimeStamp, ulTime32, pSource);
  if (!dma.Unlock() && bChecked) g_LogFile.Write("%s", "VideoPlayback unlock Dma failed! \n");
  return bResult;
}

BOOL CVideoPlayback::WriteLocked(bool bChecked, LONGLONG llTimeStamp, ULONG ulTime32, const uint8_t* pSource) {
  const StreamRing& ring = Ring();
  // Another writer may have filled the last free buffer while this one waited.
  if (m_pFpga->RingIsFull(ring)) {
    if (bChecked) g_LogFile.Write("%s", " \n VideoPlayback BufferFull!!!! ");
    return FALSE;
  }
  UINT uiNumber = 0;
  if (!m_pFpga->RingWriteIndex(ring, &uiNumber)) {
    // A number of 8 or more names no buffer: no address is computed from it.
    if (bChecked) g_LogFile.Write("%s", "VideoPlayback uiPlaybackBufferWriteNo >=8 ");
    return FALSE;
  }
  if (bChecked) {
    if (OutOfSequence(uiNumber, m_uiLastBufferNo, Offline())) {
      m_strLog = "VideoPlayback  uiPlaybackBufferWriteNo Err  " + std::to_string(uiNumber);
      g_LogFile.Write("%s", m_strLog.c_str());
    }
    // A frame whose air time did not reach the card is not committed.
    if (!m_pFpga->RingSetTime(ring, llTimeStamp)) {
      g_LogFile.Write("%s", "VideoPlayback SetTime failed!");
      return FALSE;
    }
    const LONGLONG llInterval = llTimeStamp - m_rtLastFrameTimeStamp;
    if (llInterval > kLongestInterval || llInterval < kShortestInterval) {
      g_LogFile.Write(
          "VideoPlayback uiPlaybackBufferWrite TimeStamp! rtFrameTimeStamp= %f  "
          "m_rtLastFrameTimeStamp = %f \n",
          static_cast<double>(llTimeStamp), static_cast<double>(m_rtLastFrameTimeStamp));
    }
  } else if (!m_pFpga->RingSetTime32(ring, ulTime32)) {
    return FALSE;
  }
  if (!m_pPciBridge->DmaTransfer(m_uiDmaChannel, const_cast<uint8_t*>(pSource), BufferAddress(uiNumber),
                                 TransferBytes(), FALSE)) {
    if (bChecked) g_LogFile.Write("%s", "VideoPlayback DmaTransfer Failed!\n");
    return FALSE;
  }
  if (!m_pPciBridge->WaitDmaInterrupt(m_uiDmaChannel)) {
    if (bChecked) g_LogFile.Write("VideoPlayback Canot get Playback dma %u interrupt!\n", m_uiChannel);
    return FALSE;
  }
  m_pFpga->RingCommit(ring);
  if (bChecked) {
    m_uiLastBufferNo = uiNumber;
    m_rtLastFrameTimeStamp = llTimeStamp;
  }
  return TRUE;
}

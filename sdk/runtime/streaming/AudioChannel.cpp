#include "AudioChannel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "AudioResampler.h"
#include "BoardSupport.h"
#include "Fpga.h"
#include "LogFile.h"
#include "PciBridge.h"
#include "Utilities.h"

namespace {

constexpr std::size_t kClientFrameBytes = CAudioChannel::kClientFrameWords * 4;  // 7,680
constexpr ULONG kMode1SecondChannelMark = 2;

// Mode 1 keeps one channel's sample per card word, in bits 31-16: word 2k the first
// channel's over 0, word 2k+1 the second's over 2.
void ClientToMode1(const ULONG* pClient, ULONG* pCard) {
  for (UINT k = 0; k < CAudioChannel::kClientFrameWords; ++k) {
    pCard[2 * k] = pClient[k] << 16;
    pCard[2 * k + 1] = (pClient[k] & 0xFFFF0000u) | kMode1SecondChannelMark;
  }
}

void Mode1ToClient(const ULONG* pCard, ULONG* pClient) {
  for (UINT k = 0; k < CAudioChannel::kClientFrameWords; ++k)
    pClient[k] = (pCard[2 * k] >> 16) | (pCard[2 * k + 1] & 0xFFFF0000u);
}

}  // namespace

// ---- both directions -------------------------------------------------------------------

void CAudioChannel::AlignedFree::operator()(ULONG* p) const { std::free(p); }

CAudioChannel::WorkBuffer CAudioChannel::AllocateWorkBuffer() {
  auto* p = static_cast<ULONG*>(std::aligned_alloc(64, kWorkBufferWords * sizeof(ULONG)));
  if (p) std::memset(p, 0, kWorkBufferWords * sizeof(ULONG));
  return WorkBuffer(p);
}

CAudioChannel::CAudioChannel(CBoardSupport* pBoardSupport, RingKind eKind) : CStreamChannel(pBoardSupport, eKind) {
  m_uiFrameSize = Ring().uiFrameBytes / 4;
}

BOOL CAudioChannel::SetConfig(const stChannelConfig& config) {
  if (config.uiBufferStride > kWorkBufferWords || config.uiFrameSize > config.uiBufferStride) return FALSE;
  std::lock_guard lock(m_csChannel);
  SetChannel(config.uiChannel);
  m_uiAudioMode = config.uiAudioMode;
  m_uiBaseAddress = config.uiBaseAddress;
  m_uiBufferStride = config.uiBufferStride;
  m_uiFrameSize = config.uiFrameSize;
  return TRUE;
}

// ---- capture -----------------------------------------------------------------------------

CAudioCapture::CAudioCapture(CBoardSupport* pBoardSupport)
    : CAudioChannel(pBoardSupport, RingKind::AudioCapture), m_pWorkBuffer{AllocateWorkBuffer(), AllocateWorkBuffer()} {}

BOOL CAudioCapture::Start() { return m_pBoardSupport->AudioCaptureStart(m_uiChannel); }
BOOL CAudioCapture::Stop() { return m_pBoardSupport->AudioCaptureStop(m_uiChannel); }

BOOL CAudioCapture::ReadOneFrameFromBuffer(LONGLONG* pllTimeStamp, void* pBuffer, BOOL bResample) {
  if (!pllTimeStamp) return FALSE;
  return Read(false, pBuffer, bResample, pllTimeStamp, nullptr);
}

BOOL CAudioCapture::ReadOneFrameFromBuffer32(ULONG* pulTime32, void* pBuffer, BOOL bResample) {
  if (!pulTime32) return FALSE;
  return Read(true, pBuffer, bResample, nullptr, pulTime32);
}

BOOL CAudioCapture::Read(bool bRaw32, void* pBuffer, BOOL bResample, LONGLONG* pllTimeStamp, ULONG* pulTime32) {
  if (!pBuffer) {
    if (!bRaw32) g_LogFile.Write("AudioCapture ReadOneFrameFromBuffer: no frame buffer");
    return FALSE;
  }
  std::lock_guard lock(m_csChannel);
  if (!m_pWorkBuffer[0] || !m_pWorkBuffer[1]) return FALSE;
  if (m_pFpga->RingIsEmpty(Ring())) return FALSE;
  UINT uiNumber = 0;
  LONGLONG llTimeStamp = 0;
  ULONG ulTime32 = 0;
  {
    CDmaEngineLock dma(m_pPciBridge, m_uiDmaChannel, kDmaWaitMs);
    if (!dma.Held()) {
      if (!bRaw32) g_LogFile.Write("AudioCapture lock Dma failed!");
      return FALSE;
    }
    if (!Capture(bRaw32, &uiNumber, &llTimeStamp, &ulTime32)) return FALSE;
  }
  // The engine is free again; the channel lock keeps the work buffers and the resampler
  // state to this read until the frame is handed over.
  Deliver(uiNumber, static_cast<ULONG*>(pBuffer), bResample);
  if (bRaw32) *pulTime32 = ulTime32;
  else *pllTimeStamp = llTimeStamp;
  return TRUE;
}

BOOL CAudioCapture::Capture(bool bRaw32, UINT* puiNumber, LONGLONG* pllTimeStamp, ULONG* pulTime32) {
  const StreamRing& ring = Ring();
  // Another reader may have taken the last frame while this one waited for the engine.
  if (m_pFpga->RingIsEmpty(ring)) return FALSE;
  m_pFpga->RingLock(ring);
  BOOL bResult = FALSE;
  UINT uiNumber = 0;
  if (!m_pFpga->RingWaitLocked(ring)) {
    // The FPGA never handed the buffer over; nothing was taken from the ring.
  } else if (!m_pFpga->RingReadIndex(ring, &uiNumber)) {
    // A number of 8 or more names no buffer: no address is computed from it.
    if (!bRaw32) {
      char szMessage[64];
      std::snprintf(szMessage, sizeof szMessage, "Error - uiCaptureBufferReadNo - %u", uiNumber);
      CErrorTrace::Report("AudioCapture", "ReadOneFrameFromBuffer", szMessage, static_cast<int>(uiNumber), 0);
      g_LogFile.Write("AudioCapture %s", szMessage);
    }
  } else {
    // A frame whose stamp could not be read is not delivered; it stays for the next read.
    if (!(bRaw32 ? m_pFpga->RingTimeStamp32(ring, uiNumber, pulTime32)
                 : m_pFpga->RingTimeStamp(ring, uiNumber, pllTimeStamp))) {
      if (!bRaw32) g_LogFile.Write("AudioCapture time stamp of buffer %u unreadable", uiNumber);
    } else if (!m_pPciBridge->DmaTransfer(m_uiDmaChannel, m_pWorkBuffer[0].get(), BufferAddress(uiNumber),
                                          TransferBytes(), TRUE)) {
      // A failed transfer has always gone without a line of its own here.
    } else if (!m_pPciBridge->WaitDmaInterrupt(m_uiDmaChannel)) {
      if (!bRaw32) g_LogFile.Write("AudioCapture Canot get dma %u interrupt!!! \n", m_uiChannel);
    } else {
      m_pFpga->RingRelease(ring);
      *puiNumber = uiNumber;
      bResult = TRUE;
    }
  }
  m_pFpga->RingUnlock(ring);
  return bResult;
}

void CAudioCapture::Deliver(UINT uiNumber, ULONG* pClient, BOOL bResample) {
  const ULONG* pCard = m_pWorkBuffer[0].get();
  if (m_uiAudioMode == 1) {
    Mode1ToClient(pCard, pClient);
    return;
  }
  if (bResample) {
    // Frame k of the cadence lies in ring buffer k, for the 32-bit read as for the 64-bit.
    const UINT uiIndex = AudioCaptureCadenceIndex(uiNumber);
    m_fPhase = AudioCaptureStartPhase(uiIndex);
    UINT uiCount = 0;
    ResampleAudio(pCard, kAudioCardRate, AudioCaptureInputCount(uiIndex), m_pWorkBuffer[1].get(), kAudioClientRate,
                  &uiCount, &m_fPhase, &m_lLastFirst, &m_lLastSecond);
    std::memcpy(pClient, m_pWorkBuffer[1].get(), kClientFrameBytes);
    return;
  }
  std::memcpy(pClient, pCard, std::min<std::size_t>(m_uiFrameSize * 4u, kClientFrameBytes));
}

// ---- playback ----------------------------------------------------------------------------

CAudioPlayback::CAudioPlayback(CBoardSupport* pBoardSupport)
    : CAudioChannel(pBoardSupport, RingKind::AudioPlayback), m_pWorkBuffer(AllocateWorkBuffer()) {}

BOOL CAudioPlayback::Flush() {
  std::lock_guard lock(m_csChannel);
  const BOOL bResult = m_pFpga->RingFlush(Ring());
  m_rtLastFrameTimeStamp = 0;
  m_ulLastTime32 = 0;
  if (const UINT uiRun = m_Stale.EndRun()) g_LogFile.Write("AudioPlayback dropped %u stale frames", uiRun);
  return bResult;
}

uint64_t CAudioPlayback::GetStaleFrameCount() {
  std::lock_guard lock(m_csChannel);
  return m_Stale.Total();
}

BOOL CAudioPlayback::WriteOneAudioFrame(LONGLONG llTimeStamp, const void* pBuffer, BOOL bResample) {
  std::lock_guard lock(m_csChannel);
  if (llTimeStamp <= m_rtLastFrameTimeStamp) {
    if (m_Stale.Dropped()) {
      g_LogFile.Write("AudioPlayback stale frame dropped: rtFrameTimeStamp= %f  m_rtLastFrameTimeStamp = %f",
                      static_cast<double>(llTimeStamp), static_cast<double>(m_rtLastFrameTimeStamp));
    }
    return TRUE;
  }
  if (const UINT uiRun = m_Stale.EndRun()) g_LogFile.Write("AudioPlayback dropped %u stale frames", uiRun);
  // The card plays a frame one field after its time stamp.
  LONGLONG llPlayTime = 0;
  if (__builtin_add_overflow(llTimeStamp, FieldLength(), &llPlayTime)) {
    g_LogFile.Write("AudioPlayback time stamp out of range: %lld", static_cast<long long>(llTimeStamp));
    return FALSE;
  }
  return Write(false, llPlayTime, 0, pBuffer, bResample);
}

BOOL CAudioPlayback::WriteOneAudioFrame32(ULONG ulTime32, const void* pBuffer, BOOL bResample) {
  std::lock_guard lock(m_csChannel);
  if (ulTime32 <= m_ulLastTime32) {
    m_Stale.Dropped();
    return TRUE;
  }
  m_Stale.EndRun();
  return Write(true, 0, ulTime32, pBuffer, bResample);
}

BOOL CAudioPlayback::Write(bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32, const void* pBuffer, BOOL bResample) {
  if (!pBuffer) {
    if (!bRaw32) g_LogFile.Write("AudioPlayback WriteOneAudioFrame: no frame buffer");
    return FALSE;
  }
  if (!m_pWorkBuffer) return FALSE;
  if (m_pFpga->RingIsFull(Ring())) {
    g_LogFile.Write("%s", " \n AudioPlaybackBufferFull! ");
    return FALSE;
  }
  Prepared prepared;
  if (!Prepare(static_cast<const ULONG*>(pBuffer), bResample, bRaw32, llPlayTime, ulTime32, &prepared)) return FALSE;
  CDmaEngineLock dma(m_pPciBridge, m_uiDmaChannel, kDmaWaitMs);
  if (!dma.Held()) {
    // Without the engine's mutex nothing may touch the ring.
    if (!bRaw32) g_LogFile.Write("%s", "Audio playback lock Dma failed!\n");
    return FALSE;
  }
  const BOOL bResult = WriteLocked(bRaw32, llPlayTime, ulTime32, prepared);
  if (!dma.Unlock() && !bRaw32) g_LogFile.Write("%s", "Audioplayback unlock Dma failed! \n");
  if (!bResult) return FALSE;
  // Only a frame that reached the card moves the stream on.
  if (bRaw32) m_ulLastTime32 = ulTime32;
  else m_rtLastFrameTimeStamp = llPlayTime;
  m_fPhase = prepared.fPhase;
  m_lLastFirst = prepared.lLastFirst;
  m_lLastSecond = prepared.lLastSecond;
  return TRUE;
}

BOOL CAudioPlayback::Prepare(const ULONG* pClient, BOOL bResample, bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32,
                             Prepared* pPrepared) {
  ULONG* pCard = m_pWorkBuffer.get();
  pPrepared->fPhase = m_fPhase;
  pPrepared->lLastFirst = m_lLastFirst;
  pPrepared->lLastSecond = m_lLastSecond;
  if (m_uiAudioMode == 1) {
    // Both writes read exactly the client's 1,920 samples.
    ClientToMode1(pClient, pCard);
    return TRUE;
  }
  if (!bResample) {
    std::memcpy(pCard, pClient, std::min<std::size_t>(m_uiFrameSize * 4u, kClientFrameBytes));
    return TRUE;
  }
  if (bRaw32) {
    if (AudioPlaybackCadenceIndex32(ulTime32) == 0) pPrepared->fPhase = 0.0f;
  } else {
    pPrepared->bFrameIndex = true;
    pPrepared->uiFrameIndex = AudioPlaybackCadenceIndex(llPlayTime);
    if (pPrepared->uiFrameIndex == 0) pPrepared->fPhase = 0.0f;
  }
  UINT uiCount = 0;
  return ResampleAudio(pClient, kAudioClientRate, kClientFrameWords, pCard, kAudioCardRate, &uiCount,
                       &pPrepared->fPhase, &pPrepared->lLastFirst, &pPrepared->lLastSecond);
}

BOOL CAudioPlayback::WriteLocked(bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32, const Prepared& prepared) {
  const StreamRing& ring = Ring();
  // Another writer may have filled the last free buffer while this one waited.
  if (m_pFpga->RingIsFull(ring)) {
    g_LogFile.Write("%s", " \n AudioPlaybackBufferFull! ");
    return FALSE;
  }
  // The card latches the cadence position with the commit; one register serves both
  // channels, so it is written under the engine's mutex with the frame it belongs to.
  if (prepared.bFrameIndex) m_pFpga->SetAudioPlaybackFrameIndex(prepared.uiFrameIndex, m_uiChannel);
  UINT uiNumber = 0;
  if (!m_pFpga->RingWriteIndex(ring, &uiNumber)) {
    // A number of 8 or more names no buffer: no address is computed from it.
    if (!bRaw32) g_LogFile.Write("%s", " Audio playback uiPlaybackBufferWriteNo >= 8 !");
    return FALSE;
  }
  // A frame whose air time did not reach the card is not committed.
  if (!(bRaw32 ? m_pFpga->RingSetTime32(ring, ulTime32) : m_pFpga->RingSetTime(ring, llPlayTime))) {
    if (!bRaw32) g_LogFile.Write("%s", "Audio playback SetTime failed!");
    return FALSE;
  }
  if (!m_pPciBridge->DmaTransfer(m_uiDmaChannel, m_pWorkBuffer.get(), BufferAddress(uiNumber), TransferBytes(),
                                 FALSE)) {
    if (!bRaw32) g_LogFile.Write("%s", "Audio playback  Wirte Dma Failed! \n");
    return FALSE;
  }
  if (!m_pPciBridge->WaitDmaInterrupt(m_uiDmaChannel)) {
    if (!bRaw32) g_LogFile.Write("Audioplayback Canot get dma %u interrupt!!! \n", m_uiChannel);
    return FALSE;
  }
  m_pFpga->RingCommit(ring);
  return TRUE;
}
